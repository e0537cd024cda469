// Local files reach the page through the host's asset scheme: the whole path, percent-encoded,
// after asset://localhost/. The host serves regular files only, for the app's own page.

const ASSET_ORIGIN = 'asset://localhost/';

/** The address of a local file, or null for an empty path or one that cannot be encoded. */
export function assetUrl(path: string): string | null {
  if (!path) return null;
  try {
    return ASSET_ORIGIN + encodeURIComponent(path);
  } catch {
    // A lone surrogate has no UTF-8 form; such a path cannot be asked for.
    return null;
  }
}
