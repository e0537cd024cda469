import type { LanguageCode } from './translations';
import { textByLanguage, textRuOrEn, VIEW_TEXTS, viewText } from './viewTexts';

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
  ])('%s in %j is %j', (key, language, text) => {
    expect(viewText(key as keyof typeof VIEW_TEXTS, language)).toBe(text);
  });

  // Written once in Russian, they stay Russian in every interface language.
  it.each([
    ['fileTreeResizerTip', 'Потяните мышью для изменения ширины дерева папок'],
    ['inspectorResizerTip', 'Потяните мышью для изменения ширины панели инспектора'],
    ['renderErrorHeading', 'Ошибка инициализации React'],
  ] as const)('%s is %j in every language', (key, text) => {
    for (const language of ['en', 'uk', 'ru', undefined] as const) expect(viewText(key, language)).toBe(text);
  });

  it('gives a three-way text for a stored code that is none of the three as Russian', () => {
    expect(viewText('expandSidebar', 'de' as LanguageCode)).toBe('Развернуть панель');
  });
});
