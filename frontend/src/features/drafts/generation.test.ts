import { installFakeHost, removeFakeHost } from '../../shell/testHost';
import type { AppSettings, AssetGroup } from '../../types';
import { createDrafting, type DraftingDeps } from './generation';
import { patchGroups } from './useDrafts';
import { testGroup } from '../../workingSet/testGroups';

const KEY = 'AIzaSyKEY-under-test';

function group(id: string, extra: Partial<AssetGroup> = {}): AssetGroup {
  return testGroup(id, {
    baseName: id.toUpperCase(),
    filePaths: [`/photos/${id}.eps`, `/photos/${id}.jpg`],
    extensions: ['EPS', 'JPG'],
    imagePreviewPath: `/photos/${id}.jpg`,
    ...extra,
  });
}

interface ServiceReply {
  status?: number;
  body: unknown;
  /** Fake milliseconds before the answer arrives. */
  after?: number;
}

/** The root view's side of drafting, with a group list that changes as the root view's does. */
function setUp({ assets, settings = {}, key = KEY }: { assets: AssetGroup[]; settings?: AppSettings; key?: string }) {
  const state = { assets, key, counted: 0, statusUpdates: [] as string[][] };
  const deps: DraftingDeps = {
    findAsset: (id) => state.assets.find((g) => g.id === id),
    patchAssets: (ids, makePatch) => {
      state.statusUpdates.push([...ids]);
      state.assets = patchGroups(state.assets, ids, makePatch);
    },
    settings: () => settings,
    apiKey: () => state.key,
    countDraft: () => {
      state.counted += 1;
    },
    openApiKeyDialog: vi.fn(),
    onEmptyAnswer: vi.fn(),
  };
  return { state, deps, drafting: createDrafting(deps), byId: (id: string) => state.assets.find((g) => g.id === id)! };
}

const thumbnailOf = (path: string) => `data:image/jpeg;base64,${btoa(path)}`;
const pathOfThumbnail = (dataUrl: string) => atob(dataUrl.slice('data:image/jpeg;base64,'.length));

let host: ReturnType<typeof installFakeHost>;
let failThumbnails = new Set<string>();
let failLogging = false;
const fetchMock = vi.fn<typeof fetch>();
/** Each request's id (from its picture) and the fake time it was sent and answered. */
let requests: Array<{ id: string; sent: number; answered?: number; body: Record<string, unknown> }> = [];
let replies: Record<string, ServiceReply> = {};

beforeEach(() => {
  failThumbnails = new Set();
  failLogging = false;
  requests = [];
  replies = {};
  host = installFakeHost((name, args) => {
    if (name === 'get_file_thumbnail') {
      const path = args.filePath as string;
      return failThumbnails.has(path)
        ? Promise.reject(`Failed to open image: ${path}: No such file or directory`)
        : Promise.resolve(thumbnailOf(path));
    }
    if (name === 'log_frontend_error' && failLogging) return Promise.reject('log closed');
    return Promise.resolve(null);
  });
  fetchMock.mockReset().mockImplementation(async (_url, init) => {
    const body = JSON.parse(init!.body as string);
    const id = /\/photos\/(.*)\.jpg$/.exec(pathOfThumbnail(body.image_base64))![1];
    const request: (typeof requests)[number] = { id, sent: Date.now(), body };
    requests.push(request);
    const reply = replies[id] ?? { body: { success: true, data: { title_en: `Title ${id}` } } };
    if (reply.after) await new Promise((resolve) => setTimeout(resolve, reply.after));
    request.answered = Date.now();
    return new Response(JSON.stringify(reply.body), { status: reply.status ?? 200 });
  });
  vi.stubGlobal('fetch', fetchMock);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.useFakeTimers({ now: 0 });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  removeFakeHost();
});

const loggedErrors = () => host.mock.calls.filter(([name]) => name === 'log_frontend_error').map(([, args]) => args.message);

