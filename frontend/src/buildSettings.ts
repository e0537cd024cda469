// The address of the maker's service is fixed when the front end is built (Vite reads it from the
// environment, vite.config.ts). Kept free of Vite and of the DOM so the build and the tests share it.

export const DEFAULT_SERVICE_BASE_URL = 'http://127.0.0.1:8737';

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

/**
 * A base address as the page uses it: https (plain http only on this machine's loopback), no
 * user name, query or fragment, and no trailing "/" so that "/api/..." can be appended.
 * Throws with a message naming `setting` when the text is no such address.
 */
export function baseAddress(setting: string, text: string): string {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw new Error(`${setting} "${text}" is not an absolute web address`);
  }
  const fail = (why: string) => new Error(`${setting} "${text}" ${why}`);
  if (url.protocol !== 'https:' && url.protocol !== 'http:') throw fail('must be an https address');
  if (url.protocol === 'http:' && !LOOPBACK_HOSTS.has(url.hostname)) {
    throw fail('must be https unless it names this machine (127.0.0.1, localhost, [::1])');
  }
  if (url.username || url.password) throw fail('must not carry a user name or password');
  if (url.search || url.hash || text.includes('?') || text.includes('#')) throw fail('must not carry a query or fragment');
  const path = url.pathname.replace(/\/+$/, '');
  return `${url.origin}${path}`;
}
