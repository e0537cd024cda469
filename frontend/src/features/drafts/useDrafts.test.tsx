import { act, renderHook } from '@testing-library/react';
import { installFakeHost, removeFakeHost } from '../../shell/testHost';
import type { AppSettings, AssetGroup } from '../../types';
import { useDrafts, type DraftsHost } from './useDrafts';
import { testGroup } from '../../workingSet/testGroups';
import { until } from '../../testUntil';

const KEY = 'AIzaSyHeldKey0001';

function group(id: string): AssetGroup {
  return testGroup(id, { filePaths: [`/p/${id}.jpg`], imagePreviewPath: `/p/${id}.jpg` });
}

/** A credential store behind the fake shell; `available` false stands for no Secret Service. */
function keyring(initial: { held?: string; available?: boolean } = {}) {
  const store = { held: initial.held ?? '', available: initial.available ?? true, gates: [] as Array<() => void>, slow: false };
  const host = installFakeHost(async (name, args) => {
    if (name === 'get_api_key') return { key: store.available ? store.held : '', available: store.available };
    if (name === 'store_api_key') {
      if (store.slow) await new Promise<void>((resolve) => store.gates.push(resolve));
      if (store.available) store.held = args.key as string;
      return { available: store.available };
    }
    if (name === 'get_file_thumbnail') return 'data:image/jpeg;base64,AAAA';
    return null;
  });
  return { store, host };
}

function modelsAnswer(ids: string[]) {
  return new Response(JSON.stringify({ success: true, data: ids.map((id) => ({ id, display_name: id })) }), { status: 200 });
}

const fetchMock = vi.fn<typeof fetch>();

function mount(settings: AppSettings = { uiLanguage: 'en' }) {
  let assets = [group('a'), group('b')];
  const host: DraftsHost = {
    settings,
    uiLanguage: settings.uiLanguage ?? 'ru',
    assets,
    updateAssets: vi.fn((change) => {
      assets = change(assets);
      host.assets = assets;
    }),
    openApiKeyDialog: vi.fn(),
    showToast: vi.fn(),
  };
  const view = renderHook(() => useDrafts(host));
  return { host, view, assets: () => assets };
}

beforeEach(() => {
  localStorage.clear();
  fetchMock.mockReset().mockImplementation(async (url) => modelsAnswer(String(url).includes('AIzaSyOther') ? [] : ['gemini-2.5-flash']));
  vi.stubGlobal('fetch', fetchMock);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeHost();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the key held', () => {
  it('is read from the credential store at start, and the model list is fetched for it', async () => {
    keyring({ held: KEY });
    const { view } = mount();
    await until(() => expect(view.result.current.availableModels).toEqual([{ id: 'gemini-2.5-flash', display_name: 'gemini-2.5-flash' }]));
    expect(view.result.current.userApiKey).toBe(KEY);
    expect(fetchMock.mock.calls[0][0]).toBe(`http://127.0.0.1:8737/api/models?user_gemini_key=${KEY}`);
  });

  it('without a key nothing is fetched and the list stays empty', async () => {
    const { host } = keyring();
    const { view } = mount();
    await until(() => expect(host).toHaveBeenCalledWith('get_api_key', {}));
    expect(fetchMock).not.toHaveBeenCalled();
    expect(view.result.current.availableModels).toEqual([]);
  });

  it('a new key that yields no models keeps the last list', async () => {
    keyring({ held: KEY });
    const { view } = mount();
    await until(() => expect(view.result.current.availableModels).toHaveLength(1));
    act(() => view.result.current.saveApiKey('AIzaSyOther'));
    // The service answers an empty list for that key.
    await until(() => expect(fetchMock).toHaveBeenCalledTimes(2));
    await act(async () => {});
    expect(view.result.current.availableModels).toHaveLength(1);
    expect(view.result.current.userApiKey).toBe('AIzaSyOther');
  });

  it('saving an empty key removes the stored one, and the next draft opens the key dialog', async () => {
    const { store } = keyring({ held: KEY });
    const { host, view } = mount();
    await until(() => expect(view.result.current.userApiKey).toBe(KEY));
    act(() => view.result.current.saveApiKey(''));
    await until(() => expect(store.held).toBe(''));
    act(() => view.result.current.generateSingle('a'));
    expect(host.openApiKeyDialog).toHaveBeenCalledTimes(1);
    expect(host.updateAssets).not.toHaveBeenCalled();
  });

  it('saves reach the store one after the other, so the last save wins', async () => {
    const { store } = keyring();
    store.slow = true;
    const { view } = mount();
    act(() => view.result.current.saveApiKey('AIzaSyFirst'));
    act(() => view.result.current.saveApiKey(''));
    await until(() => expect(store.gates).toHaveLength(1));
    store.gates.shift()!();
    await until(() => expect(store.gates).toHaveLength(1));
    expect(store.held).toBe('AIzaSyFirst');
    store.gates.shift()!();
    await until(() => expect(store.held).toBe(''));
  });

  it('a key typed before the store has answered is not replaced by the stored one', async () => {
    const { store } = keyring({ held: KEY });
    store.slow = true;
    const { view } = mount();
    act(() => view.result.current.saveApiKey('AIzaSyTypedFirst'));
    await until(() => expect(store.gates).toHaveLength(1));
    expect(view.result.current.userApiKey).toBe('AIzaSyTypedFirst');
  });
});