describe('generateSingle', () => {
  it('without a key opens the key dialog and sends nothing', async () => {
    const { deps, drafting, byId } = setUp({ assets: [group('a')], key: '' });
    await drafting.generateSingle('a');
    expect(deps.openApiKeyDialog).toHaveBeenCalledTimes(1);
    expect(host).not.toHaveBeenCalled();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(byId('a').status).toBe('idle');
  });

  it('drafts the group from its preview: processing, then the merged draft, counted once', async () => {
    replies.a = { body: { success: true, data: { title_en: 'Red fox', keywords_en: ['fox'], category: 'animals' } }, after: 10 };
    const { state, drafting, byId } = setUp({
      assets: [group('a', { category: 'plants' }), group('b')],
      settings: { keywordCount: 40, maxTitleLength: 120, modelPreference: 'gemini-2.5-pro' },
    });
    const untouched = byId('b');
    const running = drafting.generateSingle('a');
    expect(byId('a').status).toBe('processing');
    await vi.runAllTimersAsync();
    await running;
    expect(host.mock.calls[0]).toEqual(['get_file_thumbnail', { filePath: '/photos/a.jpg' }]);
    expect(requests[0].body).toEqual({
      user_gemini_key: KEY,
      image_base64: thumbnailOf('/photos/a.jpg'),
      params: { keyword_count: 40, max_title_length: 120, output_language: 'EN_RU', category: 'plants', model_preference: 'gemini-2.5-pro', syncTitleDesc: true },
    });
    expect(byId('a')).toMatchObject({ status: 'completed', titleEn: 'Red fox', descEn: 'Red fox for design.', keywordsEn: ['fox'], category: 'animals' });
    expect(byId('b')).toBe(untouched);
    expect(state.counted).toBe(1);
  });

  it('a stored syncTitleDesc false is sent and merged as sync off', async () => {
    const { drafting, byId } = setUp({ assets: [group('a', { descEn: 'Kept' })], settings: { syncTitleDesc: false, appLanguage: 'EN_ONLY' } });
    await drafting.generateSingle('a');
    expect(requests[0].body.params).toMatchObject({ syncTitleDesc: false, output_language: 'EN_ONLY' });
    expect(byId('a').descEn).toBe('Kept');
  });

  it.each([
    ['the preview cannot be made', () => failThumbnails.add('/photos/a.jpg'), 'Failed to open image: /photos/a.jpg: No such file or directory'],
    ['the service answers success false', () => (replies.a = { body: { success: false, error: 'Gemini said: quota' } }), 'Gemini said: quota'],
    ['the service fails with an empty error', () => (replies.a = { status: 503, body: { success: false } }), 'Failed to generate metadata.'],
    ['the service echoes the key', () => (replies.a = { status: 400, body: { success: false, error: `bad key ${KEY}` } }), 'bad key [API key]'],
  ])('when %s: status error, one report to the shell, nothing counted', async (_case, arrange, message) => {
    arrange();
    const { state, drafting, byId } = setUp({ assets: [group('a')] });
    await drafting.generateSingle('a');
    expect(byId('a').status).toBe('error');
    expect(loggedErrors()).toEqual([`Generation failed for a: ${message}`]);
    expect(console.error).toHaveBeenCalledWith('Metadata Generation Error:', message);
    expect(state.counted).toBe(0);
  });

  it('a failing error report is ignored', async () => {
    failLogging = true;
    replies.a = { status: 500, body: { success: false, error: 'down' } };
    const { drafting, byId } = setUp({ assets: [group('a')] });
    await expect(drafting.generateSingle('a')).resolves.toBeUndefined();
    expect(byId('a').status).toBe('error');
  });

  it('success without a draft merges nothing, leaves processing and says so', async () => {
    replies.a = { body: { success: true } };
    const { state, deps, drafting, byId } = setUp({ assets: [group('a', { titleEn: 'Mine' })] });
    await drafting.generateSingle('a');
    expect(byId('a')).toMatchObject({ status: 'processing', titleEn: 'Mine' });
    expect(deps.onEmptyAnswer).toHaveBeenCalledWith(expect.objectContaining({ id: 'a' }));
    expect(state.counted).toBe(0);
  });

  it('a group that is gone when drafting starts is not drafted', async () => {
    const { drafting } = setUp({ assets: [group('a')] });
    await drafting.generateSingle('zzz');
    expect(host.mock.calls.filter(([name]) => name === 'get_file_thumbnail')).toEqual([]);
  });
});

