// The Adobe Stock upload sheet: only the English title and keywords of each group and the agency's
// category number, one line per file. The text is what `export_csv_file` writes byte for byte.

import type { AssetGroup } from '../../types';

export const CSV_HEADER = 'Filename,Title,Keywords,Category';
export const CSV_LINE_BREAK = '\r\n';
export const CSV_MEDIA_TYPE = 'text/csv;charset=utf-8;';
export const SEVERAL_TARGETS_FILE_NAME = 'adobe_stock_metadata.csv';
export const TITLE_LIMIT = 200;
export const KEYWORD_LIMIT = 49;

/** The agency's category numbers; there is no 22, and `auto` has none. */
export const ADOBE_CATEGORY_CODES: Readonly<Record<string, number>> = {
  animals: 1,
  buildings: 2,
  business: 3,
  drinks: 4,
  environment: 5,
  emotions: 6,
  food: 7,
  graphic_resources: 8,
  hobbies: 9,
  industry: 10,
  landscapes: 11,
  lifestyle: 12,
  people: 13,
  plants: 14,
  religion: 15,
  science: 16,
  social_issues: 17,
  sports: 18,
  technology: 19,
  transport: 20,
  travel: 21,
  holidays: 23,
};

/**
 * The first `limit` UTF-16 units of `text`. A cut between the two halves of a surrogate pair
 * would leave a lone half, which the UTF-8 sheet can only store as U+FFFD, so the cut then falls
 * before the pair.
 */
export function cutToUnits(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  const next = text.charCodeAt(limit);
  const splitsPair = last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff;
  return text.slice(0, splitsPair ? limit - 1 : limit);
}

/** The number written for a category: the agency's number, a number given as digits, else nothing. */
export function categoryCode(category: unknown): string {
  if (typeof category !== 'string') return '';
  if (/^[0-9]+$/.test(category)) return category;
  return Object.prototype.hasOwnProperty.call(ADOBE_CATEGORY_CODES, category)
    ? String(ADOBE_CATEGORY_CODES[category])
    : '';
}

/** The last component of a path, whichever separator it uses. */
export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

function quoted(field: string): string {
  return `"${field.split('"').join('""')}"`;
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function listOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : [];
}

/** The lines one group adds: one per distinct file name, none when it has neither title nor keywords. */
export function groupLines(group: AssetGroup): string[] {
  const title = cutToUnits(textOf(group.titleEn), TITLE_LIMIT);
  const keywords = listOf(group.keywordsEn).slice(0, KEYWORD_LIMIT);
  if (title === '' && keywords.length === 0) return [];
  const fields = [quoted(title), quoted(keywords.join(', ')), quoted(categoryCode(group.category))].join(',');
  const names = [...new Set(listOf(group.filePaths).map(fileNameOf))];
  return names.map((name) => `${quoted(name)},${fields}`);
}

export interface CsvSheet {
  readonly text: string;
  /** The number of lines after the header. */
  readonly lineCount: number;
}

export function buildCsvSheet(targets: readonly AssetGroup[]): CsvSheet {
  const lines = targets.flatMap(groupLines);
  return { text: [CSV_HEADER, ...lines].join(CSV_LINE_BREAK), lineCount: lines.length };
}

/** The sheet's file name: the one target's base name made safe for any file system, else the common name. */
export function csvFileName(targets: readonly AssetGroup[]): string {
  if (targets.length !== 1) return SEVERAL_TARGETS_FILE_NAME;
  const base = textOf(targets[0].baseName) || 'metadata';
  return `${base.replace(/[^A-Za-z0-9_-]/gu, '_')}.csv`;
}
