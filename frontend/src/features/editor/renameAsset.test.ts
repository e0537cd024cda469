import { makeGroup } from '../../testAssetGroup';
import { renameAsset, type RenameInputs } from './renameAsset';

const group = makeGroup({ id: 'img_1', baseName: 'IMG_1', filePaths: ['/p/IMG_1.JPG', '/p/IMG_1.eps'] });

function setup(overrides: Partial<RenameInputs> = {}) {
  const calls: string[] = [];
  const inputs: RenameInputs = {
    assets: [makeGroup({ id: 'other' }), group],
    id: 'img_1',
    newBaseName: ' Sunset ',
    currentFolder: () => '/p',
    invoke: vi.fn(async (name: string) => {
      calls.push(name);
      return ['/p/Sunset.JPG', '/p/Sunset.eps'];
    }),
    selectFolder: vi.fn(async (path: string) => void calls.push(`open ${path}`)),
    showToast: vi.fn(),
    ...overrides,
  };
  return { inputs, calls };
}

afterEach(() => vi.restoreAllMocks());

describe('renameAsset', () => {
  it('renames every file of the group with the name as typed, then reopens the open folder', async () => {
    const { inputs, calls } = setup();
    await renameAsset(inputs);
    expect(inputs.invoke).toHaveBeenCalledWith('rename_asset_files', { filePaths: group.filePaths, newBaseName: ' Sunset ' });
    expect(calls).toEqual(['rename_asset_files', 'open /p']);
    expect(inputs.showToast).not.toHaveBeenCalled();
  });

  it('reopens the folder that is open when the rename has finished', async () => {
    let folder = '/p';
    const { inputs } = setup({
      currentFolder: () => folder,
      invoke: vi.fn(async () => {
        folder = '/elsewhere';
        return [];
      }),
    });
    await renameAsset(inputs);
    expect(inputs.selectFolder).toHaveBeenCalledWith('/elsewhere');
  });

  it('waits for the reopening', async () => {
    let opened = false;
    const { inputs } = setup({
      selectFolder: () => new Promise<void>((resolve) => setTimeout(() => { opened = true; resolve(); }, 5)),
    });
    await renameAsset(inputs);
    expect(opened).toBe(true);
  });

  it.each([
    ['an id that no group has', { id: 'gone' }],
    ['a group without files', { assets: [makeGroup({ id: 'img_1', filePaths: [] })] }],
  ])('does nothing for %s', async (_name, overrides) => {
    const { inputs } = setup(overrides);
    await renameAsset(inputs);
    expect(inputs.invoke).not.toHaveBeenCalled();
    expect(inputs.selectFolder).not.toHaveBeenCalled();
  });

  it('with no folder open, renames and reopens nothing', async () => {
    const { inputs } = setup({ currentFolder: () => '' });
    await renameAsset(inputs);
    expect(inputs.invoke).toHaveBeenCalledTimes(1);
    expect(inputs.selectFolder).not.toHaveBeenCalled();
  });

  it('a failure: console error and the Russian toast with the error text, folder not reopened', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = 'Failed to rename /p/IMG_1.eps: File exists';
    const { inputs } = setup({ invoke: vi.fn(() => Promise.reject(failure)) });
    await renameAsset(inputs);
    expect(error).toHaveBeenCalledWith('Failed to rename asset group files:', failure);
    expect(inputs.showToast).toHaveBeenCalledWith(`Ошибка при переименовании файлов: ${failure}`, 'error');
    expect(inputs.selectFolder).not.toHaveBeenCalled();
  });
});
