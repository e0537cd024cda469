import { installFakeHost, removeFakeHost } from '../../shell/testHost';
import { readApiKey, storeApiKey } from './apiKeyStore';

const STORED = 'AIzaSyStoredInKeyring';
const FORMER = 'AIzaSyLeftInLocalStorage';

/** A shell whose credential store holds `held` (or cannot be reached) and records every store. */
function shell({ held = '', available = true, storeFails = false }: { held?: string; available?: boolean; storeFails?: boolean }) {
  const store = { held };
  const host = installFakeHost((name, args) => {
    if (name === 'get_api_key') return Promise.resolve({ key: available ? store.held : '', available });
    if (name === 'store_api_key') {
      if (storeFails) return Promise.reject('Credential store: the collection is locked');
      if (available) store.held = args.key as string;
      return Promise.resolve({ available });
    }
    return Promise.resolve(null);
  });
  return { store, host, stores: () => host.mock.calls.filter(([name]) => name === 'store_api_key').map(([, args]) => args.key) };
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('readApiKey', () => {
  it('takes the key from the credential store and stores nothing', async () => {
    const { stores } = shell({ held: STORED });
    expect(await readApiKey()).toEqual({ key: STORED, persistent: true });
    expect(stores()).toEqual([]);
  });

  it.each([
    ['the current key', { tovrin_gemini_api_key: FORMER }],
    ['the former name', { larkspire_gemini_api_key: FORMER }],
    ['the former name under an empty current key', { tovrin_gemini_api_key: '', larkspire_gemini_api_key: FORMER }],
    ['both, the current one first', { tovrin_gemini_api_key: FORMER, larkspire_gemini_api_key: 'AIzaSyOlder' }],
  ])('moves a key left under %s into the store and removes both entries', async (_case, left: Record<string, string>) => {
    for (const [key, value] of Object.entries(left)) localStorage.setItem(key, value);
    const { store, stores } = shell({});
    expect(await readApiKey()).toEqual({ key: FORMER, persistent: true });
    expect(stores()).toEqual([FORMER]);
    expect(store.held).toBe(FORMER);
    expect(localStorage.length).toBe(0);
  });

  it('keeps the stored key and removes copies in clear when the store already holds one', async () => {
    localStorage.setItem('tovrin_gemini_api_key', FORMER);
    localStorage.setItem('larkspire_gemini_api_key', FORMER);
    localStorage.setItem('tovrin_last_folder', '/photos');
    const { stores } = shell({ held: STORED });
    expect(await readApiKey()).toEqual({ key: STORED, persistent: true });
    expect(stores()).toEqual([]);
    expect(Object.keys(localStorage)).toEqual(['tovrin_last_folder']);
  });

  it.each([
    ['no credential store is running', { available: false }],
    ['the store refuses the key', { storeFails: true }],
  ])('when %s, holds the old key for this run and keeps it where it was', async (_case, setup) => {
    localStorage.setItem('larkspire_gemini_api_key', FORMER);
    shell(setup);
    expect(await readApiKey()).toEqual({ key: FORMER, persistent: false });
    expect(localStorage.getItem('larkspire_gemini_api_key')).toBe(FORMER);
  });

  it('outside the shell uses an old key for this run only', async () => {
    localStorage.setItem('tovrin_gemini_api_key', FORMER);
    expect(await readApiKey()).toEqual({ key: FORMER, persistent: false });
    expect(localStorage.getItem('tovrin_gemini_api_key')).toBe(FORMER);
  });

  it('with nothing anywhere gives no key', async () => {
    shell({});
    expect(await readApiKey()).toEqual({ key: '', persistent: true });
  });
});

describe('storeApiKey', () => {
  it.each([
    ['a key', STORED, true],
    ['an empty key (removes the entry)', '', true],
  ])('hands %s to the store', async (_case, key, persistent) => {
    const { store, stores } = shell({ held: 'AIzaSyEarlier' });
    expect(await storeApiKey(key)).toBe(persistent);
    expect(stores()).toEqual([key]);
    expect(store.held).toBe(key);
    expect(localStorage.length).toBe(0);
  });

  it.each([
    ['no store is running', { available: false }],
    ['the store fails', { storeFails: true }],
  ])('says so when %s, without writing the key anywhere', async (_case, setup) => {
    shell(setup);
    expect(await storeApiKey(STORED)).toBe(false);
    expect(localStorage.length).toBe(0);
    expect(vi.mocked(console.warn).mock.calls.flat().map(String).join('\n')).not.toContain(STORED);
  });
});
