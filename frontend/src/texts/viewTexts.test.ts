import type { LanguageCode } from './translations';
import { generateCountText, textByLanguage, textRuOrEn, VIEW_TEXTS, viewText } from './viewTexts';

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

describe('viewText', () => {
  it.each<[string, LanguageCode | undefined, string]>([
    ['expandSidebar', 'en', 'Expand Sidebar'],
    ['expandSidebar', 'uk', 'Розгорнути панель'],
    ['expandSidebar', 'ru', 'Развернуть панель'],
    ['expandSidebar', undefined, 'Развернуть панель'],
    ['collapseSidebar', 'en', 'Collapse Sidebar'],
    ['collapseSidebar', 'uk', 'Згорнути панель'],
    ['collapseSidebar', 'ru', 'Свернуть панель'],
    ['productName', 'ru', 'Tovrin'],
    ['renameFilesTip', 'en', 'Rename pair files'],
    ['renameFilesTip', 'uk', 'Перейменувати всі файли пари'],
    ['renameFilesTip', 'ru', 'Переименовать все файлы пары'],
    ['saveNameTip', 'uk', "Зберегти ім'я"],
    ['copyAllKeywordsEnTip', 'en', 'Copy all keywords (CSV)'],
    ['copyAllKeywordsEnTip', 'uk', 'Скопіювати всі ключі через кому'],
    ['dragKeywordEnTip', undefined, 'Перетащите для изменения порядка тегов'],
    ['dragKeywordEnTip', 'uk', 'Перетягніть для зміни порядку тегів'],
  ])('%s in %j is %j', (key, language, text) => {
    expect(viewText(key as keyof typeof VIEW_TEXTS, language)).toBe(text);
  });

  // Written once in Russian, they stay Russian in every interface language.
  it.each([
    ['fileTreeResizerTip', 'Потяните мышью для изменения ширины дерева папок'],
    ['inspectorResizerTip', 'Потяните мышью для изменения ширины панели инспектора'],
    ['renderErrorHeading', 'Ошибка инициализации React'],
    ['titleEnPlaceholder', 'Commercial title in English...'],
    ['copyTitleEnTip', 'Copy Title EN'],
    ['titleRuPlaceholder', 'Заголовок на RU...'],
    ['copyAllKeywordsRuTip', 'Скопировать все теги RU через запятую'],
    ['renameFailedPrefix', 'Ошибка при переименовании файлов: '],
  ] as const)('%s is %j in every language', (key, text) => {
    for (const language of ['en', 'uk', 'ru', undefined] as const) expect(viewText(key, language)).toBe(text);
  });

  it('gives a three-way text for a stored code that is none of the three as Russian', () => {
    expect(viewText('expandSidebar', 'de' as LanguageCode)).toBe('Развернуть панель');
  });
});

describe('texts of the folder tree and the asset grid', () => {
  it.each<[keyof typeof VIEW_TEXTS, LanguageCode | undefined, string]>([
    ['expandNode', 'en', 'Expand'],
    ['expandNode', 'uk', 'Розгорнути'],
    ['expandNode', 'ru', 'Раскрыть'],
    ['collapseNode', undefined, 'Свернуть'],
    ['deselectAllTip', 'uk', 'Зняти виділення з усіх'],
    ['cardCheckboxTip', 'en', 'Select / Deselect'],
    // The welcome screen speaks Russian only to Russian users, English to everyone else.
    ['welcomeTitle', 'ru', 'Вас приветствует Tovrin!'],
    ['welcomeTitle', 'uk', 'Welcome to Tovrin!'],
    ['welcomeTitle', 'de' as LanguageCode, 'Welcome to Tovrin!'],
    ['welcomeFooter', undefined, 'Поддерживаемые форматы: JPG, PNG, EPS, AI, WEBP'],
    ['welcomeFeature2Badge', 'ru', 'EXIF / IPTC'],
    ['previewAlt', 'uk', 'asset'],
  ])('%s in %j is %j', (key, language, text) => {
    expect(viewText(key, language)).toBe(text);
  });

  it('every text of every rule is filled in', () => {
    for (const entry of Object.values(VIEW_TEXTS)) {
      const texts = Object.entries(entry).filter(([name]) => name !== 'rule').map(([, text]) => text);
      expect(texts.length).toBeGreaterThan(0);
      texts.forEach((text) => expect(text.trim()).not.toBe(''));
    }
  });
});

describe('generateCountText', () => {
  it.each<[number, LanguageCode | undefined, string]>([
    [3, 'en', 'Generate (3)'],
    [2, 'uk', 'Згенерувати (2)'],
    [12, 'ru', 'Сгенерировать (12)'],
    [2, undefined, 'Сгенерировать (2)'],
  ])('%i groups in %j', (count, language, text) => {
    expect(generateCountText(count, language)).toBe(text);
  });
});
