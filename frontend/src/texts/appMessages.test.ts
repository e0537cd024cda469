import { APP_MESSAGES, appMessage } from './appMessages';

// Keys, language codes and values outside the types stand for what a stored settings record or
// an older caller may still hand over.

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
    const anyMessage = appMessage as (key: string, language: string | undefined, ...values: ReadonlyArray<string | number>) => string;
    expect(anyMessage(key, language, ...values)).toBe(text);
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
