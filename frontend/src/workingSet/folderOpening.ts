// Opening a folder: the tree, the start-up and a rename all come through here.

import { readStoredText, STORAGE_KEYS, writeStoredText } from '../shell/storage';
import { groupAssets } from './grouping';
import { folderChosen, folderListed, type WorkingSet } from './workingSet';

export interface FolderOpenerDeps {
  /** Applies a change to the latest working set (a functional state update). */
  apply(change: (set: WorkingSet) => WorkingSet): void;
  /** Asks the native side for the folder's file records; rejects with its error text. */
  listFolder(path: string): Promise<unknown>;
}

/** The folder opened last, read under the former prefix when the current key is absent or empty. */
export function readLastFolder(): string {
  return readStoredText(STORAGE_KEYS.lastFolder) ?? '';
}

/**
 * The folder-opening operation. The open folder and the stored last folder change at once; the
 * groups follow when the listing answers. Only the answer to the latest opening is applied: an
 * earlier, slower listing must not fill the grid with the files of a folder that is no longer
 * the open one (drafts, writing and the sheet would then act on the wrong files). A failed
 * listing keeps the old groups and selection.
 */
export function createFolderOpener({ apply, listFolder }: FolderOpenerDeps): (path: string) => Promise<void> {
  let latest = 0;
  return async (path: string) => {
    if (!path) return;
    const opening = ++latest;
    apply((set) => folderChosen(set, path));
    writeStoredText(STORAGE_KEYS.lastFolder, path);
    let answer: unknown;
    try {
      answer = await listFolder(path);
    } catch (error) {
      console.error('Failed to load folder assets:', error);
      return;
    }
    if (opening !== latest) return;
    const groups = groupAssets(answer);
    apply((set) => folderListed(set, groups));
  };
}