describe('without a credential store', () => {
  it('the user is told once, in the interface language, and the key is held for this run', async () => {
    const { store } = keyring({ available: false });
    const { host, view } = mount({ uiLanguage: 'uk' });
    act(() => view.result.current.saveApiKey(KEY));
    act(() => view.result.current.saveApiKey('AIzaSyAgain'));
    await until(() => expect(host.showToast).toHaveBeenCalledTimes(1));
    expect(host.showToast).toHaveBeenCalledWith(
      'Системне сховище паролів (Secret Service) недоступне: API ключ зберігається лише до закриття Tovrin.',
      'warning',
    );
    expect(view.result.current.userApiKey).toBe('AIzaSyAgain');
    expect(store.held).toBe('');
    expect(localStorage.length).toBe(0);
  });

  it('a key left in local storage is used and the user told at start', async () => {
    keyring({ available: false });
    localStorage.setItem('tovrin_gemini_api_key', KEY);
    const { host, view } = mount();
    await until(() => expect(view.result.current.userApiKey).toBe(KEY));
    expect(host.showToast).toHaveBeenCalledWith(expect.stringContaining('kept only until Tovrin closes'), 'warning');
  });
});

describe('drafting through the root view', () => {
  it('a merged draft counts once, in state and in storage, on top of what today already had', async () => {
    vi.useFakeTimers({ now: new Date('2026-05-04T10:00:00Z'), toFake: ['Date'] });
    localStorage.setItem('tovrin_rpd_daily', '{"date":"2026-05-04","count":2}');
    keyring({ held: KEY });
    fetchMock.mockImplementation(async (url) =>
      String(url).endsWith('/api/generate')
        ? new Response(JSON.stringify({ success: true, data: { title_en: 'Fox' } }))
        : modelsAnswer([]),
    );
    const { view, assets } = mount();
    expect(view.result.current.rpdUsed).toBe(2);
    await until(() => expect(view.result.current.userApiKey).toBe(KEY));
    act(() => view.result.current.generateBatch(['a']));
    await until(() => expect(view.result.current.rpdUsed).toBe(3));
    expect(assets()[0]).toMatchObject({ status: 'completed', titleEn: 'Fox' });
    expect(localStorage.getItem('tovrin_rpd_daily')).toBe('{"date":"2026-05-04","count":3}');
    vi.useRealTimers();
  });

  it('an answer without a draft tells the user, naming the group', async () => {
    keyring({ held: KEY });
    fetchMock.mockImplementation(async (url) =>
      String(url).endsWith('/api/generate') ? new Response('{"success":true}') : modelsAnswer([]),
    );
    const { host, view } = mount({ uiLanguage: 'en' });
    await until(() => expect(view.result.current.userApiKey).toBe(KEY));
    act(() => view.result.current.generateSingle('b'));
    await until(() => expect(host.showToast).toHaveBeenCalledWith('The service sent no draft for “b”. Try again.', 'warning'));
  });

  it('keeps the key out of local storage and the console, also when drafts fail', async () => {
    keyring({ held: KEY });
    fetchMock.mockImplementation(async () => {
      throw new TypeError(`Load failed for ${KEY}`);
    });
    const { view, assets } = mount();
    await until(() => expect(view.result.current.userApiKey).toBe(KEY));
    act(() => view.result.current.generateSingle('a'));
    await until(() => expect(assets()[0].status).toBe('error'));
    const consoleText = [console.warn, console.error].flatMap((spy) => vi.mocked(spy).mock.calls.flat().map(String)).join('\n');
    expect(consoleText).toContain('Load failed for [API key]');
    expect(consoleText).not.toContain(KEY);
    expect(Object.values(localStorage).join('\n')).not.toContain(KEY);
  });

  it('hands out actions that keep their identity', async () => {
    keyring({ held: KEY });
    const { view } = mount();
    const first = view.result.current;
    await until(() => expect(view.result.current.userApiKey).toBe(KEY));
    view.rerender();
    const { saveApiKey, generateSingle, generateBatch } = view.result.current;
    expect([saveApiKey, generateSingle, generateBatch]).toEqual([first.saveApiKey, first.generateSingle, first.generateBatch]);
  });
});
