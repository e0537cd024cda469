import { useCallback, useState } from 'react';
import { invoke } from '../shell/bridge';
import type { AssetGroup, SelectModifiers } from '../types';
import { createFolderOpener } from '../workingSet/folderOpening';
import * as changes from '../workingSet/workingSet';

/**
 * The root view's working set: the open folder, its groups and the selection, with the actions
 * that change them. Every action keeps its identity for the life of the view and applies its
 * change to the latest set (a functional update), so a card that was drawn long ago still
 * selects from the current anchor and list, and overlapping work loses no change.
 */
export function useWorkingSet() {
  const [workingSet, setWorkingSet] = useState<changes.WorkingSet>(changes.EMPTY_WORKING_SET);
  const [selectFolder] = useState(() =>
    createFolderOpener({
      apply: setWorkingSet,
      listFolder: (path) => invoke('get_folder_assets', { folderPath: path }),
    }),
  );
  const selectAsset = useCallback(
    (id: string, modifiers?: SelectModifiers) => setWorkingSet((set) => changes.selectAsset(set, id, modifiers)),
    [],
  );
  const toggleSelectAll = useCallback(() => setWorkingSet(changes.toggleSelectAll), []);
  const updateAsset = useCallback(
    (id: string, patch: Partial<AssetGroup>) => setWorkingSet((set) => changes.updateAsset(set, id, patch)),
    [],
  );
  // Changes of several groups at once, from their latest records (drafting).
  const updateAssets = useCallback(
    (change: (assets: AssetGroup[]) => AssetGroup[]) =>
      setWorkingSet((set) => {
        const assets = change(set.assets);
        return assets === set.assets ? set : { ...set, assets };
      }),
    [],
  );
  return { workingSet, selectFolder, selectAsset, toggleSelectAll, updateAsset, updateAssets };
}
