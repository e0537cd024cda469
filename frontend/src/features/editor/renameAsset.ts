// Renaming a group's files, then opening the folder again so that every group is rebuilt from
// what the files are now called. The reopening drops every edit that was not written.

import type { CommandCall } from '../../shell/commandCall';
import { viewText } from '../../texts';
import type { AssetGroup, ToastType } from '../../types';

export interface RenameInputs {
  readonly assets: readonly AssetGroup[];
  readonly id: string;
  readonly newBaseName: string;
  /** The folder open when the rename has finished, which may differ from the one it began in. */
  readonly currentFolder: () => string;
  readonly invoke: CommandCall;
  readonly selectFolder: (path: string) => Promise<void> | void;
  readonly showToast: (message: string, type: ToastType) => void;
}

export async function renameAsset(inputs: RenameInputs): Promise<void> {
  const { assets, id, newBaseName, invoke, selectFolder, showToast } = inputs;
  const group = assets.find((candidate) => candidate.id === id);
  if (!group || !Array.isArray(group.filePaths) || group.filePaths.length === 0) return;
  try {
    await invoke('rename_asset_files', { filePaths: group.filePaths, newBaseName });
  } catch (failure) {
    console.error('Failed to rename asset group files:', failure);
    showToast(`${viewText('renameFailedPrefix')}${String(failure)}`, 'error');
    return;
  }
  const folder = inputs.currentFolder();
  if (folder) await selectFolder(folder);
}
