import { DEFAULT_SETTINGS, loadSettings, saveSettings } from './settingsStore';

beforeEach(() => localStorage.clear());

describe('loadSettings', () => {
  it.each([
    ['nothing stored', {}, DEFAULT_SETTINGS],
    ['a partial record, kept without filling from the defaults', { tovrin_app_settings: '{"theme":"light"}' }, { theme: 'light' }],
    ['only the former key', { larkspire_app_settings: '{"uiLanguage":"uk","keywordCount":12}' }, { uiLanguage: 'uk', keywordCount: 12 }],
    ['an empty current key, former key read', { tovrin_app_settings: '', larkspire_app_settings: '{"theme":"gray"}' }, { theme: 'gray' }],
    ['the current key wins over the former', { tovrin_app_settings: '{"theme":"light"}', larkspire_app_settings: '{"theme":"gray"}' }, { theme: 'light' }],
    ['text that is not JSON', { tovrin_app_settings: '{theme: light' }, DEFAULT_SETTINGS],
    ['a JSON array', { tovrin_app_settings: '["dark"]' }, DEFAULT_SETTINGS],
    ['a JSON text value', { tovrin_app_settings: '"dark"' }, DEFAULT_SETTINGS],
    ['JSON null', { tovrin_app_settings: 'null' }, DEFAULT_SETTINGS],
    ['a bad current key does not fall back to the former one', { tovrin_app_settings: 'oops', larkspire_app_settings: '{"theme":"gray"}' }, DEFAULT_SETTINGS],
  ])('%s', (_name, stored: Record<string, string>, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(loadSettings()).toEqual(expected);
  });

  it('hands out a fresh default record each time', () => {
    const first = loadSettings();
    first.theme = 'light';
    expect(loadSettings().theme).toBe('dark');
  });
});

it('the default record holds exactly the fifteen fields with a default', () => {
  expect(DEFAULT_SETTINGS).toEqual({
    theme: 'dark',
    uiLanguage: 'en',
    appLanguage: 'EN_ONLY',
    keywordCount: 30,
    maxTitleLength: 80,
    modelPreference: 'auto',
    darkBg: '#101010',
    darkFg: '#E2E8F0',
    darkAccent: '#27272A',
    lightBg: '#F8F9FA',
    lightFg: '#111827',
    lightAccent: '#E5E7EB',
    grayBg: '#2B2B2B',
    grayFg: '#E8E8E8',
    grayAccent: '#3F4346',
  });
  expect(Object.keys(DEFAULT_SETTINGS)).toHaveLength(15);
});

it('saving writes only the current key and never touches the former one', () => {
  localStorage.setItem('larkspire_app_settings', '{"theme":"gray"}');
  saveSettings({ theme: 'light', uiLanguage: 'ru' });
  expect(JSON.parse(localStorage.getItem('tovrin_app_settings')!)).toEqual({ theme: 'light', uiLanguage: 'ru' });
  expect(localStorage.getItem('larkspire_app_settings')).toBe('{"theme":"gray"}');
});
