// The settings record and every local-storage key of the front end. Values once written by the
// application under its former name (prefix larkspire_) are still read, never written.

import type { AppLanguage, LanguageCode } from './i18n';
import type { ThemeFamily } from './theme';

export interface AppSettings {
  theme?: ThemeFamily;
  uiLanguage?: LanguageCode;
  appLanguage?: AppLanguage;
  keywordCount?: number;
  maxTitleLength?: number;
  modelPreference?: string;
  syncTitleDesc?: boolean;
  darkBg?: string;
  darkFg?: string;
  darkAccent?: string;
  lightBg?: string;
  lightFg?: string;
  lightAccent?: string;
  grayBg?: string;
  grayFg?: string;
  grayAccent?: string;
  darkPreset?: string;
  lightPreset?: string;
  grayPreset?: string;
  customDarkBg?: string;
  customDarkFg?: string;
  customDarkAccent?: string;
  customLightBg?: string;
  customLightFg?: string;
  customLightAccent?: string;
  customGrayBg?: string;
  customGrayFg?: string;
  customGrayAccent?: string;
}

/** A fresh record: no preset keys, no custom colours, no syncTitleDesc (absent reads as true). */
export const DEFAULT_SETTINGS: Readonly<AppSettings> = Object.freeze({
  theme: 'dark',
  uiLanguage: 'en',
  appLanguage: 'EN_ONLY',
  keywordCount: 30,
  maxTitleLength: 80,
  modelPreference: 'auto',
  darkBg: '#101010',
  darkFg: '#E2E8F0',
  darkAccent: '#27272A',
  lightBg: '#F8F9FA',
  lightFg: '#111827',
  lightAccent: '#E5E7EB',
  grayBg: '#2B2B2B',
  grayFg: '#E8E8E8',
  grayAccent: '#3F4346',
});

export const STORAGE_KEYS = {
  appSettings: 'tovrin_app_settings',
  fileTreeWidth: 'tovrin_filetree_width',
  inspectorWidth: 'tovrin_inspector_width',
  lastFolder: 'tovrin_last_folder',
  rpdDaily: 'tovrin_rpd_daily',
} as const;

const CURRENT_PREFIX = 'tovrin_';
const FORMER_PREFIX = 'larkspire_';

function readRaw(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Reads a tovrin_ key; when it is absent or empty, the same key under the former prefix. */
export function readStoredText(key: string): string | null {
  const current = readRaw(key);
  if (current) return current;
  if (!key.startsWith(CURRENT_PREFIX)) return current;
  const former = readRaw(FORMER_PREFIX + key.slice(CURRENT_PREFIX.length));
  return former || current;
}

export function writeStoredText(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    // A full or disabled storage must not break the page; the value is simply not kept.
    console.warn(`Could not store "${key}":`, error);
  }
}

/**
 * The stored record as it was stored: missing fields are not filled from the defaults, the
 * readers apply their own per-field fallbacks. Anything that is not a JSON object gives the
 * default record.
 */
export function loadSettings(): AppSettings {
  const text = readStoredText(STORAGE_KEYS.appSettings);
  if (text) {
    try {
      const parsed: unknown = JSON.parse(text);
      if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)) {
        return parsed as AppSettings;
      }
    } catch {
      // falls through to the default record, which the first save writes over the bad text
    }
  }
  return { ...DEFAULT_SETTINGS };
}

export function saveSettings(settings: AppSettings): void {
  writeStoredText(STORAGE_KEYS.appSettings, JSON.stringify(settings));
}
