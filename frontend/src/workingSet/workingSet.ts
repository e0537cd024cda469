// The working set of the open folder and every way it changes. Each change is a pure function
// from the current set to the next one, so the root view applies them as functional state
// updates: work that overlaps (several drafts answering at once, a click during a reload) always
// builds on the latest set and loses nothing. A change that changes nothing returns the same set.
// The lists are never changed in place: a change makes new lists.

import type { AssetGroup, SelectModifiers } from '../types';

export interface WorkingSet {
  /** The open folder exactly as the tree or the store named it; empty until one is opened. */
  readonly currentFolder: string;
  readonly assets: AssetGroup[];
  /** Each id once, in the order the groups became selected; the last one is shown in the editor. */
  readonly selectedIds: string[];
  /** The group a Shift-click ranges from; set only by plain and Ctrl/Meta clicks. */
  readonly anchor: string | null;
  /**
   * The English texts each group of the open folder took from its files when the folder was
   * listed, by group id. Writing compares against them: a group still holding exactly these has
   * nothing of the user's to write, and writing it back would only lose what the reader skips.
   */
  readonly fileTexts: ReadonlyMap<string, EnglishTexts>;
}

/** The English texts that go into a group's files. */
export interface EnglishTexts {
  readonly titleEn: string;
  readonly descEn: string;
  readonly keywordsEn: readonly string[];
}

const NO_TEXTS: EnglishTexts = Object.freeze({ titleEn: '', descEn: '', keywordsEn: Object.freeze([]) });

export const EMPTY_WORKING_SET: WorkingSet = Object.freeze({
  currentFolder: '',
  assets: [],
  selectedIds: [],
  anchor: null,
  fileTexts: new Map<string, EnglishTexts>(),
});

/** A group's English texts as they would be written: absent or odd values read as empty. */
export function englishTextsOf(group: AssetGroup): EnglishTexts {
  return {
    titleEn: typeof group.titleEn === 'string' ? group.titleEn : '',
    descEn: typeof group.descEn === 'string' ? group.descEn : '',
    keywordsEn: Array.isArray(group.keywordsEn) ? [...group.keywordsEn] : [],
  };
}

/**
 * Whether the group's English texts differ from what its files gave when the folder was listed
 * (a group the listing did not give counts as having had none). An edit typed back to the file's
 * text is no change.
 */
export function differsFromFiles(group: AssetGroup, fileTexts: ReadonlyMap<string, EnglishTexts>): boolean {
  const now = englishTextsOf(group);
  const filed = fileTexts.get(group.id) ?? NO_TEXTS;
  return (
    now.titleEn !== filed.titleEn ||
    now.descEn !== filed.descEn ||
    now.keywordsEn.length !== filed.keywordsEn.length ||
    now.keywordsEn.some((keyword, index) => keyword !== filed.keywordsEn[index])
  );
}

/** The group shown in the editor: the one selected last, if it is still among the groups. */
export function selectedAssetOf(set: WorkingSet): AssetGroup | undefined {
  const last = set.selectedIds[set.selectedIds.length - 1];
  return last === undefined ? undefined : set.assets.find((asset) => asset.id === last);
}

/** A click on the group `id`: plain, Ctrl/Meta (adds or removes one) or Shift (adds a range). */
export function selectAsset(set: WorkingSet, id: string, modifiers?: SelectModifiers): WorkingSet {
  const { ctrlKey = false, metaKey = false, shiftKey = false } = modifiers ?? {};
  if (ctrlKey || metaKey) {
    const selectedIds = set.selectedIds.includes(id)
      ? set.selectedIds.filter((selected) => selected !== id)
      : [...set.selectedIds, id];
    return { ...set, selectedIds, anchor: id };
  }
  if (shiftKey && set.anchor !== null) {
    const to = set.assets.findIndex((asset) => asset.id === id);
    const from = set.assets.findIndex((asset) => asset.id === set.anchor);
    if (to < 0 || from < 0) return set;
    const held = new Set(set.selectedIds);
    const added = set.assets
      .slice(Math.min(from, to), Math.max(from, to) + 1)
      .map((asset) => asset.id)
      .filter((rangeId) => !held.has(rangeId));
    if (added.length === 0) return set;
    return { ...set, selectedIds: [...set.selectedIds, ...added] };
  }
  return { ...set, selectedIds: [id], anchor: id };
}

/** Selects every group, or none when every group is selected already. The anchor stays. */
export function toggleSelectAll(set: WorkingSet): WorkingSet {
  if (set.selectedIds.length === set.assets.length) {
    return set.selectedIds.length === 0 ? set : { ...set, selectedIds: [] };
  }
  return { ...set, selectedIds: set.assets.map((asset) => asset.id) };
}

/**
 * Lays `patch` over the group `id` (list fields are replaced whole). Every other group stays the
 * same record, so views that compare groups by identity redraw only the changed one.
 */
export function updateAsset(set: WorkingSet, id: string, patch: Partial<AssetGroup>): WorkingSet {
  const index = set.assets.findIndex((asset) => asset.id === id);
  if (index < 0) return set;
  const assets = set.assets.slice();
  assets[index] = { ...assets[index], ...patch };
  return { ...set, assets };
}

/** The first step of opening a folder: it is the open folder before its listing arrives. */
export function folderChosen(set: WorkingSet, path: string): WorkingSet {
  return set.currentFolder === path ? set : { ...set, currentFolder: path };
}

/**
 * The groups of a freshly listed folder replace the old ones with every unwritten edit; the
 * first group is selected, and what the files hold becomes the texts writing compares against.
 * The anchor stays, even when it names a group of another folder.
 */
export function folderListed(set: WorkingSet, groups: AssetGroup[]): WorkingSet {
  return {
    ...set,
    assets: groups,
    selectedIds: groups.length > 0 ? [groups[0].id] : [],
    fileTexts: new Map(groups.map((group) => [group.id, englishTextsOf(group)])),
  };
}
