// Interface texts shared by several views, the toast messages of the root view and the
// language switch. Every lookup falls back to Russian, the interface's original language,
// and finally to the key itself, so a missing text shows up as its key instead of a blank.

export type LanguageCode = 'ru' | 'en' | 'uk';
export type AppLanguage = 'EN_ONLY' | 'EN_RU' | 'EN_UK';

/** The language that a record without `uiLanguage` speaks. */
export const FALLBACK_LANGUAGE: LanguageCode = 'ru';

const RU_TABLE = {
  file: 'Файл',
  view: 'Вид',
  window: 'Окно',
  settings: 'Настройки...',
  apiKey: 'API Ключ AI...',
  exit: 'Выход',
  generationParams: 'Выбор модели AI',
  themes: 'Темы оформления',
  minimize: 'Свернуть',
  maximize: 'Развернуть / Восстановить',
  closeWindow: 'Закрыть окно',
  version: 'Версия',
  checkForUpdates: 'Проверить обновления...',
  telegramSupport: 'Написать в Telegram Поддержку',
  fileExplorer: 'Проводник файлов',
  loading: 'Загрузка...',
  selectAllBtn: 'Выбрать все',
  selected: 'Выбрано',
  exportCSV: 'Экспорт CSV',
  writeEXIF: 'Вшить метаданные',
  ready: 'Готово',
  analyzing: 'Анализ...',
  error: 'Ошибка',
  generateAI: 'Сгенерировать метаданные (AI)',
  categoryAI: 'Категория контекста AI',
  syncTitleDesc: 'Синхронизация Title & Description (Shutterstock / Adobe)',
  syncTitleDescDesc: 'Дублировать Заголовок в Описание, чтобы на Adobe Stock и Shutterstock отображались одинаковые названия',
  targetTagCount: 'Целевое кол-во тегов',
  maxTitleLen: 'Макс. длина заголовка',
  tagsCount: 'тегов',
  symbolsCount: 'символов',
  titleEN: 'Title (EN)',
  titleRU: 'Title (RU)',
  descriptionEN: 'Description (EN)',
  descriptionRU: 'Description (RU)',
  keywordsEN: 'Keywords (EN)',
  keywordsRU: 'Keywords (RU)',
  addTagPlaceholder: 'Добавить тег...',
  tags: 'тегов',
  selectAssetPrompt: 'Выберите файл в сетке для просмотра и редактирования метаданных',
  authTitle: 'API Ключ Google AI Studio',
  authSubtitle: 'Личный Gemini API Key. Введите ваш ключ для бесплатного использования моделей Gemini AI',
  getKeyBtn: 'Получить бесплатный API ключ в Google AI Studio',
  cancel: 'Отмена',
  saveKey: 'Сохранить ключ',
  settingsTitle: 'Настройки',
  appearance: 'Внешний вид',
  models: 'Модели AI',
  customizations: 'Язык',
  support: 'Поддержка',
  uiLanguage: 'Язык интерфейса',
  selectTheme: 'Выберите тему',
  darkTheme: 'Тёмная тема',
  lightTheme: 'Светлая тема',
  grayTheme: 'Серая тема',
  preset: 'Прессет',
  background: 'Фон',
  foreground: 'Текст',
  accent: 'Акцент',
  aiModelOverride: 'Выбор модели AI',
  availableModelsCount: 'Доступно моделей AI:',
  requestsThisSession: 'Выполнено запросов за сессию',
  autoFallbackSubtext: 'При исчерпании лимита 429 Auto-Fallback переключает на следующую модель',
  requestsCount: 'запросов',
  updateModalTitle: 'Доступно обновление Tovrin',
  whatsNew: 'Что нового в этой версии:',
  downloadingPackage: 'Загрузка пакета обновления...',
  updateCompletedMsg: 'Обновление загружено! Нажмите кнопку ниже для установки.',
  relaunchNow: 'Перезапустить Tovrin',
  later: 'Позже',
  close: 'Закрыть',
  updateNow: 'Обновить сейчас',
  installing: 'Установка...',
} as const;

export type TranslationKey = keyof typeof RU_TABLE;
export type TranslationTable = Record<TranslationKey, string>;

