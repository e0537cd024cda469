import {
  APP_MESSAGES,
  LANGUAGE_OPTIONS,
  TRANSLATIONS,
  appMessage,
  editingLanguageFor,
  interfaceLanguage,
  switchLanguage,
  textByLanguage,
  textRuOrEn,
  translate,
} from './texts';

describe('TRANSLATIONS', () => {
  it('holds the same 73 keys with a non-empty text in every language', () => {
    const ruKeys = Object.keys(TRANSLATIONS.ru).sort();
    expect(ruKeys).toHaveLength(73);
    for (const language of ['en', 'uk'] as const) {
      expect(Object.keys(TRANSLATIONS[language]).sort()).toEqual(ruKeys);
    }
    for (const language of ['ru', 'en', 'uk'] as const) {
      for (const key of ruKeys) {
        expect(TRANSLATIONS[language][key as keyof typeof TRANSLATIONS.ru], `${language}.${key}`).toMatch(/\S/);
      }
    }
  });

  // Texts whose letters or punctuation are easily "corrected" by accident.
  it.each([
    ['ru', 'darkTheme', 'Тёмная тема'],
    ['ru', 'preset', 'Прессет'],
    ['uk', 'preset', 'Пресет'],
    ['en', 'whatsNew', "What's new in this version:"],
    ['uk', 'whatsNew', 'Що нового в цій версії:'],
    ['en', 'syncTitleDesc', 'Sync Title & Description (Shutterstock / Adobe)'],
    ['uk', 'autoFallbackSubtext', 'При вичерпані ліміту 429 Auto-Fallback переключає на наступну модель'],
    ['uk', 'targetTagCount', 'Цільова к-сть тегів'],
    ['ru', 'maxTitleLen', 'Макс. длина заголовка'],
    ['uk', 'generationParams', 'Параметри генерації'],
    ['ru', 'generationParams', 'Выбор модели AI'],
    ['ru', 'aiModelOverride', 'Выбор модели AI'],
    ['en', 'generationParams', 'AI Model Selection'],
    ['en', 'maximize', 'Maximize / Restore'],
    ['uk', 'updateCompletedMsg', 'Оновлення завантажено! Натисніть кнопку нижче для встановлення.'],
    ['ru', 'titleRU', 'Title (RU)'],
    ['uk', 'keywordsRU', 'Keywords (RU)'],
  ] as const)('%s.%s is exactly %j', (language, key, text) => {
    expect(TRANSLATIONS[language][key]).toBe(text);
  });
});

describe('translate', () => {
  it.each([
    ['file', 'en', 'File'],
    ['view', 'uk', 'Вигляд'],
    ['view', 'ru', 'Вид'],
    ['view', 'de', 'Вид'],
    ['view', '', 'Вид'],
    ['view', undefined, 'Вид'],
    ['view', '__proto__', 'Вид'],
    ['noSuchKey', 'en', 'noSuchKey'],
    ['toString', 'en', 'toString'],
    ['constructor', undefined, 'constructor'],
  ])('translate(%j, %j) is %j', (key, language, text) => {
    expect(translate(key, language)).toBe(text);
  });

  it('falls back to the Russian text when the language has an empty one', () => {
    const table = TRANSLATIONS.uk as Record<string, string>;
    const saved = table.file;
    table.file = '';
    try {
      expect(translate('file', 'uk')).toBe('Файл');
      expect(translate('view', 'uk')).toBe('Вигляд');
    } finally {
      table.file = saved;
    }
  });
});

