// The two actions that carry the English metadata out of the page: the CSV sheet saved into the
// open folder (or offered as a download when the folder takes no file), and the metadata embedded
// into every file of the chosen groups. They take what they work on as arguments, so the root view
// hands them its current state and its bridge.

import type { CommandCall } from '../../shell/commandCall';
import { appMessage, type LanguageCode } from '../../texts';
import type { AssetGroup, ToastType } from '../../types';
import { differsFromFiles, type EnglishTexts } from '../../workingSet/workingSet';
import { buildCsvSheet, CSV_MEDIA_TYPE, csvFileName } from './csvSheet';

export type Invoke = CommandCall;
export type ShowToast = (message: string, type: ToastType) => void;
export type OfferDownload = (fileName: string, text: string, mediaType: string) => void;

export interface OutputInputs {
  readonly assets: readonly AssetGroup[];
  readonly selectedIds: readonly string[];
  readonly invoke: Invoke;
  readonly showToast: ShowToast;
  readonly uiLanguage: LanguageCode | undefined;
}

export interface WriteInputs extends OutputInputs {
  /** What each group's files gave when the folder was listed (the working set's `fileTexts`). */
  readonly fileTexts: ReadonlyMap<string, EnglishTexts>;
}

export interface ExportInputs extends OutputInputs {
  readonly currentFolder: string;
  readonly offerDownload?: OfferDownload;
}

/** The selected groups in the order of the group list (not in the order they were selected). */
function selectedGroups(assets: readonly AssetGroup[], selectedIds: readonly string[]): AssetGroup[] {
  const selected = new Set(selectedIds);
  return assets.filter((group) => selected.has(group.id));
}

/** Hands the text to the web view as a file download; the shell decides where it is saved. */
export function offerDownloadInPage(fileName: string, text: string, mediaType: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: mediaType }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    // The download reads the data after the click has returned; the address must outlive it.
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }
}

export async function exportCsv(inputs: ExportInputs): Promise<void> {
  const { assets, selectedIds, currentFolder, invoke, showToast, uiLanguage } = inputs;
  const offerDownload = inputs.offerDownload ?? offerDownloadInPage;
  if (assets.length === 0) {
    showToast(appMessage('noExportFiles', uiLanguage), 'warning');
    return;
  }
  const targets = selectedIds.length > 0 ? selectedGroups(assets, selectedIds) : [...assets];
  const sheet = buildCsvSheet(targets);
  if (sheet.lineCount === 0) {
    showToast(appMessage('selectGeneratedFiles', uiLanguage), 'error');
    return;
  }
  const fileName = csvFileName(targets);
  try {
    await invoke('export_csv_file', { folderPath: currentFolder, csvContent: sheet.text, fileName });
    showToast(appMessage('csvExported', uiLanguage, fileName), 'success');
    return;
  } catch (failure) {
    console.warn(failure);
  }
  try {
    offerDownload(fileName, sheet.text, CSV_MEDIA_TYPE);
  } catch (failure) {
    console.error('CSV download failed:', failure);
    showToast(appMessage('csvError', uiLanguage), 'error');
    return;
  }
  showToast(appMessage('csvCreated', uiLanguage, fileName), 'success');
}

/**
 * Groups worth writing when nothing is selected: those drafted or edited since the folder was
 * listed. A group whose English texts all came from its files stays as it is: writing them back
 * would put the title over a description the reader did not read, wipe keywords it does not
 * read (an EPS's XMP keywords) and replace the other title fields by the one it took.
 */
function changedSinceListed(group: AssetGroup, fileTexts: ReadonlyMap<string, EnglishTexts>): boolean {
  return group.status === 'completed' || differsFromFiles(group, fileTexts);
}

export async function writeMetadata(inputs: WriteInputs): Promise<void> {
  const { assets, selectedIds, fileTexts, invoke, showToast, uiLanguage } = inputs;
  const targets =
    selectedIds.length > 0
      ? selectedGroups(assets, selectedIds)
      : assets.filter((group) => changedSinceListed(group, fileTexts));
  if (targets.length === 0) {
    showToast(appMessage('selectGeneratedFiles', uiLanguage), 'error');
    return;
  }
  let written = 0;
  for (const group of targets) {
    const title = typeof group.titleEn === 'string' ? group.titleEn : '';
    const description = (typeof group.descEn === 'string' && group.descEn) || title;
    const keywords = Array.isArray(group.keywordsEn) ? group.keywordsEn : [];
    if (title === '' && keywords.length === 0) {
      console.warn(`Skipping ${group.baseName}: no title and no keywords to write`);
      continue;
    }
    try {
      await invoke('write_asset_metadata', {
        filePaths: group.filePaths,
        titleEn: title,
        descEn: description,
        keywordsEn: keywords,
      });
      written += 1;
    } catch (failure) {
      console.error(`Failed to write metadata for ${group.baseName}:`, failure);
    }
  }
  if (written > 0) showToast(appMessage('metadataEmbedded', uiLanguage, written, targets.length), 'success');
  else showToast(appMessage('metadataEmbedFailed', uiLanguage), 'error');
}

/**
 * An invoke that runs one call at a time, in the order asked: a second Write Metadata started
 * while one runs waits for each earlier write instead of rewriting the same files alongside it.
 */
export function oneCallAtATime(invoke: Invoke): Invoke {
  let tail: Promise<unknown> = Promise.resolve();
  return (name, args) => {
    const answer = tail.then(() => invoke(name, args));
    tail = answer.catch(() => undefined);
    return answer;
  };
}
