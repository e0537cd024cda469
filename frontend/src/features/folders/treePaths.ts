// How a tree node stands to the open folder. Paths are compared in one normal form, so a node
// matches whatever the separator direction and case of the stored or typed path.

/**
 * Every "\" as "/", lower-cased, one trailing "/" removed; an absent path is the empty text.
 * The root of a Unix tree stays "/": without its slash it would read as no folder at all.
 */
export function normalTreePath(path: string | null | undefined): string {
  if (!path) return '';
  const forward = path.replace(/\\/g, '/').toLowerCase();
  return forward.endsWith('/') && forward !== '/' ? forward.slice(0, -1) : forward;
}

export type TreePlace = 'open' | 'ancestor' | 'other';

/**
 * Whether the node at `nodePath` is the open folder, lies on the way down to it, or neither.
 * A sibling whose name only begins with the same letters (photos2 beside photos) is no ancestor.
 */
export function treePlaceOf(nodePath: string, openFolder: string): TreePlace {
  const open = normalTreePath(openFolder);
  if (!open) return 'other';
  const node = normalTreePath(nodePath);
  if (open === node) return 'open';
  const inside = node.endsWith('/') ? node : `${node}/`;
  return open.startsWith(inside) ? 'ancestor' : 'other';
}
