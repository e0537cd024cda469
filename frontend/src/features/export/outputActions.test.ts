import { makeGroup } from '../../testAssetGroup';
import type { AssetGroup } from '../../types';
import { fakeCommandCall } from '../../shell/fakeCommandCall';
import type { LanguageCode } from '../../texts';
import { englishTextsOf, type EnglishTexts } from '../../workingSet/workingSet';
import { exportCsv, offerDownloadInPage, oneCallAtATime, writeMetadata } from './outputActions';
import { until } from '../../testUntil';

const HEADER = 'Filename,Title,Keywords,Category';

type Bridge = ReturnType<typeof fakeCommandCall>;
const fakeBridge = fakeCommandCall;

function deferred() {
  let resolve!: (value: unknown) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<unknown>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const A = makeGroup({ id: 'a', baseName: 'A', titleEn: 'Alpha', keywordsEn: ['one'], category: 'animals' });
const B = makeGroup({ id: 'b', baseName: 'B', titleEn: '', keywordsEn: [] });
const C = makeGroup({
  id: 'c',
  baseName: 'Sunset at sea',
  filePaths: ['/photos/Sunset at sea.jpg', '/photos/Sunset at sea.eps'],
  titleEn: 'Sea',
  descEn: 'Waves',
  keywordsEn: ['sea', 'sun'],
  titleRu: 'Море',
  descRu: 'Волны',
  keywordsRu: ['море'],
});

let warn: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('exportCsv', () => {
  function run(assets: AssetGroup[], selectedIds: string[], bridge: Bridge = fakeBridge(() => Promise.resolve('/photos/x.csv')), uiLanguage: LanguageCode = 'en') {
    const showToast = vi.fn();
    const offerDownload = vi.fn();
    const done = exportCsv({ assets, selectedIds, currentFolder: '/photos', invoke: bridge.call, showToast, uiLanguage, offerDownload });
    return { done, invoke: bridge.mock, showToast, offerDownload };
  }

  it.each([
    ['no groups at all', [], [], 'No files available for export!', 'warning'],
    ['no group has a title or keywords', [B], [], 'Select at least one file with generated metadata!', 'error'],
    ['the selection holds only an empty group', [A, B], ['b'], 'Select at least one file with generated metadata!', 'error'],
    ['the selected id is not in the folder', [A], ['gone'], 'Select at least one file with generated metadata!', 'error'],
  ])('%s: toast and no command', async (_name, assets, selectedIds, message, type) => {
    const { done, invoke, showToast, offerDownload } = run(assets, selectedIds);
    await done;
    expect(invoke).not.toHaveBeenCalled();
    expect(offerDownload).not.toHaveBeenCalled();
    expect(showToast.mock.calls).toEqual([[message, type]]);
  });

  it.each([
    ['nothing selected: every group, list order, common name', [], 'adobe_stock_metadata.csv',
      [HEADER, '"A.jpg","Alpha","one","1"', '"Sunset at sea.jpg","Sea","sea, sun",""', '"Sunset at sea.eps","Sea","sea, sun",""']],
    ['two selected: list order, not selection order', ['c', 'a'], 'adobe_stock_metadata.csv',
      [HEADER, '"A.jpg","Alpha","one","1"', '"Sunset at sea.jpg","Sea","sea, sun",""', '"Sunset at sea.eps","Sea","sea, sun",""']],
    ['one selected: its base name made safe', ['c'], 'Sunset_at_sea.csv',
      [HEADER, '"Sunset at sea.jpg","Sea","sea, sun",""', '"Sunset at sea.eps","Sea","sea, sun",""']],
    ['two selected, one empty: still the common name', ['b', 'a'], 'adobe_stock_metadata.csv', [HEADER, '"A.jpg","Alpha","one","1"']],
  ])('%s', async (_name, selectedIds, fileName, lines) => {
    const { done, invoke, showToast } = run([A, B, C], selectedIds);
    await done;
    expect(invoke.mock.calls).toEqual([
      ['export_csv_file', { folderPath: '/photos', csvContent: lines.join('\r\n'), fileName }],
    ]);
    expect(showToast.mock.calls).toEqual([[`CSV exported for Adobe Stock: ${fileName}`, 'success']]);
  });

  it('a folder that takes no file: warning on the console, the same sheet offered as a download', async () => {
    const bridge = fakeBridge(() => Promise.reject('Failed to write CSV file: Permission denied'));
    const { done, showToast, offerDownload } = run([A], [], bridge);
    await done;
    expect(warn).toHaveBeenCalledWith('Failed to write CSV file: Permission denied');
    expect(offerDownload.mock.calls).toEqual([['A.csv', `${HEADER}\r\n"A.jpg","Alpha","one","1"`, 'text/csv;charset=utf-8;']]);
    expect(showToast.mock.calls).toEqual([['CSV file created: A.csv', 'success']]);
  });

  it('the download failing as well: the error toast', async () => {
    const bridge = fakeBridge(() => Promise.reject('Target directory does not exist'));
    const { showToast, offerDownload } = run([A], [], bridge, 'uk');
    offerDownload.mockImplementation(() => {
      throw new Error('no downloads here');
    });
    await exportCsv({ assets: [A], selectedIds: [], currentFolder: '/gone', invoke: bridge.call, showToast, uiLanguage: 'uk', offerDownload });
    expect(showToast.mock.calls.at(-1)).toEqual(['Помилка при експорті CSV!', 'error']);
    expect(error).toHaveBeenCalled();
  });

  it('speaks the interface language, Russian for an unknown one', async () => {
    const { done, showToast } = run([A], [], undefined, 'de' as LanguageCode);
    await done;
    expect(showToast.mock.calls).toEqual([['CSV экспортирован под Adobe Stock: A.csv', 'success']]);
  });
});

// What a folder's files gave, for groups listed with these texts (none of the files had any).
const NOTHING_FILED = new Map<string, EnglishTexts>();
const filedAs = (...groups: AssetGroup[]) => new Map(groups.map((group) => [group.id, englishTextsOf(group)]));

describe('writeMetadata', () => {
  function run(
    assets: AssetGroup[],
    selectedIds: string[],
    bridge: Bridge = fakeBridge(),
    uiLanguage: LanguageCode = 'en',
    fileTexts: ReadonlyMap<string, EnglishTexts> = NOTHING_FILED,
  ) {
    const showToast = vi.fn();
    return {
      done: writeMetadata({ assets, selectedIds, fileTexts, invoke: bridge.call, showToast, uiLanguage }),
      invoke: bridge.mock,
      showToast,
    };
  }

  const call = (group: AssetGroup, descEn = group.descEn || group.titleEn) => [
    'write_asset_metadata',
    { filePaths: group.filePaths, titleEn: group.titleEn, descEn, keywordsEn: group.keywordsEn },
  ];

  it('writes the selected groups in list order, every file, the title standing in for an empty description', async () => {
    const { done, invoke, showToast } = run([A, B, C], ['c', 'a']);
    await done;
    expect(invoke.mock.calls).toEqual([call(A, 'Alpha'), call(C, 'Waves')]);
    expect(showToast.mock.calls).toEqual([['Metadata successfully embedded into 2 of 2 files!', 'success']]);
  });

  it('with nothing selected: drafted groups and groups with an English title or keywords', async () => {
    const drafted = makeGroup({ id: 'd', status: 'completed', titleEn: '', keywordsEn: [] });
    const keywordsOnly = makeGroup({ id: 'k', titleEn: '', keywordsEn: ['x'] });
    const secondLanguageOnly = makeGroup({ id: 'r', titleEn: '', keywordsEn: [], titleRu: 'Только', keywordsRu: ['ru'] });
    const { done, invoke, showToast } = run([B, drafted, keywordsOnly, secondLanguageOnly, A], []);
    await done;
    // The drafted group is a target but has nothing to write: skipped with a warning.
    expect(invoke.mock.calls).toEqual([call(keywordsOnly, ''), call(A)]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(showToast.mock.calls).toEqual([['Metadata successfully embedded into 2 of 3 files!', 'success']]);
  });

  describe('with nothing selected, only what changed since the folder was listed', () => {
    // As listed: a title, a description and keywords from the files.
    const onFile = makeGroup({ id: 'f', baseName: 'F', titleEn: 'From file', descEn: 'Filed text', keywordsEn: ['a', 'b'] });
    const filed = filedAs(onFile);
    it.each<[string, Partial<AssetGroup>, boolean]>([
      ['untouched', {}, false],
      ['only the category chosen', { category: 'animals' }, false],
      ['only the second language typed', { titleRu: 'Заголовок', descRu: 'Текст', keywordsRu: ['а'] }, false],
      ['a draft failed', { status: 'error' }, false],
      ['a draft running', { status: 'processing' }, false],
      ['the title typed over and back again', { titleEn: 'From file' }, false],
      ['keywords deleted and added back in their order', { keywordsEn: ['a', 'b'] }, false],
      ['the title edited', { titleEn: 'From file, edited' }, true],
      ['only the description edited', { descEn: '' }, true],
      ['a keyword added', { keywordsEn: ['a', 'b', 'c'] }, true],
      ['the keywords reordered', { keywordsEn: ['b', 'a'] }, true],
      ['every text cleared', { titleEn: '', descEn: '', keywordsEn: [] }, true],
      ['a draft merged that brought the same texts', { status: 'completed' }, true],
    ])('%s: written %s', async (_name, patch, written) => {
      const group = { ...onFile, ...patch };
      const edited = makeGroup({ id: 'e', baseName: 'E', titleEn: 'Typed here', keywordsEn: ['x'] });
      const fileTexts = new Map([...filed, ['e', { titleEn: '', descEn: '', keywordsEn: [] }]]);
      const { done, invoke, showToast } = run([group, edited], [], undefined, 'en', fileTexts);
      await done;
      const expected = written ? [group, edited] : [edited];
      // A group with every text cleared is a target with nothing to write: skipped, not counted.
      const sent = expected.filter((target) => target.titleEn || target.keywordsEn.length);
      expect(invoke.mock.calls).toEqual(sent.map((target) => call(target)));
      expect(showToast.mock.calls).toEqual([[`Metadata successfully embedded into ${sent.length} of ${expected.length} files!`, 'success']]);
    });

    it('nothing changed: the toast that asks for drafted files, and no file is touched', async () => {
      const other = makeGroup({ id: 'o', titleEn: 'Also filed', keywordsEn: [] });
      const { done, invoke, showToast } = run([onFile, other], [], undefined, 'en', filedAs(onFile, other));
      await done;
      expect(invoke).not.toHaveBeenCalled();
      expect(showToast.mock.calls).toEqual([['Select at least one file with generated metadata!', 'error']]);
    });

    it('a selection is written as it stands, texts from the files or not', async () => {
      const { done, invoke, showToast } = run([onFile, A], ['f'], undefined, 'en', filedAs(onFile, A));
      await done;
      expect(invoke.mock.calls).toEqual([call(onFile)]);
      expect(showToast.mock.calls).toEqual([['Metadata successfully embedded into 1 of 1 files!', 'success']]);
    });
  });

  it.each([
    ['no group has anything', [B], [], 'Select at least one file with generated metadata!'],
    ['the only selected group is empty', [A, B], ['b'], 'Failed to embed metadata! Ensure metadata has been generated.'],
  ])('%s', async (_name, assets, selectedIds, message) => {
    const { done, invoke, showToast } = run(assets, selectedIds);
    await done;
    expect(invoke).not.toHaveBeenCalled();
    expect(showToast.mock.calls).toEqual([[message, 'error']]);
  });

  it('a failing group is reported on the console and the others go on', async () => {
    const bridge = fakeBridge((_name, args) =>
      (args.filePaths as string[])[0].includes('Sunset') ? Promise.reject('[EXIFTOOL ERROR] locked') : Promise.resolve(null),
    );
    const { done, showToast } = run([C, A], [], bridge, 'ru');
    await done;
    expect(bridge.mock).toHaveBeenCalledTimes(2);
    expect(error.mock.calls[0]).toContain('[EXIFTOOL ERROR] locked');
    expect(showToast.mock.calls).toEqual([['Метаданные успешно вшиты в 1 из 2 файлов!', 'success']]);
  });

  it('every group failing gives the failure toast', async () => {
    const { done, showToast } = run([A, C], [], fakeBridge(() => Promise.reject('no exiftool')));
    await done;
    expect(showToast.mock.calls).toEqual([['Failed to embed metadata! Ensure metadata has been generated.', 'error']]);
  });

  it('keywords that are not a list are sent as an empty list', async () => {
    const odd = { ...A, keywordsEn: 'one' as unknown as string[] };
    const { done, invoke } = run([odd], []);
    await done;
    expect(invoke.mock.calls[0][1]).toMatchObject({ titleEn: 'Alpha', keywordsEn: [] });
  });

  it('never sends the second-language texts', async () => {
    const { done, invoke } = run([C], []);
    await done;
    expect(JSON.stringify(invoke.mock.calls)).not.toMatch(/Море|Волны|море/);
  });

  it('waits for each write before the next starts', async () => {
    const pending: ReturnType<typeof deferred>[] = [];
    const bridge = fakeBridge(() => {
      pending.push(deferred());
      return pending[pending.length - 1].promise;
    });
    const { done, invoke } = run([A, C], [], bridge);
    await until(() => expect(pending).toHaveLength(1));
    await Promise.resolve();
    expect(invoke).toHaveBeenCalledTimes(1);
    pending[0].reject('failed');
    await until(() => expect(pending).toHaveLength(2));
    pending[1].resolve(null);
    await done;
  });
});

describe('oneCallAtATime', () => {
  it('two runs started together never have two writes in flight, and a failure does not stop the queue', async () => {
    let inFlight = 0;
    let most = 0;
    const order: string[] = [];
    const raw = fakeBridge(async (_name, args) => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      order.push((args.filePaths as string[])[0]);
      await new Promise((resolve) => setTimeout(resolve, 1));
      inFlight -= 1;
      if (order.length === 1) throw 'first write failed';
      return null;
    });
    const invoke = oneCallAtATime(raw.call);
    const showToast = vi.fn();
    await Promise.all([
      writeMetadata({ assets: [A, C], selectedIds: [], fileTexts: NOTHING_FILED, invoke, showToast, uiLanguage: 'en' }),
      writeMetadata({ assets: [A, C], selectedIds: [], fileTexts: NOTHING_FILED, invoke, showToast, uiLanguage: 'en' }),
    ]);
    expect(raw.mock).toHaveBeenCalledTimes(4);
    expect(most).toBe(1);
    expect(order).toEqual([A.filePaths[0], A.filePaths[0], C.filePaths[0], C.filePaths[0]]);
    expect(showToast.mock.calls).toEqual([
      ['Metadata successfully embedded into 1 of 2 files!', 'success'],
      ['Metadata successfully embedded into 2 of 2 files!', 'success'],
    ]);
  });

  it('hands each caller its own answer or failure', async () => {
    const invoke = oneCallAtATime(
      fakeBridge((_name, args) => (args.message === 'bad' ? Promise.reject('nope') : Promise.resolve(args.message))).call,
    );
    await expect(invoke('log_frontend_error', { message: 'bad' })).rejects.toBe('nope');
    await expect(invoke('log_frontend_error', { message: 'good' })).resolves.toBe('good');
  });
});

describe('offerDownloadInPage', () => {
  it('clicks a hidden link to a blob of the text under the file name, and frees the blob later', async () => {
    vi.useFakeTimers();
    const { createObjectURL, revokeObjectURL } = URL;
    const blobs: Blob[] = [];
    const revoked: string[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      blobs.push(blob);
      return 'blob:tovrin://localhost/1';
    });
    URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
    const clicked: HTMLAnchorElement[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });
    try {
      offerDownloadInPage('A.csv', 'Filename\r\n"ü"', 'text/csv;charset=utf-8;');
      expect(clicked).toHaveLength(1);
      expect(clicked[0].download).toBe('A.csv');
      expect(clicked[0].getAttribute('href')).toBe('blob:tovrin://localhost/1');
      expect(clicked[0].isConnected).toBe(false);
      expect(blobs[0].type).toBe('text/csv;charset=utf-8;');
      expect(Array.from(new Uint8Array(await blobs[0].arrayBuffer()))).toEqual(Array.from(new TextEncoder().encode('Filename\r\n"ü"')));
      expect(revoked).toEqual([]);
      vi.runAllTimers();
      expect(revoked).toEqual(['blob:tovrin://localhost/1']);
    } finally {
      vi.useRealTimers();
      Object.assign(URL, { createObjectURL, revokeObjectURL });
    }
  });
});
