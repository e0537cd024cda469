import { buildDraftRequest, requestMetadataDraft, type DraftParams } from './draftRequest';

const KEY = 'AIzaSyKEY123';
const IMAGE = 'data:image/jpeg;base64,/9j/4AAQ';

describe('buildDraftRequest', () => {
  it('sends the keys in the order the service reads them', () => {
    const body = JSON.stringify(
      buildDraftRequest(KEY, IMAGE, {
        keywordCount: 25,
        maxTitleLength: 120,
        appLanguage: 'EN_UK',
        category: 'animals',
        modelPreference: 'gemini-2.5-pro',
        syncTitleDesc: false,
      }),
    );
    expect(body).toBe(
      '{"user_gemini_key":"AIzaSyKEY123","image_base64":"data:image/jpeg;base64,/9j/4AAQ","params":' +
        '{"keyword_count":25,"max_title_length":120,"output_language":"EN_UK","category":"animals",' +
        '"model_preference":"gemini-2.5-pro","syncTitleDesc":false}}',
    );
  });

  it.each<[string, DraftParams, Record<string, unknown>]>([
    [
      'nothing set: the defaults, and EN_RU rather than the fresh record\'s EN_ONLY',
      {},
      { keyword_count: 30, max_title_length: 80, output_language: 'EN_RU', category: 'auto', model_preference: 'auto', syncTitleDesc: true },
    ],
    [
      'zero and empty values',
      { keywordCount: 0, maxTitleLength: '', appLanguage: '', category: '', modelPreference: '' },
      { keyword_count: 30, max_title_length: 80, output_language: 'EN_RU', category: 'auto', model_preference: 'auto' },
    ],
    ['numbers stored as texts', { keywordCount: '45', maxTitleLength: '150' }, { keyword_count: 45, max_title_length: 150 }],
    ['no number at all', { keywordCount: 'many', maxTitleLength: null }, { keyword_count: 30, max_title_length: 80 }],
    ['English only', { appLanguage: 'EN_ONLY' }, { output_language: 'EN_ONLY' }],
    ['sync off only when exactly false', { syncTitleDesc: 0 }, { syncTitleDesc: true }],
    ['sync off', { syncTitleDesc: false }, { syncTitleDesc: false }],
  ])('%s', (_case, params, expected) => {
    expect(buildDraftRequest(KEY, IMAGE, params).params).toMatchObject(expected);
  });
});

describe('requestMetadataDraft', () => {
  const fetchMock = vi.fn<typeof fetch>();
  beforeEach(() => {
    fetchMock.mockReset();
    vi.stubGlobal('fetch', fetchMock);
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const send = () => requestMetadataDraft({ userApiKey: KEY, imageBase64: IMAGE, params: { category: 'food' } });

  it('posts JSON to the service and yields the whole answer', async () => {
    const whole = { success: true, data: { title_en: 'Fox' }, model: 'gemini-2.5-flash' };
    fetchMock.mockResolvedValueOnce(new Response(JSON.stringify(whole), { status: 200 }));
    expect(await send()).toEqual(whole);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('http://127.0.0.1:8737/api/generate');
    expect(init).toMatchObject({ method: 'POST', headers: { 'Content-Type': 'application/json' } });
    expect(JSON.parse(init!.body as string)).toMatchObject({ user_gemini_key: KEY, image_base64: IMAGE, params: { category: 'food' } });
  });

  it.each([
    ['a status outside 2xx with an error', 429, { success: false, error: 'Quota exceeded' }, 'Quota exceeded'],
    ['a status outside 2xx with success true', 500, { success: true, data: {} }, 'Failed to generate metadata.'],
    ['success false with an error', 200, { success: false, error: 'Image is not a JPEG data URL' }, 'Image is not a JPEG data URL'],
    ['success false with an empty error', 200, { success: false, error: '' }, 'Failed to generate metadata.'],
    ['an error that is no text', 200, { success: false, error: { code: 1 } }, 'Failed to generate metadata.'],
    ['success given as a text', 200, { success: 'true', data: {} }, 'Failed to generate metadata.'],
    ['a JSON answer that is no object', 200, [true], 'Failed to generate metadata.'],
    ['an error that repeats the key', 400, { success: false, error: `Key ${KEY} refused` }, 'Key [API key] refused'],
  ])('fails on %s', async (_case, status, body, message) => {
    fetchMock.mockResolvedValueOnce(new Response(JSON.stringify(body), { status }));
    await expect(send()).rejects.toThrow(new Error(message));
    expect(console.error).toHaveBeenCalledWith('Metadata Generation Error:', message);
  });

  it.each([
    ['a body that is not JSON', () => Promise.resolve(new Response('<h1>Bad gateway</h1>', { status: 200 })), 'SyntaxError'],
    ['a network failure', () => Promise.reject(new TypeError('Load failed')), 'TypeError'],
  ])('fails with the underlying error on %s', async (_case, reply, name) => {
    fetchMock.mockImplementationOnce(reply);
    const failure = await send().catch((error: Error) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).name).toBe(name);
    expect(console.error).toHaveBeenCalledWith('Metadata Generation Error:', (failure as Error).message);
  });
});
