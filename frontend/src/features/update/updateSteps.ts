// The steps of the update dialog that are not drawing: what the dialog shows of an offer, the
// simulated progress, and the two native commands.

import { SERVICE_BASE_URL } from '../../appInfo';
import { invoke } from '../../shell/bridge';
import { viewText } from '../../texts';
import type { UpdateInfo } from '../../types';

export const DOWNLOAD_ERROR_LOG = 'Failed auto update download:';
export const RELAUNCH_ERROR_LOG = 'Failed to relaunch:';

/** The service's own installer file, for an offer that names none. */
export function defaultInstallerAddress(): string {
  return `${SERVICE_BASE_URL}/Tovrin_Setup.exe`;
}

export function installerAddress(info: UpdateInfo): string {
  return typeof info.download_url === 'string' && info.download_url !== '' ? info.download_url : defaultInstallerAddress();
}

export function releaseDateOf(info: UpdateInfo): string {
  return typeof info.release_date === 'string' && info.release_date !== '' ? info.release_date : viewText('defaultReleaseDate');
}

/** The notes as the dialog lists them: one item per entry of a list (with a check icon), else one item holding the text. */
export function noteItems(info: UpdateInfo): { text: string; checked: boolean }[] {
  const { notes } = info;
  if (Array.isArray(notes)) return notes.map((note) => ({ text: String(note), checked: true }));
  return [{ text: notes === undefined || notes === null ? '' : String(notes), checked: false }];
}

export const PROGRESS_START = 15;
export const PROGRESS_CEILING = 90;
export const PROGRESS_TICK_MS = 250;

/** One tick of the simulated progress: 5 to 19 more for `random` in [0, 1), never past 90. */
export function nextProgress(value: number, random: number): number {
  return Math.min(PROGRESS_CEILING, value + Math.floor(random * 15) + 5);
}

// Two downloads at once would write the same installer file. The dialog allows one at a time,
// but a download goes on after its dialog has closed, and a dialog opened again starts from
// ready: a new download then waits until the earlier one has answered.
let lastDownloadDone: Promise<void> | null = null;

/** Has the installer at `installerUrl` downloaded and checked; rejects with the command's error text. */
export function downloadUpdate(installerUrl: string): Promise<null> {
  const start = () => invoke('download_and_run_update', { installerUrl });
  const download = lastDownloadDone ? lastDownloadDone.then(start) : start();
  const done = download.then(
    () => undefined,
    () => undefined,
  );
  lastDownloadDone = done;
  void done.then(() => {
    if (lastDownloadDone === done) lastDownloadDone = null;
  });
  return download;
}

/** Runs the installer and restarts; answers only when it fails, since the program ends. */
export function relaunchApp(): Promise<never> {
  return invoke('relaunch_app');
}

/** The text of a command's rejection as a toast shows it. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
