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
}

export const EMPTY_WORKING_SET: WorkingSet = Object.freeze({
  currentFolder: '',
  assets: [],
  selectedIds: [],
  anchor: null,
});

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
 * first group is selected. The anchor stays, even when it names a group of another folder.
 */
export function folderListed(set: WorkingSet, groups: AssetGroup[]): WorkingSet {
  return { ...set, assets: groups, selectedIds: groups.length > 0 ? [groups[0].id] : [] };
}