export const TRANSLATIONS: Record<LanguageCode, TranslationTable> = {
  ru: RU_TABLE,
  en: {
    file: 'File',
    view: 'View',
    window: 'Window',
    settings: 'Settings...',
    apiKey: 'AI API Key...',
    exit: 'Exit',
    generationParams: 'AI Model Selection',
    themes: 'Themes',
    minimize: 'Minimize',
    maximize: 'Maximize / Restore',
    closeWindow: 'Close Window',
    version: 'Version',
    checkForUpdates: 'Check for updates...',
    telegramSupport: 'Contact Telegram Support',
    fileExplorer: 'File Explorer',
    loading: 'Loading...',
    selectAllBtn: 'Select All',
    selected: 'Selected',
    exportCSV: 'Export CSV',
    writeEXIF: 'Write Metadata',
    ready: 'Ready',
    analyzing: 'Analyzing...',
    error: 'Error',
    generateAI: 'Generate Metadata (AI)',
    categoryAI: 'AI Context Category',
    syncTitleDesc: 'Sync Title & Description (Shutterstock / Adobe)',
    syncTitleDescDesc: 'Duplicate Title into Description so titles display identically on Adobe Stock and Shutterstock',
    targetTagCount: 'Target Tag Count',
    maxTitleLen: 'Max Title Length',
    tagsCount: 'tags',
    symbolsCount: 'chars',
    titleEN: 'Title (EN)',
    titleRU: 'Title (RU)',
    descriptionEN: 'Description (EN)',
    descriptionRU: 'Description (RU)',
    keywordsEN: 'Keywords (EN)',
    keywordsRU: 'Keywords (RU)',
    addTagPlaceholder: 'Add tag...',
    tags: 'tags',
    selectAssetPrompt: 'Select a file from the grid to view and edit metadata',
    authTitle: 'Google AI Studio API Key',
    authSubtitle: 'Personal Gemini API Key. Enter your key to use Gemini AI models for free',
    getKeyBtn: 'Get a free API key at Google AI Studio',
    cancel: 'Cancel',
    saveKey: 'Save Key',
    settingsTitle: 'Settings',
    appearance: 'Appearance',
    models: 'AI Models',
    customizations: 'Language',
    support: 'Support',
    uiLanguage: 'Interface Language',
    selectTheme: 'Select Theme',
    darkTheme: 'Dark Theme',
    lightTheme: 'Light Theme',
    grayTheme: 'Gray Theme',
    preset: 'Preset',
    background: 'Background',
    foreground: 'Text',
    accent: 'Accent',
    aiModelOverride: 'AI Model Preference',
    availableModelsCount: 'Available AI Models:',
    requestsThisSession: 'Requests executed this session',
    autoFallbackSubtext: 'Auto-Fallback switches to next model upon 429 rate limit',
    requestsCount: 'requests',
    updateModalTitle: 'Tovrin Update Available',
    whatsNew: "What's new in this version:",
    downloadingPackage: 'Downloading update package...',
    updateCompletedMsg: 'Update downloaded! Click below to install.',
    relaunchNow: 'Relaunch Tovrin',
    later: 'Later',
    close: 'Close',
    updateNow: 'Update Now',
    installing: 'Installing...',
  },
  uk: {
    file: 'Файл',
    view: 'Вигляд',
    window: 'Вікно',
    settings: 'Налаштування...',
    apiKey: 'API Ключ AI...',
    exit: 'Вихід',
    generationParams: 'Параметри генерації',
    themes: 'Теми оформлення',
    minimize: 'Згорнути',
    maximize: 'Розгорнути / Відновити',
    closeWindow: 'Закрити вікно',
    version: 'Версія',
    checkForUpdates: 'Перевірити оновлення...',
    telegramSupport: 'Написати в Telegram Підтримку',
    fileExplorer: 'Провідник файлів',
    loading: 'Завантаження...',
    selectAllBtn: 'Вибрати все',
    selected: 'Вибрано',
    exportCSV: 'Експорт CSV',
    writeEXIF: 'Вшити метадані',
    ready: 'Готово',
    analyzing: 'Аналіз...',
    error: 'Помилка',
    generateAI: 'Згенерувати метадані (AI)',
    categoryAI: 'Категорія контексту AI',
    syncTitleDesc: 'Синхронізація Title & Description (Shutterstock / Adobe)',
    syncTitleDescDesc: 'Дублювати Заголовок в Опис, щоб на Adobe Stock та Shutterstock відображалися однакові назви',
    targetTagCount: 'Цільова к-сть тегів',
    maxTitleLen: 'Макс. довжина заголовка',
    tagsCount: 'тегів',
    symbolsCount: 'символів',
    titleEN: 'Title (EN)',
    titleRU: 'Title (RU)',
    descriptionEN: 'Description (EN)',
    descriptionRU: 'Description (RU)',
    keywordsEN: 'Keywords (EN)',
    keywordsRU: 'Keywords (RU)',
    addTagPlaceholder: 'Додати тег...',
    tags: 'тегів',
    selectAssetPrompt: 'Виберіть файл у сітці для перегляду та редагування метаданих',
    authTitle: 'API Ключ Google AI Studio',
    authSubtitle: 'Особистий Gemini API Key. Введіть ваш ключ для безкоштовного використання моделей Gemini AI',
    getKeyBtn: 'Отримати безкоштовний API ключ в Google AI Studio',
    cancel: 'Скасувати',
    saveKey: 'Зберегти ключ',
    settingsTitle: 'Налаштування',
    appearance: 'Зовнішній вигляд',
    models: 'Моделі AI',
    customizations: 'Мова',
    support: 'Підтримка',
    uiLanguage: 'Мова інтерфейсу',
    selectTheme: 'Виберіть тему',
    darkTheme: 'Темна тема',
    lightTheme: 'Світла тема',
    grayTheme: 'Сіра тема',
    preset: 'Пресет',
    background: 'Фон',
    foreground: 'Текст',
    accent: 'Акцент',
    aiModelOverride: 'Вибір моделі AI',
    availableModelsCount: 'Доступно моделей AI:',
    requestsThisSession: 'Виконано запитів за сесію',
    autoFallbackSubtext: 'При вичерпані ліміту 429 Auto-Fallback переключає на наступну модель',
    requestsCount: 'запитів',
    updateModalTitle: 'Доступне оновлення Tovrin',
    whatsNew: 'Що нового в цій версії:',
    downloadingPackage: 'Завантаження пакета оновлень...',
    updateCompletedMsg: 'Оновлення завантажено! Натисніть кнопку нижче для встановлення.',
    relaunchNow: 'Перезапустити Tovrin',
    later: 'Пізніше',
    close: 'Закрити',
    updateNow: 'Оновити зараз',
    installing: 'Встановлення...',
  },
};

