// The user's Gemini API key lives in the system's credential store, reached through two
// commands of the shell. It never goes into local storage; a key that an earlier version left
// there is moved into the store once and the old entries removed (also when the store already
// holds a key, since the copy in clear is then of no use).

import { invoke } from '../../shell/bridge';
import { FORMER_API_KEY_KEYS, readStoredText, removeStoredText } from '../../shell/storage';

export interface HeldApiKey {
  /** The key to hold; empty when there is none. */
  key: string;
  /** False when the key could not be kept in the credential store and lives only in this run. */
  persistent: boolean;
}

function removeFormerEntries(): void {
  for (const entry of FORMER_API_KEY_KEYS) removeStoredText(entry);
}

/** Stores `key` (an empty key removes the entry); yields whether the credential store took it. */
export async function storeApiKey(key: string): Promise<boolean> {
  try {
    return (await invoke('store_api_key', { key })).available === true;
  } catch (error) {
    // The shell's error texts never carry the key.
    console.warn('The credential store did not take the API key:', error);
    return false;
  }
}

/**
 * The key at start: the one in the credential store, else one left in local storage by an
 * earlier version, which is then moved into the store. The old entries are removed only once
 * the store holds the key, so a run without a credential store does not lose it.
 */
export async function readApiKey(): Promise<HeldApiKey> {
  let stored = { key: '', available: false };
  try {
    stored = await invoke('get_api_key');
  } catch (error) {
    console.warn('The credential store could not be read:', error);
  }
  if (stored.key) {
    // A copy left in clear beside the stored key is never used again.
    removeFormerEntries();
    return { key: stored.key, persistent: true };
  }
  const former = readStoredText(FORMER_API_KEY_KEYS[0]);
  if (!former) return { key: '', persistent: stored.available };
  const moved = stored.available && (await storeApiKey(former));
  if (moved) removeFormerEntries();
  return { key: former, persistent: moved };
}
