import { readStoredText, STORAGE_KEYS } from './storage';

beforeEach(() => localStorage.clear());

describe('readStoredText', () => {
  it.each([
    ['current key only', { tovrin_last_folder: '/a' }, '/a'],
    ['former key only', { larkspire_last_folder: '/b' }, '/b'],
    ['empty current key', { tovrin_last_folder: '', larkspire_last_folder: '/b' }, '/b'],
    ['neither key', {}, null],
  ])('%s', (_name, stored: Record<string, string>, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(readStoredText(STORAGE_KEYS.lastFolder)).toBe(expected);
  });
});