function hasText(table: object, key: string): string | undefined {
  if (!Object.prototype.hasOwnProperty.call(table, key)) return undefined;
  const text = (table as Record<string, unknown>)[key];
  return typeof text === 'string' && text !== '' ? text : undefined;
}

function tableFor(language: string): TranslationTable {
  return Object.prototype.hasOwnProperty.call(TRANSLATIONS, language)
    ? TRANSLATIONS[language as LanguageCode]
    : TRANSLATIONS.ru;
}

/** The text of `key` in `language`; Russian for an unknown language or a missing text, else the key. */
export function translate(key: string, language: string = FALLBACK_LANGUAGE): string {
  return hasText(tableFor(language), key) ?? hasText(TRANSLATIONS.ru, key) ?? key;
}

type ToastKind = 'success' | 'warning' | 'error';

interface AppMessageTexts {
  /** The toast type its callers show it with. */
  readonly type: ToastKind;
  /** Placeholder names in the order of the values handed to `appMessage`. */
  readonly params: readonly string[];
  readonly en: string;
  readonly uk: string;
  readonly ru: string;
}

export const APP_MESSAGES = {
  noExportFiles: {
    type: 'warning',
    params: [],
    en: 'No files available for export!',
    uk: 'Немає файлів для експорту!',
    ru: 'Нет файлов для экспорта!',
  },
  selectExportFiles: {
    type: 'warning',
    params: [],
    en: 'Select files to export!',
    uk: 'Виберіть файли для експорту!',
    ru: 'Выберите файлы для экспорта!',
  },
  csvExported: {
    type: 'success',
    params: ['file'],
    en: 'CSV exported for Adobe Stock: {file}',
    uk: 'CSV експортовано під Adobe Stock: {file}',
    ru: 'CSV экспортирован под Adobe Stock: {file}',
  },
  csvCreated: {
    type: 'success',
    params: ['file'],
    en: 'CSV file created: {file}',
    uk: 'CSV файл сформовано: {file}',
    ru: 'CSV файл сформирован: {file}',
  },
  csvError: {
    type: 'error',
    params: [],
    en: 'Error exporting CSV file!',
    uk: 'Помилка при експорті CSV!',
    ru: 'Ошибка при экспорте CSV!',
  },
  selectGeneratedFiles: {
    type: 'error',
    params: [],
    en: 'Select at least one file with generated metadata!',
    uk: 'Виберіть хоча б один файл із згенерованими метаданими!',
    ru: 'Выберите хотя бы один файл с сгенерированными метаданными!',
  },
  metadataEmbedded: {
    type: 'success',
    params: ['written', 'total'],
    en: 'Metadata successfully embedded into {written} of {total} files!',
    uk: 'Метадані успішно вшиті в {written} з {total} файлів!',
    ru: 'Метаданные успешно вшиты в {written} из {total} файлов!',
  },
  metadataEmbedFailed: {
    type: 'error',
    params: [],
    en: 'Failed to embed metadata! Ensure metadata has been generated.',
    uk: 'Не вдалося вшити метадані! Перевірте, що метадані згенеровані.',
    ru: 'Не удалось вшить метаданные! Проверьте, что метаданные сгенерированы.',
  },
  latestVersion: {
    type: 'success',
    params: ['version'],
    en: 'You are using the latest version of Tovrin v{version}!',
    uk: 'У вас встановлена актуальна версія Tovrin v{version}!',
    ru: 'У вас установлена актуальная версия Tovrin v{version}!',
  },
  updateError: {
    type: 'error',
    params: [],
    en: 'Failed to connect to update server.',
    uk: 'Не вдалося зв\u2019язатися з сервером оновлень.',
    ru: 'Не удалось связаться с сервером обновлений.',
  },
} as const satisfies Record<string, AppMessageTexts>;

