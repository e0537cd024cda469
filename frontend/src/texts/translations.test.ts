import { translate, TRANSLATIONS, type LanguageCode, type TranslationKey } from './translations';

// Keys and language codes outside the types stand for what a stored settings record or an
// older caller may still hand over.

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
    expect(translate(key as TranslationKey, language as LanguageCode | undefined)).toBe(text);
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
