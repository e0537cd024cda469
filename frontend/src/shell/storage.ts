// Every local-storage key of the front end and the two ways to use them. The storage belongs to
// the web view's profile, which the native host keeps per user. Values once written by the
// application under its former name (prefix larkspire_) are still read, never written.

export const STORAGE_KEYS = {
  appSettings: 'tovrin_app_settings',
  fileTreeWidth: 'tovrin_filetree_width',
  inspectorWidth: 'tovrin_inspector_width',
  lastFolder: 'tovrin_last_folder',
  rpdDaily: 'tovrin_rpd_daily',
} as const;

const CURRENT_PREFIX = 'tovrin_';
const FORMER_PREFIX = 'larkspire_';

function readRaw(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Reads a tovrin_ key; when it is absent or empty, the same key under the former prefix. */
export function readStoredText(key: string): string | null {
  const current = readRaw(key);
  if (current) return current;
  if (!key.startsWith(CURRENT_PREFIX)) return current;
  const former = readRaw(FORMER_PREFIX + key.slice(CURRENT_PREFIX.length));
  return former || current;
}

export function writeStoredText(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    // A full or disabled storage must not break the page; the value is simply not kept.
    console.warn(`Could not store "${key}":`, error);
  }
}

/**
 * Where earlier versions kept the user's API key in clear. It now lives in the system's
 * credential store; these entries are only read once, to move the key, and then removed.
 */
export const FORMER_API_KEY_KEYS = ['tovrin_gemini_api_key', 'larkspire_gemini_api_key'] as const;

export function removeStoredText(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch (error) {
    console.warn(`Could not remove "${key}":`, error);
  }
}
