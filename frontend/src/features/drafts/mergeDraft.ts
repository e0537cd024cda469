// How a draft from the service is laid over an asset group. A draft may lack any field; what it
// lacks keeps the group's own value, except the descriptions, which follow the titles while
// title and description are kept in sync.

import type { AssetGroup } from '../../types';
import type { MetadataDraft } from './draftRequest';

export const SYNCED_DESCRIPTION_SUFFIX = ' for design.';

export type DraftPatch = Pick<
  AssetGroup,
  'titleEn' | 'titleRu' | 'descEn' | 'descRu' | 'keywordsEn' | 'keywordsRu' | 'category' | 'status'
>;

/** A non-empty text, else undefined: an empty text counts as absent. */
function text(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

/** The texts of a list (an empty list included), else undefined. */
function list(value: unknown): string[] | undefined {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : undefined;
}

/** Whether `value` is a draft the group can take: an object, not a list or a text. */
export function isDraft(value: unknown): value is MetadataDraft {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The fields a draft gives `old`, the group as it is at the moment of the merge; `sync` is
 * whether descriptions follow titles. The second-language fields take the `_ru` fields of the
 * draft whatever the second language is.
 */
export function mergeDraft(old: AssetGroup, draft: MetadataDraft, sync: boolean): DraftPatch {
  const titleEn = text(draft.title_en) ?? text(draft.title) ?? text(old.titleEn) ?? '';
  const titleRu = text(draft.title_ru) ?? text(old.titleRu) ?? '';
  const syncedDescEn = titleEn === '' ? '' : titleEn + SYNCED_DESCRIPTION_SUFFIX;
  return {
    titleEn,
    titleRu,
    descEn: text(draft.description_en) ?? (sync ? syncedDescEn : text(old.descEn) ?? ''),
    descRu: text(draft.description_ru) ?? (sync ? text(titleRu) : undefined) ?? text(old.descRu) ?? '',
    keywordsEn: list(draft.keywords_en) ?? list(draft.keywords) ?? list(old.keywordsEn) ?? [],
    keywordsRu: list(draft.keywords_ru) ?? list(old.keywordsRu) ?? [],
    category: text(draft.category) ?? text(old.category) ?? 'auto',
    status: 'completed',
  };
}