export type AppMessageKey = keyof typeof APP_MESSAGES;

/**
 * The root view's toast text for `key` in the interface language `uiLanguage` (Russian when
 * it is absent or none of the three). The values fill the message's placeholders in order:
 * {file}; or {written} and {total}; or {version}. An unknown key comes back unchanged.
 */
export function appMessage(
  key: string,
  uiLanguage: string | undefined,
  ...values: ReadonlyArray<string | number>
): string {
  if (!Object.prototype.hasOwnProperty.call(APP_MESSAGES, key)) return key;
  const message: AppMessageTexts = APP_MESSAGES[key as AppMessageKey];
  const language = interfaceLanguage({ uiLanguage });
  let text = language === 'en' ? message.en : language === 'uk' ? message.uk : message.ru;
  message.params.forEach((name, index) => {
    text = text.split(`{${name}}`).join(String(values[index]));
  });
  return text;
}

/** The interface language of a settings record: its `uiLanguage`, or Russian when it has none. */
export function interfaceLanguage(record: { readonly uiLanguage?: string }): string {
  return record.uiLanguage || FALLBACK_LANGUAGE;
}

/** The language list of the settings dialog, in its order; the names are the same in every language. */
export const LANGUAGE_OPTIONS: ReadonlyArray<{ readonly code: LanguageCode; readonly label: string }> = [
  { code: 'ru', label: 'Русский' },
  { code: 'en', label: 'English' },
  { code: 'uk', label: 'Українська' },
];

/** The second editing language that goes with an interface language. */
export function editingLanguageFor(code: string): AppLanguage {
  if (code === 'en') return 'EN_ONLY';
  if (code === 'uk') return 'EN_UK';
  return 'EN_RU';
}

/**
 * The settings record after choosing interface language `code`: one new record in which the
 * interface language and the editing language change together, never one without the other.
 */
export function switchLanguage<T extends { uiLanguage?: string; appLanguage?: string }>(
  record: T,
  code: string,
): T {
  return { ...record, uiLanguage: code, appLanguage: editingLanguageFor(code) };
}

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
