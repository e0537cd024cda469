import type { AppSettings } from '../../types';
import {
  changeColor,
  changeLanguage,
  changePreset,
  changeThemeFamily,
  workingColorsOf,
  type SettingsChangeContext,
} from './settingsChanges';
import { DEFAULT_SETTINGS } from './settingsStore';

/**
 * The dialog as the root view drives it: each replacement of the record becomes the dialog's
 * new record and resets its working colours, as the component does when it is drawn again.
 */
function dialog(initial: AppSettings) {
  const s = {
    settings: initial,
    working: workingColorsOf(initial),
    steps: [] as string[],
    applied: [] as string[][],
    updates: 0,
  };
  const context = (): SettingsChangeContext => ({
    settings: s.settings,
    working: s.working,
    setWorking: (next) => {
      s.steps.push('working');
      s.working = next;
    },
    onUpdateSettings: (next) => {
      s.steps.push('update');
      s.updates += 1;
      s.settings = next;
      s.working = workingColorsOf(next);
    },
    applyThemeColors: (bg, fg, accent) => {
      s.steps.push('apply');
      s.applied.push([bg, fg, accent]);
    },
  });
  return {
    s,
    family: (family: 'dark' | 'gray' | 'light') => changeThemeFamily(context(), family),
    preset: (family: 'dark' | 'gray' | 'light', key: string) => changePreset(context(), family, key),
    color: (field: Parameters<typeof changeColor>[1], value: string) => changeColor(context(), field, value),
  };
}

const fresh = () => ({ ...DEFAULT_SETTINGS });

describe('workingColorsOf', () => {
  it('takes each colour field, or the family default when it is absent or empty', () => {
    expect(workingColorsOf({ darkBg: '#123456', grayFg: '', lightAccent: 'zz' })).toEqual({
      darkBg: '#123456', darkFg: '#E2E8F0', darkAccent: '#27272A',
      grayBg: '#2B2B2B', grayFg: '#E8E8E8', grayAccent: '#3F4346',
      lightBg: '#F8F9FA', lightFg: '#111827', lightAccent: 'zz',
    });
  });
});

describe('changeThemeFamily', () => {
  it('stores the family, then applies its working colours', () => {
    const d = dialog({ ...fresh(), grayBg: '#333333' });
    d.family('gray');
    expect(d.s.settings).toEqual({ ...fresh(), grayBg: '#333333', theme: 'gray' });
    expect(d.s.steps).toEqual(['update', 'apply']);
    expect(d.s.applied).toEqual([['#333333', '#E8E8E8', '#3F4346']]);
  });
});

describe('changePreset', () => {
  it('the gray preset Nord while dark is active makes gray active in the Nord colours', () => {
    const d = dialog(fresh());
    d.preset('gray', 'nord');
    expect(d.s.settings).toMatchObject({ theme: 'gray', grayBg: '#2E3440', grayFg: '#D8DEE9', grayAccent: '#88C0D0', grayPreset: 'nord' });
    expect(d.s.steps).toEqual(['working', 'update', 'apply']);
    expect(d.s.applied).toEqual([['#2E3440', '#D8DEE9', '#88C0D0']]);
  });

  it('Custom without remembered colours keeps the current ones, applied before the record is handed on', () => {
    const d = dialog({ ...fresh(), lightBg: '#FAFAFA' });
    d.preset('light', 'custom');
    expect(d.s.settings).toMatchObject({ theme: 'light', lightBg: '#FAFAFA', lightFg: '#111827', lightAccent: '#E5E7EB', lightPreset: 'custom' });
    expect(d.s.steps).toEqual(['working', 'apply', 'update']);
    expect(d.s.applied).toEqual([['#FAFAFA', '#111827', '#E5E7EB']]);
  });

  it('Custom brings back each remembered colour, the others from the working colours', () => {
    const d = dialog({ ...fresh(), darkPreset: 'dracula', darkBg: '#282A36', customDarkBg: '#abcdef', customDarkFg: '' });
    d.preset('dark', 'custom');
    expect(d.s.settings).toMatchObject({ darkBg: '#abcdef', darkFg: '#E2E8F0', darkAccent: '#27272A', darkPreset: 'custom', customDarkBg: '#abcdef' });
  });

  it.each([
    ['a key the family does not have', 'dark', 'nord'],
    ['an inherited name', 'gray', 'constructor'],
    ['an empty key', 'light', ''],
  ] as const)('%s changes nothing at all, not even the family', (_case, family, key) => {
    const before = fresh();
    const d = dialog(before);
    d.preset(family, key);
    expect(d.s.steps).toEqual([]);
    expect(d.s.settings).toBe(before);
  });

  it('an edited colour survives a preset choice and comes back with Custom', () => {
    const d = dialog(fresh());
    d.color('darkBg', '#0a0b0c');
    d.preset('dark', 'monokai');
    expect(d.s.settings).toMatchObject({ darkBg: '#272822', darkPreset: 'monokai', customDarkBg: '#0a0b0c' });
    d.preset('dark', 'custom');
    expect(d.s.settings).toMatchObject({ darkBg: '#0a0b0c', darkFg: '#E2E8F0', darkAccent: '#27272A', darkPreset: 'custom' });
  });
});

