// The addresses the page talks to are fixed when the front end is built (Vite reads them from the
// environment, vite.config.ts), and the page's content policy lets it connect to these and
// nothing else. Kept free of Vite and of the DOM so the build and the tests share it.

export const DEFAULT_SERVICE_BASE_URL = 'http://127.0.0.1:8737';
export const DEFAULT_GEMINI_API_BASE_URL = 'https://generativelanguage.googleapis.com';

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
  // The path also stands in the content policy, where ";", "," and blanks have meanings.
  if (!/^[A-Za-z0-9._~\/%-]*$/.test(path)) throw fail('has characters in its path that a content policy cannot hold');
  return `${url.origin}${path}`;
}

/**
 * The content-policy source that admits requests under a base address: its origin, or for a
 * base with a path, that path and everything below it.
 */
export function connectSource(base: string): string {
  const url = new URL(base);
  return url.pathname === '/' || url.pathname === '' ? url.origin : `${url.origin}${url.pathname}/`;
}

/**
 * The page's content policy. Scripts, styles and fonts come from the app's own files only
 * ('self', the origin the page is served from), never inline and never from the asset scheme,
 * which serves the folder's pictures; pictures come from those two and data: addresses (the
 * thumbnail fallback, the style sheet's icons). Connections go to the generation service and
 * Google's API only. Nothing else (frames, plug-ins, workers, media, a <base>, forms) is
 * allowed.
 */
export function contentSecurityPolicy(serviceBaseUrl: string, geminiApiBaseUrl: string): string {
  const sources = [...new Set([connectSource(serviceBaseUrl), connectSource(geminiApiBaseUrl)])];
  return [
    "default-src 'none'",
    "script-src 'self'",
    "style-src 'self'",
    "font-src 'self'",
    "img-src 'self' asset: data:",
    `connect-src ${sources.join(' ')}`,
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}
