import { fetchModelList, modelVersionOf, normalizeModelList, sortModels } from './modelList';

const KEY = 'AIzaSyTEST-key/with+chars';

describe('modelVersionOf', () => {
  it.each([
    ['gemini-2.5-flash', 2.5],
    ['gemini-2-flash', 2],
    ['GEMINI-1.5-PRO', 1.5],
    ['models/gemini-2.0-flash', 2],
    ['gemini-2.-flash', 2],
    ['gemini-2.5.1-pro', 2.5],
    // The first "gemini-" is not followed by digits: the first number anywhere counts.
    ['gemini-exp-1206', 1206],
    ['learnlm-1.5-pro-experimental', 1.5],
    ['gemma-3-27b-it', 3],
    ['chat-bison', 0],
    ['', 0],
  ])('%j has version %d', (id, version) => {
    expect(modelVersionOf(id)).toBe(version);
  });
});

describe('sortModels', () => {
  it('puts higher versions first and orders equal versions by id, in place', () => {
    const list = [
      { id: 'gemini-2.0-flash' },
      { id: 'gemini-2.5-pro' },
      { id: 'Gemini-2.5-Flash' },
      { name: 'models/gemini-3-pro' },
      { id: 'other' },
    ];
    const sorted = sortModels(list);
    expect(sorted).toBe(list);
    expect(list.map((entry) => entry.id ?? entry.name)).toEqual([
      'models/gemini-3-pro',
      'Gemini-2.5-Flash',
      'gemini-2.5-pro',
      'gemini-2.0-flash',
      'other',
    ]);
  });
});

describe('normalizeModelList', () => {
  it('orders the example list newest first and drops the embedding model', () => {
    const list = ['models/gemini-2.0-flash', 'models/gemini-2.5-pro', 'models/gemini-2.5-flash', 'models/text-embedding-004'].map(
      (id) => ({ id }),
    );
    expect(normalizeModelList(list)).toEqual([
      { id: 'gemini-2.5-flash', display_name: 'gemini-2.5-flash' },
      { id: 'gemini-2.5-pro', display_name: 'gemini-2.5-pro' },
      { id: 'gemini-2.0-flash', display_name: 'gemini-2.0-flash' },
    ]);
  });

  it.each([
    ['a text-to-speech model', { id: 'gemini-2.5-flash-preview-tts' }],
    ['a music model', { id: 'lyria-realtime-exp' }],
    ['a robotics model', { id: 'gemini-robotics-er-1.5-preview' }],
    ['a research agent', { id: 'deep-research-pro' }],
    ['a computer-use model', { id: 'gemini-2.5-computer-use-preview' }],
    ['an embedding model by its name', { name: 'models/gemini-embedding-001' }],
    ['an answering model', { id: 'aqa' }],
    ['a video model', { id: 'VEO-3.0-generate' }],
    ['the id auto', { id: 'Auto' }],
    ['a display name with auto', { id: 'gemini-2.5-flash', display_name: 'Flash (Autopilot)' }],
    ['a family only in the display name', { id: 'gemini-x', display_name: 'Gemini TTS' }],
    ['a family only in the name when display_name is absent', { id: 'gemini-x', name: 'models/veo-x' }],
  ])('drops %s', (_case, entry) => {
    expect(normalizeModelList([entry, { id: 'gemini-2.5-pro' }])).toEqual([{ id: 'gemini-2.5-pro', display_name: 'gemini-2.5-pro' }]);
  });

  it.each([
    ['a sign at each end with its spaces', '\u26A1\uFE0F Gemini Flash \u26A1\uFE0F', 'Gemini Flash'],
    ['signs inside the name', 'Fast\u26A1\uFE0FFlash', 'FastFlash'],
    // Only the emoji form (with the variation selector) is the sign that is removed.
    ['a bare high-voltage character', '\u26A1 Flash', '\u26A1 Flash'],
    ['no display name: the id', undefined, 'gemini-2.5-flash'],
    ['an empty display name: the id', '', 'gemini-2.5-flash'],
  ])('display name: %s', (_case, shown, expected) => {
    expect(normalizeModelList([{ id: 'models/gemini-2.5-flash', display_name: shown }])[0].display_name).toBe(expected);
  });

  it('takes the name when the id is absent, removes only the first "models/" and keeps the case', () => {
    expect(normalizeModelList([{ name: 'models/Gemini-2.5-Flash/models/x' }])).toEqual([
      { id: 'Gemini-2.5-Flash/models/x', display_name: 'Gemini-2.5-Flash/models/x' },
    ]);
  });

  it.each([
    ['nothing', undefined],
    ['an object', { data: [] }],
    ['a text', 'gemini-2.5-flash'],
  ])('%s gives an empty list', (_case, value) => {
    expect(normalizeModelList(value)).toEqual([]);
  });

  it('leaves out entries that are no objects or have neither id nor name', () => {
    expect(normalizeModelList([null, 'gemini-2.5-pro', [], { display_name: 'Nameless' }, { id: 7 }, { id: 'gemini-2.5-pro' }])).toEqual([
      { id: 'gemini-2.5-pro', display_name: 'gemini-2.5-pro' },
    ]);
  });
});