describe('changeColor', () => {
  it('an edit after a preset keeps the older remembered colour and fills only the absent ones', () => {
    const d = dialog({ ...fresh(), customDarkBg: '#111111' });
    d.preset('dark', 'dracula');
    d.color('darkFg', '#eeeeee');
    expect(d.s.settings).toMatchObject({
      darkBg: '#282A36', darkFg: '#eeeeee', darkAccent: '#BD93F9', darkPreset: 'custom',
      customDarkBg: '#111111', customDarkFg: '#eeeeee', customDarkAccent: '#BD93F9',
    });
    expect(d.s.applied.at(-1)).toEqual(['#282A36', '#eeeeee', '#BD93F9']);
  });

  it('an edit of a family that is not active is stored and leaves the screen as it is', () => {
    const d = dialog({ ...fresh(), theme: 'gray' });
    d.color('darkBg', '#202020');
    expect(d.s.settings).toMatchObject({ theme: 'gray', darkBg: '#202020', customDarkBg: '#202020', darkPreset: 'custom' });
    expect(d.s.steps).toEqual(['working', 'update', 'apply']);
    expect(d.s.applied).toEqual([['#2B2B2B', '#E8E8E8', '#3F4346']]);
  });

  it('stores the value exactly as the control gave it', () => {
    const d = dialog(fresh());
    d.color('lightAccent', '#AbC');
    expect(d.s.settings).toMatchObject({ lightAccent: '#AbC', customLightAccent: '#AbC' });
  });

  it('a cleared text box stores an empty colour; the old colour is remembered and the default shown', () => {
    const d = dialog({ ...fresh(), darkBg: '#050505' });
    d.color('darkBg', '');
    expect(d.s.settings).toMatchObject({ darkBg: '', customDarkBg: '#050505', darkPreset: 'custom' });
    expect(d.s.working.darkBg).toBe('#101010');
    // The active family's colours with the empty value in place; the root view then applies the default.
    expect(d.s.applied).toEqual([['', '#E2E8F0', '#27272A']]);
  });

  it('never changes the active family', () => {
    const d = dialog({ ...fresh(), theme: 'light' });
    d.color('grayAccent', '#00ff00');
    expect(d.s.settings.theme).toBe('light');
  });
});

describe('changeLanguage', () => {
  it.each([
    ['en', 'EN_ONLY'],
    ['uk', 'EN_UK'],
    ['ru', 'EN_RU'],
  ] as const)('%s stores uiLanguage %s with appLanguage %s in one replacement', (code, appLanguage) => {
    const onUpdateSettings = vi.fn();
    const settings = fresh();
    changeLanguage({ settings, onUpdateSettings }, code);
    expect(onUpdateSettings.mock.calls).toEqual([[{ ...settings, uiLanguage: code, appLanguage }]]);
  });
});
