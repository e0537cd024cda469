// Today's number of merged drafts (`DailyRequestCount`), shown in the settings dialog. A display
// only: nothing limits drafting by it. "Today" is the UTC calendar date.

import { readStoredText, STORAGE_KEYS, writeStoredText } from '../../shell/storage';

export interface DailyRequestCount {
  date: string;
  count: number;
}

/** The UTC date of `now` as YYYY-MM-DD. */
export function utcDate(now: Date): string {
  return now.toISOString().slice(0, 10);
}

/** The stored count when it was stored today (UTC), else 0; anything unreadable gives 0. */
export function readDailyCount(now: Date): number {
  const text = readStoredText(STORAGE_KEYS.rpdDaily);
  if (!text) return 0;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return 0;
  }
  if (typeof stored !== 'object' || stored === null) return 0;
  const { date, count } = stored as Partial<Record<keyof DailyRequestCount, unknown>>;
  if (date !== utcDate(now)) return 0;
  return typeof count === 'number' && Number.isFinite(count) && count > 0 ? Math.floor(count) : 0;
}

/** Stores `count` under today's date. */
export function writeDailyCount(count: number, now: Date): void {
  const record: DailyRequestCount = { date: utcDate(now), count };
  writeStoredText(STORAGE_KEYS.rpdDaily, JSON.stringify(record));
}
