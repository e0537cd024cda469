// Keyword list edits of the editor: adding from the input line, deleting a pill, and moving a pill
// by drag and drop within its own list. Each returns the new list, or null when nothing changes.

export type KeywordListLanguage = 'en' | 'ru';

/** The list with the field's trimmed text appended; null for an empty text or one already listed. */
export function addKeyword(list: readonly string[], typed: string): string[] | null {
  const keyword = typed.trim();
  if (keyword === '' || list.includes(keyword)) return null;
  return [...list, keyword];
}

export function removeKeyword(list: readonly string[], index: number): string[] {
  return list.filter((_, position) => position !== index);
}

/** The drag data of a pill: JSON text with `index` and `lang`, in that order. */
export function keywordDragPayload(index: number, lang: KeywordListLanguage): string {
  return JSON.stringify({ index, lang });
}

export type KeywordDrop =
  | { readonly kind: 'moved'; readonly list: string[] }
  | { readonly kind: 'ignored' }
  | { readonly kind: 'unreadable'; readonly failure: unknown };

/**
 * The result of dropping drag data `data` on the pill at `target` of the list `list` in language
 * `lang`. The dragged keyword leaves its place and is inserted at `target` of the shortened list,
 * so one dragged forward lands after the pill it was dropped on, one dragged backward before it.
 */
export function dropKeyword(list: readonly string[], lang: KeywordListLanguage, target: number, data: string): KeywordDrop {
  if (data === '') return { kind: 'ignored' };
  let payload: unknown;
  try {
    payload = JSON.parse(data);
  } catch (failure) {
    return { kind: 'unreadable', failure };
  }
  if (typeof payload !== 'object' || payload === null) return { kind: 'ignored' };
  const { index, lang: from } = payload as { index?: unknown; lang?: unknown };
  if (from !== lang || index === target) return { kind: 'ignored' };
  if (typeof index !== 'number' || !Number.isInteger(index) || index < 0 || index >= list.length) {
    return { kind: 'ignored' };
  }
  const moved = [...list];
  const [keyword] = moved.splice(index, 1);
  moved.splice(target, 0, keyword);
  return { kind: 'moved', list: moved };
}
