// The user's API key travels in request bodies and addresses; any text about a failed request
// that goes to the console or the shell's log passes through here first.

export const HIDDEN_KEY = '[API key]';

/** `text` with every appearance of `key`, as typed or URL-encoded, replaced by a marker. */
export function hideKey(text: string, key: string): string {
  if (!key) return text;
  let out = text.split(key).join(HIDDEN_KEY);
  const encoded = encodeURIComponent(key);
  if (encoded !== key) out = out.split(encoded).join(HIDDEN_KEY);
  return out;
}
