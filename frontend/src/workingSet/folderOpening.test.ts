import { createFolderOpener, readLastFolder } from './folderOpening';
import { EMPTY_WORKING_SET, type WorkingSet } from './workingSet';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const files = (...names: string[]) =>
  names.map((name) => ({ file_name: name, file_path: `/p/${name}`, extension: name.split('.').pop(), keywords_en: [] }));

/** An opener over a working set held here, with one pending answer per call. */
function harness(start: WorkingSet = EMPTY_WORKING_SET) {
  let set = start;
  const answers: Array<ReturnType<typeof deferred<unknown>>> = [];
  const listFolder = vi.fn((_path: string) => {
    const answer = deferred<unknown>();
    answers.push(answer);
    return answer.promise;
  });
  const open = createFolderOpener({ apply: (change) => { set = change(set); }, listFolder });
  return { open, listFolder, answers, current: () => set };
}

beforeEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('selectFolder', () => {
  it('names and stores the folder before asking for it, then shows its groups with the first selected', async () => {
    const { open, listFolder, answers, current } = harness({ ...EMPTY_WORKING_SET, anchor: 'old' });
    const done = open('/p');
    expect(current().currentFolder).toBe('/p');
    expect(localStorage.getItem('tovrin_last_folder')).toBe('/p');
    expect(listFolder).toHaveBeenCalledWith('/p');
    expect(current().assets).toEqual([]);
    answers[0].resolve(files('b.eps', 'b.jpg', 'c.png', 'v.ai'));
    await done;
    expect(current().assets.map((asset) => asset.id)).toEqual(['b', 'c']);
    expect(current().selectedIds).toEqual(['b']);
    expect(current().anchor).toBe('old');
  });

  it('an empty path does nothing', async () => {
    const { open, listFolder, current } = harness();
    await open('');
    expect(listFolder).not.toHaveBeenCalled();
    expect(current()).toBe(EMPTY_WORKING_SET);
    expect(localStorage.getItem('tovrin_last_folder')).toBeNull();
  });

  it.each([
    ['an empty list', []],
    ['no answer', null],
  ])('%s opens the folder with no groups', async (_name, answer) => {
    const { open, answers, current } = harness({ ...EMPTY_WORKING_SET, assets: [], selectedIds: ['gone'] });
    const done = open('/missing');
    answers[0].resolve(answer);
    await done;
    expect(current()).toMatchObject({ currentFolder: '/missing', assets: [], selectedIds: [] });
  });

  it('a failed listing keeps the old groups and selection, logs, and leaves the new folder named', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { open, answers, current } = harness();
    const first = open('/p');
    answers[0].resolve(files('a.jpg', 'b.jpg'));
    await first;
    const before = current();
    const second = open('/q');
    answers[1].reject('Permission denied');
    await second;
    expect(current()).toMatchObject({ currentFolder: '/q', assets: before.assets, selectedIds: ['a'] });
    expect(localStorage.getItem('tovrin_last_folder')).toBe('/q');
    expect(error).toHaveBeenCalledWith('Failed to load folder assets:', 'Permission denied');
  });

  it('opening the open folder again drops its unwritten edits and selects the first group', async () => {
    const { open, answers, current } = harness();
    const first = open('/p');
    answers[0].resolve(files('a.jpg', 'b.jpg'));
    await first;
    const again = open('/p');
    answers[1].resolve(files('a.jpg', 'b.jpg'));
    await again;
    expect(current().selectedIds).toEqual(['a']);
    expect(current().assets[0].titleEn).toBe('');
  });

  it('only the latest opening fills the grid: an earlier listing that answers last is dropped', async () => {
    const { open, answers, current } = harness();
    const slow = open('/slow');
    const fast = open('/fast');
    answers[1].resolve(files('fast.jpg'));
    await fast;
    answers[0].resolve(files('slow.jpg'));
    await slow;
    expect(current()).toMatchObject({ currentFolder: '/fast', selectedIds: ['fast'] });
    expect(current().assets.map((asset) => asset.id)).toEqual(['fast']);
  });

  it('each opener counts its own openings', async () => {
    const one = harness();
    const other = harness();
    const first = one.open('/a');
    const second = other.open('/b');
    other.answers[0].resolve(files('b.jpg'));
    await second;
    one.answers[0].resolve(files('a.jpg'));
    await first;
    expect(one.current().assets.map((asset) => asset.id)).toEqual(['a']);
  });
});

describe('readLastFolder', () => {
  it.each([
    ['nothing stored', {}, ''],
    ['the current key', { tovrin_last_folder: '/now', larkspire_last_folder: '/then' }, '/now'],
    ['the former key when the current one is absent', { larkspire_last_folder: '/then' }, '/then'],
    ['the former key when the current one is empty', { tovrin_last_folder: '', larkspire_last_folder: '/then' }, '/then'],
  ])('%s', (_name, stored: Record<string, string>, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(readLastFolder()).toBe(expected);
  });

  it('opening a folder writes only the current key', async () => {
    localStorage.setItem('larkspire_last_folder', '/then');
    const { open, answers } = harness();
    const done = open('/now');
    answers[0].resolve([]);
    await done;
    expect(localStorage.getItem('tovrin_last_folder')).toBe('/now');
    expect(localStorage.getItem('larkspire_last_folder')).toBe('/then');
  });
});
