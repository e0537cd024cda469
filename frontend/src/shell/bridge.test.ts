import { invoke, invokeSafe, openExternalUrl, OUTSIDE_SHELL_ERROR } from './bridge';
import { installFakeHost, removeFakeHost } from './testHost';

afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('invokeSafe', () => {
  it('outside the shell calls nothing and yields null', async () => {
    await expect(invokeSafe('window_close')).resolves.toBeNull();
  });

  it('inside the shell passes name and arguments (an empty object when none) and yields the answer', async () => {
    const host = installFakeHost((name) => Promise.resolve(name === 'get_drives' ? [{ label: 'C', path: 'C:\\' }] : null));
    await expect(invokeSafe('get_drives')).resolves.toEqual([{ label: 'C', path: 'C:\\' }]);
    await invokeSafe('open_url', { url: 'https://example.org' });
    expect(host.mock.calls).toEqual([
      ['get_drives', {}],
      ['open_url', { url: 'https://example.org' }],
    ]);
  });

  it.each([
    ['rejects', () => Promise.reject('Failed to rename /x: denied')],
    [
      'throws',
      () => {
        throw new Error('bridge broken');
      },
    ],
  ])('yields null and warns with the command name when the call %s', async (_how, answer) => {
    installFakeHost(answer as () => Promise<unknown>);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(invokeSafe('rename_asset_files', { filePaths: [], newBaseName: 'a' })).resolves.toBeNull();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toContain('rename_asset_files');
  });
});

describe('invoke', () => {
  it('rejects with the command error text unchanged', async () => {
    installFakeHost(() => Promise.reject('Target directory does not exist'));
    await expect(invoke('export_csv_file', { folderPath: '/missing', csvContent: '' })).rejects.toBe('Target directory does not exist');
  });

  it('resolves with the answer', async () => {
    installFakeHost(() => Promise.resolve(['/a.jpg']));
    await expect(invoke('rename_asset_files', { filePaths: ['/b.jpg'], newBaseName: 'a' })).resolves.toEqual(['/a.jpg']);
  });

  it('rejects outside the shell', async () => {
    await expect(invoke('get_drives')).rejects.toBe(OUTSIDE_SHELL_ERROR);
  });
});

describe('openExternalUrl', () => {
  it('inside the shell sends open_url and opens no browsing context', () => {
    const host = installFakeHost();
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    openExternalUrl('https://t.me/x');
    expect(host).toHaveBeenCalledWith('open_url', { url: 'https://t.me/x' });
    expect(open).not.toHaveBeenCalled();
  });

  it('outside the shell opens a new context without opener and referrer', () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    openExternalUrl('https://t.me/x');
    expect(open).toHaveBeenCalledWith('https://t.me/x', '_blank', 'noopener,noreferrer');
  });

  it.each([[''], [undefined], [null]])('does nothing for %j', (url) => {
    const host = installFakeHost();
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    openExternalUrl(url);
    removeFakeHost();
    openExternalUrl(url);
    expect(host).not.toHaveBeenCalled();
    expect(open).not.toHaveBeenCalled();
  });
});
