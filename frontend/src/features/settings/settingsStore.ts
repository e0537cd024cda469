// The settings record as it is kept in local storage: loaded once at start, saved whole.

import { readStoredText, STORAGE_KEYS, writeStoredText } from '../../shell/storage';
import type { AppSettings } from '../../types';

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