describe('appMessage', () => {
  it.each([
    ['metadataEmbedded', 'en', [3, 5], 'Metadata successfully embedded into 3 of 5 files!'],
    ['metadataEmbedded', 'uk', [3, 5], 'Метадані успішно вшиті в 3 з 5 файлів!'],
    ['metadataEmbedded', 'de', [0, 12], 'Метаданные успешно вшиты в 0 из 12 файлов!'],
    ['csvExported', 'en', ['sheet.csv'], 'CSV exported for Adobe Stock: sheet.csv'],
    // Values go in literally, also those that look like replacement patterns.
    ['csvCreated', 'ru', ['$&$1.csv'], 'CSV файл сформирован: $&$1.csv'],
    ['latestVersion', 'en', ['1.0.0'], 'You are using the latest version of Tovrin v1.0.0!'],
    ['latestVersion', undefined, ['1.0.0'], 'У вас установлена актуальная версия Tovrin v1.0.0!'],
    ['noExportFiles', '', [], 'Нет файлов для экспорта!'],
    ['selectExportFiles', 'uk', [], 'Виберіть файли для експорту!'],
    ['noSuchMessage', 'en', [], 'noSuchMessage'],
    ['hasOwnProperty', 'en', [], 'hasOwnProperty'],
  ] as const)('appMessage(%j, %j, ...%j) is %j', (key, language, values, text) => {
    expect(appMessage(key, language, ...values)).toBe(text);
  });

  it('writes the Ukrainian apostrophe of updateError as U+2019', () => {
    const text = appMessage('updateError', 'uk');
    expect(text).toBe('Не вдалося зв\u2019язатися з сервером оновлень.');
    expect(text).not.toContain("'");
  });

  it('has ten messages, each with its text in all three languages', () => {
    expect(Object.keys(APP_MESSAGES)).toHaveLength(10);
    for (const [key, message] of Object.entries(APP_MESSAGES)) {
      for (const text of [message.en, message.uk, message.ru]) {
        expect(text, key).toMatch(/\S/);
        for (const name of message.params) expect(text, key).toContain(`{${name}}`);
      }
    }
  });
});

describe('language switch', () => {
  it.each([
    ['en', 'EN_ONLY'],
    ['uk', 'EN_UK'],
    ['ru', 'EN_RU'],
    ['de', 'EN_RU'],
  ])('choosing %j gives editing language %j', (code, editing) => {
    expect(editingLanguageFor(code)).toBe(editing);
  });

  it('replaces the record once, with both languages changed and the other fields kept', () => {
    const record = { uiLanguage: 'en', appLanguage: 'EN_ONLY', keywordCount: 42 };
    const next = switchLanguage(record, 'uk');
    expect(next).toEqual({ uiLanguage: 'uk', appLanguage: 'EN_UK', keywordCount: 42 });
    expect(next).not.toBe(record);
    expect(record.uiLanguage).toBe('en');
  });

  it('reads a record without uiLanguage as Russian', () => {
    expect(interfaceLanguage({})).toBe('ru');
    expect(interfaceLanguage({ uiLanguage: '' })).toBe('ru');
    expect(interfaceLanguage({ uiLanguage: 'uk' })).toBe('uk');
  });

  it('offers Russian, English and Ukrainian in this order, with their own names', () => {
    expect(LANGUAGE_OPTIONS).toEqual([
      { code: 'ru', label: 'Русский' },
      { code: 'en', label: 'English' },
      { code: 'uk', label: 'Українська' },
    ]);
  });
});

describe('inline texts', () => {
  const three = { en: 'Expand', uk: 'Розгорнути', ru: 'Развернуть' };
  const two = { ru: 'Добро пожаловать', en: 'Welcome' };

  it.each([
    ['en', 'Expand', 'Welcome'],
    ['uk', 'Розгорнути', 'Welcome'],
    ['ru', 'Развернуть', 'Добро пожаловать'],
    ['de', 'Развернуть', 'Welcome'],
    [undefined, 'Развернуть', 'Welcome'],
  ])('language %j: three-way %j, two-way %j', (language, threeWay, twoWay) => {
    expect(textByLanguage(language, three)).toBe(threeWay);
    expect(textRuOrEn(language, two)).toBe(twoWay);
  });
});
