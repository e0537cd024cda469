// Texts that only one view shows and that are not in the translation table. Each follows one of
// the rules below; a view asks for its text by key and never keeps a table of its own.

import { FALLBACK_LANGUAGE, type LanguageCode } from './translations';

/** An inline text that exists in all three languages: Russian for any code but `en` and `uk`. */
export function textByLanguage(
  language: string | undefined,
  texts: { readonly en: string; readonly uk: string; readonly ru: string },
): string {
  if (language === 'en') return texts.en;
  if (language === 'uk') return texts.uk;
  return texts.ru;
}

/** An inline text that exists only in Russian and English: English for every code but `ru`. */
export function textRuOrEn(
  language: string | undefined,
  texts: { readonly ru: string; readonly en: string },
): string {
  return language === 'ru' ? texts.ru : texts.en;
}

type ViewText =
  | { readonly rule: 'byLanguage'; readonly en: string; readonly uk: string; readonly ru: string }
  /** One text in every interface language: names, and texts that were only ever written once. */
  | { readonly rule: 'always'; readonly text: string };

export const VIEW_TEXTS = {
  // Navigation rail, brand button tooltip.
  expandSidebar: { rule: 'byLanguage', en: 'Expand Sidebar', uk: 'Розгорнути панель', ru: 'Развернуть панель' },
  collapseSidebar: { rule: 'byLanguage', en: 'Collapse Sidebar', uk: 'Згорнути панель', ru: 'Свернуть панель' },
  productName: { rule: 'always', text: 'Tovrin' },
  // Panel resizers.
  fileTreeResizerTip: { rule: 'always', text: 'Потяните мышью для изменения ширины дерева папок' },
  inspectorResizerTip: { rule: 'always', text: 'Потяните мышью для изменения ширины панели инспектора' },
  // Error screen.
  renderErrorHeading: { rule: 'always', text: 'Ошибка инициализации React' },
} as const satisfies Record<string, ViewText>;

export type ViewTextKey = keyof typeof VIEW_TEXTS;

/** The text `key` of a view in the interface language `language` (Russian when none is given). */
export function viewText(key: ViewTextKey, language: LanguageCode = FALLBACK_LANGUAGE): string {
  const entry: ViewText = VIEW_TEXTS[key];
  if (entry.rule === 'byLanguage') return textByLanguage(language, entry);
  return entry.text;
}
