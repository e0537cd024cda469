// The one module through which every view gets its texts and the interface language.

export { APP_MESSAGES, appMessage, type AppMessageKey, type AppMessageValues } from './appMessages';
export {
  editingLanguageFor,
  interfaceLanguage,
  LANGUAGE_OPTIONS,
  switchLanguage,
  type AppLanguage,
} from './languages';
export {
  FALLBACK_LANGUAGE,
  translate,
  TRANSLATIONS,
  type LanguageCode,
  type TranslationKey,
  type TranslationTable,
} from './translations';
export { generateCountText, textByLanguage, textRuOrEn, VIEW_TEXTS, viewText, type ViewTextKey } from './viewTexts';