describe('drafts that overlap', () => {
  it('two drafts answering out of order keep both results, and the edits made meanwhile', async () => {
    replies.a = { body: { success: true, data: { title_en: 'A' } }, after: 300 };
    replies.b = { body: { success: true, data: { title_en: 'B' } }, after: 100 };
    const { state, drafting, byId } = setUp({ assets: [group('a'), group('b')] });
    const first = drafting.generateSingle('a');
    const second = drafting.generateSingle('b');
    // An edit in the editor while the request for a runs: the merge builds on it.
    state.assets = patchGroups(state.assets, ['a'], () => ({ keywordsEn: ['typed'] }));
    await vi.runAllTimersAsync();
    await Promise.all([first, second]);
    expect(byId('a')).toMatchObject({ status: 'completed', titleEn: 'A', keywordsEn: ['typed'] });
    expect(byId('b')).toMatchObject({ status: 'completed', titleEn: 'B' });
    expect(state.counted).toBe(2);
  });

  it('a draft answering after another folder was opened leaves a group of the same name alone', async () => {
    replies.a = { body: { success: true, data: { title_en: 'From the old picture' } }, after: 100 };
    const { state, drafting, byId } = setUp({ assets: [group('a')] });
    const running = drafting.generateSingle('a');
    state.assets = [group('a', { imagePreviewPath: '/other/a.jpg', titleEn: 'Other folder' })];
    await vi.runAllTimersAsync();
    await running;
    expect(byId('a')).toMatchObject({ status: 'idle', titleEn: 'Other folder' });
  });
});

describe('generateBatch', () => {
  const ids = ['g1', 'g2', 'g3', 'g4', 'g5'];

  it('runs five groups as pairs (1, 2), (3, 4), (5) with a 1000 ms pause after each pair has ended', async () => {
    // The second draft of the first pair takes 400 ms: the next pair waits for it, then pauses.
    replies.g2 = { body: { success: true, data: { title_en: 'slow' } }, after: 400 };
    const { state, drafting } = setUp({ assets: ids.map((id) => group(id)) });
    const running = drafting.generateBatch(ids);
    expect(state.assets.map((g) => g.status)).toEqual(Array(5).fill('processing'));
    expect(state.statusUpdates[0]).toEqual(ids);
    await vi.runAllTimersAsync();
    await running;
    expect(requests.map(({ id, sent }) => [id, sent])).toEqual([
      ['g1', 0],
      ['g2', 0],
      ['g3', 1400],
      ['g4', 1400],
      ['g5', 2400],
    ]);
    expect(state.assets.map((g) => g.status)).toEqual(Array(5).fill('completed'));
    expect(state.counted).toBe(5);
    // Nothing waits after the last pair.
    expect(Date.now()).toBe(2400);
  });

  it('goes on after a failed group', async () => {
    replies.g1 = { status: 500, body: { success: false, error: 'boom' } };
    failThumbnails.add('/photos/g4.jpg');
    const { state, drafting } = setUp({ assets: ids.map((id) => group(id)) });
    const running = drafting.generateBatch(ids);
    await vi.runAllTimersAsync();
    await running;
    expect(state.assets.map((g) => g.status)).toEqual(['error', 'completed', 'completed', 'error', 'completed']);
    expect(loggedErrors()).toEqual([
      'Generation failed for g1: boom',
      'Generation failed for g4: Failed to open image: /photos/g4.jpg: No such file or directory',
    ]);
  });

  it('with an empty list does nothing, not even open the dialog', async () => {
    const { deps, drafting } = setUp({ assets: [group('a')], key: '' });
    await drafting.generateBatch([]);
    expect(deps.openApiKeyDialog).not.toHaveBeenCalled();
    expect(host).not.toHaveBeenCalled();
  });

  it('without a key opens the key dialog and changes no status', async () => {
    const { state, deps, drafting } = setUp({ assets: ids.map((id) => group(id)), key: '' });
    await drafting.generateBatch(ids);
    expect(deps.openApiKeyDialog).toHaveBeenCalledTimes(1);
    expect(state.statusUpdates).toEqual([]);
    expect(fetchMock).not.toHaveBeenCalled();
  });
});
