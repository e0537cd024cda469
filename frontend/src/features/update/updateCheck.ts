// The update check of the Version menu: one request to the maker's service, and what its answer
// means for the root view. No check runs at start.

import { SERVICE_BASE_URL } from '../../appInfo';
import type { UpdateInfo } from '../../types';

export const UPDATE_CHECK_WARNING = 'Update check failed:';

export type UpdateCheckOutcome =
  /** Another version is offered: store the information and open the dialog. */
  | { kind: 'offer'; info: UpdateInfo }
  /** Nothing else is offered; `info`, when the answer held some, replaces the stored one. */
  | { kind: 'latest'; info?: UpdateInfo }
  /** The service could not be asked or its answer not read. */
  | { kind: 'failed'; error: unknown };

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

export function updateRequestAddress(version: string, language: string): string {
  return `${SERVICE_BASE_URL}/api/update?version=${encodeURIComponent(version)}&lang=${encodeURIComponent(language)}`;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The update information of the service's answer: its `data` when that is an object with at
 * least one field, else none. Throws when the service cannot be reached, answers with a status
 * outside 2xx, or its body is not JSON.
 */
export async function requestUpdateInfo(
  version: string,
  language: string,
  fetchUpdate: FetchLike = fetch,
): Promise<UpdateInfo | undefined> {
  const response = await fetchUpdate(updateRequestAddress(version, language), {
    headers: { Accept: 'application/json' },
  });
  if (!response.ok) throw new Error(`The update server answered with status ${response.status}`);
  const answer: unknown = JSON.parse(await response.text());
  const data = isObject(answer) ? answer.data : undefined;
  return isObject(data) && Object.keys(data).length > 0 ? (data as unknown as UpdateInfo) : undefined;
}

/** Whether `info` offers a version other than `runningVersion`; texts are compared, not versions. */
export function offersOtherVersion(info: UpdateInfo, runningVersion: string): boolean {
  return typeof info.version === 'string' && info.version !== '' && info.version !== runningVersion;
}

/** `checkUpdate`'s request and its meaning. A failure is written to the console here. */
export async function checkForUpdate(
  runningVersion: string,
  language: string,
  fetchUpdate: FetchLike = fetch,
): Promise<UpdateCheckOutcome> {
  let info: UpdateInfo | undefined;
  try {
    info = await requestUpdateInfo(runningVersion, language, fetchUpdate);
  } catch (error) {
    console.warn(UPDATE_CHECK_WARNING, error);
    return { kind: 'failed', error };
  }
  if (!info) return { kind: 'latest' };
  return offersOtherVersion(info, runningVersion) ? { kind: 'offer', info } : { kind: 'latest', info };
}