function answer(status: number, body: unknown): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
}

describe('fetchModelList', () => {
  const fetchMock = vi.fn<typeof fetch>();
  const logged = () =>
    [console.warn, console.error].flatMap((spy) => vi.mocked(spy).mock.calls.flat().map(String)).join('\n');

  beforeEach(() => {
    fetchMock.mockReset();
    vi.stubGlobal('fetch', fetchMock);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const SERVICE_URL = `http://127.0.0.1:8737/api/models?user_gemini_key=${encodeURIComponent(KEY)}`;
  const GOOGLE_URL = `https://generativelanguage.googleapis.com/v1beta/models?key=${encodeURIComponent(KEY)}`;

  it('asks nothing without a key', async () => {
    expect(await fetchModelList('')).toEqual([]);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('takes the service list when it answers success with a list', async () => {
    fetchMock.mockResolvedValueOnce(
      answer(200, { success: true, data: [{ id: 'gemini-2.0-flash', display_name: 'Flash 2' }, { name: 'models/gemini-2.5-pro' }] }),
    );
    expect(await fetchModelList(KEY)).toEqual([
      { id: 'gemini-2.5-pro', display_name: 'gemini-2.5-pro' },
      { id: 'gemini-2.0-flash', display_name: 'Flash 2' },
    ]);
    expect(fetchMock.mock.calls).toEqual([[SERVICE_URL]]);
  });

  it.each([
    ['a status outside 2xx', () => Promise.resolve(answer(502, { success: true, data: [] }))],
    ['success false', () => Promise.resolve(answer(200, { success: false, error: 'no' }))],
    ['success as a text', () => Promise.resolve(answer(200, { success: 'true', data: [] }))],
    ['data that is no list', () => Promise.resolve(answer(200, { success: true, data: {} }))],
    ['a body that is not JSON', () => Promise.resolve(answer(200, '<html>'))],
    ['a network failure naming the address', () => Promise.reject(new TypeError(`Load failed: ${SERVICE_URL}`))],
  ])('turns to Google after %s, with no extra header, and keeps the key off the console', async (_case, service) => {
    fetchMock.mockImplementationOnce(service).mockResolvedValueOnce(
      answer(200, {
        models: [
          { name: 'models/gemini-2.5-flash', displayName: '\u26A1\uFE0F Gemini 2.5 Flash' },
          { name: 'models/embedding-001', displayName: 'Embedding 001' },
          { name: 'models/gemini-2.0-flash' },
          { displayName: 'no name' },
        ],
      }),
    );
    expect(await fetchModelList(KEY)).toEqual([
      { id: 'gemini-2.5-flash', display_name: 'Gemini 2.5 Flash' },
      { id: 'gemini-2.0-flash', display_name: 'gemini-2.0-flash' },
    ]);
    expect(fetchMock.mock.calls[1]).toEqual([GOOGLE_URL]);
    expect(console.warn).toHaveBeenCalledTimes(1);
    expect(logged()).not.toContain(KEY);
    expect(logged()).not.toContain(encodeURIComponent(KEY));
  });

  it.each([
    ['a status outside 2xx', () => Promise.resolve(answer(400, { error: { message: 'API key not valid' } }))],
    ['models that are no list', () => Promise.resolve(answer(200, { models: null }))],
    ['a body that is not JSON', () => Promise.resolve(answer(200, ''))],
    ['a network failure naming the address', () => Promise.reject(new TypeError(`Load failed: ${GOOGLE_URL}`))],
  ])('gives an empty list when Google fails too (%s), with an error on the console', async (_case, google) => {
    fetchMock.mockResolvedValueOnce(answer(500, '')).mockImplementationOnce(google);
    expect(await fetchModelList(KEY)).toEqual([]);
    expect(console.error).toHaveBeenCalledTimes(1);
    expect(logged()).not.toContain(encodeURIComponent(KEY));
  });
});
