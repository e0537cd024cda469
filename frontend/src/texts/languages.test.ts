import { editingLanguageFor, interfaceLanguage, LANGUAGE_OPTIONS, switchLanguage } from './languages';
import type { LanguageCode } from './translations';

describe('language switch', () => {
  it.each([
    ['en', 'EN_ONLY'],
    ['uk', 'EN_UK'],
    ['ru', 'EN_RU'],
    ['de', 'EN_RU'],
  ])('choosing %j gives editing language %j', (code, editing) => {
    expect(editingLanguageFor(code as LanguageCode)).toBe(editing);
  });

  it('replaces the record once, with both languages changed and the other fields kept', () => {
    const record = { uiLanguage: 'en', appLanguage: 'EN_ONLY', keywordCount: 42 } as const;
    const next = switchLanguage(record, 'uk');
    expect(next).toEqual({ uiLanguage: 'uk', appLanguage: 'EN_UK', keywordCount: 42 });
    expect(next).not.toBe(record);
    expect(record.uiLanguage).toBe('en');
  });

  it('reads a record without uiLanguage as Russian', () => {
    expect(interfaceLanguage({})).toBe('ru');
    expect(interfaceLanguage({ uiLanguage: '' as LanguageCode })).toBe('ru');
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
