// The toast messages of the root view, each in the three interface languages.

import type { ToastType } from '../types';
import { interfaceLanguage } from './languages';
import type { LanguageCode } from './translations';

interface AppMessageTexts {
  /** The toast type its callers show it with. */
  readonly type: ToastType;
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

type ValuesFor<Params extends readonly string[]> = { readonly [I in keyof Params]: string | number };

/** One value per placeholder of the message, in the order of its `params`. */
export type AppMessageValues<K extends AppMessageKey> = ValuesFor<(typeof APP_MESSAGES)[K]['params']>;

/**
 * The root view's toast text for `key` in the interface language `uiLanguage` (Russian when
 * it is absent or none of the three). The values fill the message's placeholders in order:
 * {file}; or {written} and {total}; or {version}. An unknown key comes back unchanged.
 */
export function appMessage<K extends AppMessageKey>(
  key: K,
  uiLanguage: LanguageCode | undefined,
  ...values: AppMessageValues<K>
): string {
  if (!Object.prototype.hasOwnProperty.call(APP_MESSAGES, key)) return key;
  const message: AppMessageTexts = APP_MESSAGES[key];
  const language = interfaceLanguage({ uiLanguage });
  let text = language === 'en' ? message.en : language === 'uk' ? message.uk : message.ru;
  message.params.forEach((name, index) => {
    text = text.split(`{${name}}`).join(String((values as ReadonlyArray<string | number>)[index]));
  });
  return text;
}
