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
  /** Russian for `ru`, English for every other language (Ukrainian included). */
  | { readonly rule: 'ruOrEn'; readonly ru: string; readonly en: string }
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
  // Folder tree, the arrow of a node.
  expandNode: { rule: 'byLanguage', en: 'Expand', uk: 'Розгорнути', ru: 'Раскрыть' },
  collapseNode: { rule: 'byLanguage', en: 'Collapse', uk: 'Згорнути', ru: 'Свернуть' },
  // Asset grid: toolbar and cards.
  selectAllTip: { rule: 'byLanguage', en: 'Select All Files', uk: 'Виділити всі файли', ru: 'Выделить все файлы' },
  deselectAllTip: { rule: 'byLanguage', en: 'Deselect All', uk: 'Зняти виділення з усіх', ru: 'Снять выделение со всех' },
  cardCheckboxTip: { rule: 'byLanguage', en: 'Select / Deselect', uk: 'Вибрати / Зняти вибір', ru: 'Выбрать / Снять выбор' },
  previewAlt: { rule: 'always', text: 'asset' },
  // Welcome screen of an empty grid.
  welcomeTitle: { rule: 'ruOrEn', ru: 'Вас приветствует Tovrin!', en: 'Welcome to Tovrin!' },
  welcomeSubtitle: {
    rule: 'ruOrEn',
    ru: 'Для начала работы выберите папку с иллюстрациями или фото в левой панели',
    en: 'To get started, select a folder containing images or vector files from the left sidebar',
  },
  welcomeFeature1Badge: { rule: 'always', text: 'AI Magic' },
  welcomeFeature1Heading: { rule: 'ruOrEn', ru: 'Авто-генерация', en: 'Auto Generation' },
  welcomeFeature1Text: { rule: 'ruOrEn', ru: 'Мгновенная генерация тегов и названий для микростоков', en: 'Instant microstock keywords & titles' },
  welcomeFeature2Badge: { rule: 'always', text: 'EXIF / IPTC' },
  welcomeFeature2Heading: { rule: 'ruOrEn', ru: 'Запись в файлы', en: 'Metadata Writing' },
  welcomeFeature2Text: { rule: 'ruOrEn', ru: 'Прямое вшивание в JPG, EPS, PNG и WebP', en: 'Embed metadata directly into JPG, EPS, PNG & WebP' },
  welcomeFeature3Badge: { rule: 'always', text: 'Smart Batch' },
  welcomeFeature3Heading: { rule: 'ruOrEn', ru: 'Связка векторов', en: 'Vector Pairing' },
  welcomeFeature3Text: { rule: 'ruOrEn', ru: 'Авто-группировка превью JPG с AI/EPS', en: 'Auto-links raster previews with EPS/AI vectors' },
  welcomeFooter: { rule: 'ruOrEn', ru: 'Поддерживаемые форматы: JPG, PNG, EPS, AI, WEBP', en: 'Supported formats: JPG, PNG, EPS, AI, WEBP' },
  // Metadata editor: header.
  renameFilesTip: { rule: 'byLanguage', en: 'Rename pair files', uk: 'Перейменувати всі файли пари', ru: 'Переименовать все файлы пары' },
  saveNameTip: { rule: 'byLanguage', en: 'Save Name', uk: "Зберегти ім'я", ru: 'Сохранить имя' },
  generateCount: { rule: 'byLanguage', en: 'Generate ({count})', uk: 'Згенерувати ({count})', ru: 'Сгенерировать ({count})' },
  // Metadata editor: English fields (English in every language) and second-language fields (Russian).
  copyTitleEnTip: { rule: 'always', text: 'Copy Title EN' },
  copyTitleRuTip: { rule: 'always', text: 'Copy Title RU' },
  copyDescEnTip: { rule: 'always', text: 'Copy Desc EN' },
  copyDescRuTip: { rule: 'always', text: 'Copy Desc RU' },
  titleEnPlaceholder: { rule: 'always', text: 'Commercial title in English...' },
  titleRuPlaceholder: { rule: 'always', text: 'Заголовок на RU...' },
  descEnPlaceholder: { rule: 'always', text: 'Commercial description in English...' },
  descRuPlaceholder: { rule: 'always', text: 'Описание на RU...' },
  copyAllKeywordsEnTip: {
    rule: 'byLanguage',
    en: 'Copy all keywords (CSV)',
    uk: 'Скопіювати всі ключі через кому',
    ru: 'Скопировать все ключи через запятую',
  },
  copyAllKeywordsRuTip: { rule: 'always', text: 'Скопировать все теги RU через запятую' },
  dragKeywordEnTip: {
    rule: 'byLanguage',
    en: 'Drag to reorder keywords',
    uk: 'Перетягніть для зміни порядку тегів',
    ru: 'Перетащите для изменения порядка тегов',
  },
  dragKeywordRuTip: { rule: 'always', text: 'Перетащите для изменения порядка тегов' },
  // Metadata editor: the toast after a failed rename, followed by the command's error text.
  renameFailedPrefix: { rule: 'always', text: 'Ошибка при переименовании файлов: ' },
  // API key dialog.
  apiKeyLabel: { rule: 'always', text: 'Google Gemini API Key' },
  apiKeyPlaceholder: { rule: 'always', text: 'AIzaSy...' },
  // Drafting: toasts of the root view.
  apiKeyStoreUnavailable: {
    rule: 'byLanguage',
    en: 'No system keyring (Secret Service) is available: the API key is kept only until Tovrin closes.',
    uk: 'Системне сховище паролів (Secret Service) недоступне: API ключ зберігається лише до закриття Tovrin.',
    ru: 'Системное хранилище паролей (Secret Service) недоступно: API ключ хранится только до закрытия Tovrin.',
  },
  draftAnswerEmpty: {
    rule: 'byLanguage',
    en: 'The service sent no draft for “{name}”. Try again.',
    uk: 'Сервіс не надіслав чернетку для «{name}». Спробуйте ще раз.',
    ru: 'Сервис не прислал черновик для «{name}». Попробуйте ещё раз.',
  },
  // Settings dialog.
  themeSwitchSubtitle: { rule: 'always', text: 'Переключение между темной, серой и светлой темой' },
  languageSubtitle: { rule: 'always', text: 'Выбор языка приложения' },
  autoModelOption: { rule: 'always', text: 'Auto (Smart Dynamic Fallback)' },
  // Update dialog: the date shown when the offer names none, and the toasts of the download and
  // the restart, which are English in every interface language.
  defaultReleaseDate: { rule: 'always', text: '2026-08-01' },
  updateInstalledToast: { rule: 'always', text: 'Update installed in background! Restart Tovrin to apply.' },
  updateFailedToastPrefix: { rule: 'always', text: 'Auto-update failed: ' },
  relaunchFailedToastPrefix: { rule: 'always', text: 'Relaunch failed: ' },
} as const satisfies Record<string, ViewText>;

export type ViewTextKey = keyof typeof VIEW_TEXTS;

/** The text `key` of a view in the interface language `language` (Russian when none is given). */
export function viewText(key: ViewTextKey, language: LanguageCode = FALLBACK_LANGUAGE): string {
  const entry: ViewText = VIEW_TEXTS[key];
  if (entry.rule === 'byLanguage') return textByLanguage(language, entry);
  if (entry.rule === 'ruOrEn') return textRuOrEn(language, entry);
  return entry.text;
}

/** The draft button's text while `count` groups are selected. */
export function generateCountText(count: number, language: LanguageCode = FALLBACK_LANGUAGE): string {
  return viewText('generateCount', language).replace('{count}', String(count));
}
