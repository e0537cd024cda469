// The Gemini models offered in the settings dialog: asked of the maker's service first, of
// Google's own model list when the service cannot answer, then filtered, ordered newest first
// and cleaned up for display.

import { GEMINI_API_BASE_URL, SERVICE_BASE_URL } from '../../appInfo';
import type { ModelEntry } from '../../types';
import { hideKey } from './secrets';

/** Models that cannot draft metadata from a picture: speech, music, robots, agents, vectors, video. */
export const EXCLUDED_MODEL_FAMILIES = [
  'tts',
  'lyria',
  'robotics',
  'deep-research',
  'computer-use',
  'embedding',
  'aqa',
  'veo',
] as const;

// The high-voltage sign in its emoji form, which some sources put around their fast models' names.
const HIGH_VOLTAGE_EMOJI = '\u26A1\uFE0F';

type RawEntry = Record<string, unknown>;

function textField(entry: RawEntry, field: string): string | undefined {
  const value = entry[field];
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function isEntry(value: unknown): value is RawEntry {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** An entry's `id`, else its `name`. */
function idOrName(entry: RawEntry): string | undefined {
  return textField(entry, 'id') ?? textField(entry, 'name');
}

const VERSION_AT_START = /^(\d+(?:\.\d+)?)/;
const ANY_VERSION = /(\d+(?:\.\d+)?)/;

/**
 * The version a model id carries: the number right after its first "gemini-" (2.5 for
 * gemini-2.5-flash, 2 for gemini-2-flash), else the first number anywhere, else 0.
 */
export function modelVersionOf(id: string): number {
  const at = id.toLowerCase().indexOf('gemini-');
  if (at >= 0) {
    const after = VERSION_AT_START.exec(id.slice(at + 'gemini-'.length));
    if (after) return Number(after[1]);
  }
  const anywhere = ANY_VERSION.exec(id);
  return anywhere ? Number(anywhere[1]) : 0;
}

const collator = new Intl.Collator();

/** Sorts the entries in place, newest version first, then by id in the locale's order. */
export function sortModels<T extends RawEntry | ModelEntry>(list: T[]): T[] {
  const keyOf = (entry: T) => (idOrName(entry as RawEntry) ?? '').toLowerCase();
  return list.sort((a, b) => {
    const keyA = keyOf(a);
    const keyB = keyOf(b);
    return modelVersionOf(keyB) - modelVersionOf(keyA) || collator.compare(keyA, keyB);
  });
}

function isExcluded(entry: RawEntry): boolean {
  const testId = (idOrName(entry) ?? '').toLowerCase();
  const testName = (textField(entry, 'display_name') ?? textField(entry, 'name') ?? '').toLowerCase();
  if (testId === 'auto' || testName.includes('auto')) return true;
  return EXCLUDED_MODEL_FAMILIES.some((family) => testId.includes(family) || testName.includes(family));
}

function withoutModelsPrefix(id: string): string {
  return id.replace('models/', '');
}

/**
 * The model entries of an answer, filtered, sorted and shaped for the settings dialog. An entry
 * that has neither an id nor a name cannot be chosen and is left out; anything that is not a
 * list gives no entries.
 */
export function normalizeModelList(list: unknown): ModelEntry[] {
  if (!Array.isArray(list)) return [];
  const kept = list.filter(isEntry).filter((entry) => idOrName(entry) !== undefined && !isExcluded(entry));
  return sortModels(kept).map((entry) => {
    const id = withoutModelsPrefix(idOrName(entry)!);
    const shown = textField(entry, 'display_name') ?? id;
    return { id, display_name: shown.replaceAll(HIGH_VOLTAGE_EMOJI, '').trim() };
  });
}

async function getJson(url: string): Promise<{ ok: boolean; status: number; body: unknown }> {
  const response = await fetch(url);
  const body: unknown = JSON.parse(await response.text());
  return { ok: response.ok, status: response.status, body };
}

function describe(error: unknown): string {
  return error instanceof Error ? `${error.name}: ${error.message}` : String(error);
}

/**
 * The models the key can use, from the maker's service, else from Google's model list. Never
 * fails: an empty list stands for every failure. The key is part of both addresses, so it is
 * kept out of everything written to the console.
 */
export async function fetchModelList(key: string): Promise<ModelEntry[]> {
  if (!key) return [];
  try {
    const answer = await getJson(`${SERVICE_BASE_URL}/api/models?user_gemini_key=${encodeURIComponent(key)}`);
    const body = answer.body;
    if (answer.ok && isEntry(body) && body.success === true && Array.isArray(body.data)) {
      return normalizeModelList(body.data);
    }
    console.warn(`The generation service gave no model list (status ${answer.status}); asking Google.`);
  } catch (error) {
    console.warn(hideKey(`The generation service gave no model list (${describe(error)}); asking Google.`, key));
  }
  try {
    const answer = await getJson(`${GEMINI_API_BASE_URL}/v1beta/models?key=${encodeURIComponent(key)}`);
    const body = answer.body;
    if (answer.ok && isEntry(body) && Array.isArray(body.models)) {
      return normalizeModelList(
        body.models.filter(isEntry).flatMap((model) => {
          const name = textField(model, 'name');
          if (name === undefined) return [];
          const id = withoutModelsPrefix(name);
          return [{ id, display_name: textField(model, 'displayName') ?? id }];
        }),
      );
    }
    console.error(`Google gave no model list (status ${answer.status}).`);
  } catch (error) {
    console.error(hideKey(`Google gave no model list (${describe(error)}).`, key));
  }
  return [];
}
