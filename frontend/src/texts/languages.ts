// The interface language of a settings record and the switch that sets it together with the
// second editing language.

import { FALLBACK_LANGUAGE, type LanguageCode } from './translations';

export type AppLanguage = 'EN_ONLY' | 'EN_RU' | 'EN_UK';

/** The interface language of a settings record: its `uiLanguage`, or Russian when it has none. */
export function interfaceLanguage(record: { readonly uiLanguage?: LanguageCode }): LanguageCode {
  return record.uiLanguage || FALLBACK_LANGUAGE;
}

/** The language list of the settings dialog, in its order; the names are the same in every language. */
export const LANGUAGE_OPTIONS: ReadonlyArray<{ readonly code: LanguageCode; readonly label: string }> = [
  { code: 'ru', label: 'Русский' },
  { code: 'en', label: 'English' },
  { code: 'uk', label: 'Українська' },
];

/** The second editing language that goes with an interface language. */
export function editingLanguageFor(code: LanguageCode): AppLanguage {
  if (code === 'en') return 'EN_ONLY';
  if (code === 'uk') return 'EN_UK';
  return 'EN_RU';
}

/**
 * The settings record after choosing interface language `code`: one new record in which the
 * interface language and the editing language change together, never one without the other.
 */
export function switchLanguage<T extends { uiLanguage?: LanguageCode; appLanguage?: AppLanguage }>(
  record: T,
  code: LanguageCode,
): T {
  return { ...record, uiLanguage: code, appLanguage: editingLanguageFor(code) };
}
