import {
  THEME_PRESETS,
  activeThemeColors,
  applyThemeAttribute,
  deriveThemeProperties,
  findThemePreset,
  hexToRgb,
  isLightBackground,
  mixColors,
  rgbToHex,
  shiftColor,
  themeFamilyOf,
  type ThemeSettings,
} from './themes';
import type { ThemeFamily } from '../../types';

function derived(bg: string, fg: string, accent: string): Record<string, string> {
  return Object.fromEntries(deriveThemeProperties(bg, fg, accent));
}

describe('deriveThemeProperties', () => {
  it('derives the default dark colours by the dark rules, in the style sheet order', () => {
    expect(deriveThemeProperties('#101010', '#E2E8F0', '#27272A')).toEqual([
      ['--bg-main', '#101010'],
      ['--bg-sidebar', '#161616'],
      ['--bg-card', '#1c1c1c'],
      ['--bg-input', '#141414'],
      ['--border-color', '#262626'],
      ['--text-primary', '#E2E8F0'],
      ['--text-secondary', '#8e9296'],
      ['--accent-color', '#27272A'],
      ['--accent-hover', '#404043'],
      ['--accent-text', '#ffffff'],
      ['--primary-btn-bg', '#27272A'],
      ['--primary-btn-hover', '#404043'],
      ['--primary-btn-text', '#ffffff'],
      ['--primary-btn-border', '#3b3b3e'],
      ['--tag-bg', '#262626'],
      ['--tag-text', '#E2E8F0'],
      ['--tag-hover', '#2e2e2e'],
      ['--selection-bg', '#222222'],
      ['--selection-border', '#2e2e2e'],
    ]);
  });

  it('derives the default light colours by the light rules', () => {
    expect(deriveThemeProperties('#F8F9FA', '#111827', '#E5E7EB')).toEqual([
      ['--bg-main', '#F8F9FA'],
      ['--bg-sidebar', '#f0f1f2'],
      ['--bg-card', '#ffffff'],
      ['--bg-input', '#ffffff'],
      ['--border-color', '#dfe0e1'],
      ['--text-primary', '#111827'],
      ['--text-secondary', '#6d727b'],
      ['--accent-color', '#E5E7EB'],
      ['--accent-hover', '#d1d3d7'],
      ['--accent-text', '#F8F9FA'],
      ['--primary-btn-bg', '#E5E7EB'],
      ['--primary-btn-hover', '#d1d3d7'],
      ['--primary-btn-text', '#F8F9FA'],
      ['--primary-btn-border', '#d6d8dc'],
      ['--tag-bg', '#eeeff0'],
      ['--tag-text', '#111827'],
      ['--tag-hover', '#e6e7e8'],
      ['--selection-bg', '#ecedee'],
      ['--selection-border', '#e2e3e4'],
    ]);
  });

  it.each([
    ['#808080', false, '#8c8c8c'],
    ['#818181', true, '#ffffff'],
    ['#FFF', true, '#ffffff'],
    ['#202020', false, '#2c2c2c'],
  ])('background %s is light: %s (--bg-card %s)', (bg, light, card) => {
    expect(isLightBackground(bg)).toBe(light);
    expect(derived(bg, '#000000', '#000000')['--bg-card']).toBe(card);
  });

  it('keeps shifted channels within 0 to 255', () => {
    expect(derived('#FFF', '#000', '#000')['--bg-sidebar']).toBe('#f7f7f7');
    expect(derived('#101010', '#E2E8F0', '#FFFFFF')['--accent-hover']).toBe('#ffffff');
    expect(derived('#FFFFFF', '#000000', '#000000')['--accent-hover']).toBe('#000000');
  });

  it('derives an unreadable background as (16, 16, 16) but passes the text itself on', () => {
    const values = derived('zz', '#E2E8F0', '#27272A');
    expect(values['--bg-main']).toBe('zz');
    expect(values['--bg-sidebar']).toBe('#161616');
    expect(values['--accent-text']).toBe('#ffffff');
    expect(values['--text-secondary']).toBe('#8e9296');
  });
});

describe('colour functions', () => {
  it.each([
    ['#FFF', [255, 255, 255]],
    ['#abc', [170, 187, 204]],
    ['ab#c', [170, 187, 204]],
    ['#12', [0, 0, 18]],
    ['#10g010', [0, 0, 16]],
    ['#1234567', [35, 69, 103]],
    ['#123456789abcdef0123', [239, 1, 35]],
    [' 0x00ff00', [0, 255, 0]],
    ['-fff0', [255, 0, 16]],
    ['##123456', [16, 16, 16]],
    ['0x', [16, 16, 16]],
    ['zz', [16, 16, 16]],
    ['', [16, 16, 16]],
    [undefined, [16, 16, 16]],
    [null, [16, 16, 16]],
    [0xffffff, [16, 16, 16]],
  ])('hexToRgb(%j) is %j', (text, rgb) => {
    expect(hexToRgb(text)).toEqual(rgb);
  });

  it.each([
    [[127.5, 0.49, 254.5], '#8000ff'],
    [[-3, 300, 15], '#00ff0f'],
    [[0, 0, 0], '#000000'],
  ])('rgbToHex(%j) is %s', (channels, hex) => {
    expect(rgbToHex(channels[0], channels[1], channels[2])).toBe(hex);
  });

  it('shifts and mixes channel by channel', () => {
    expect(shiftColor('#102030', -0x11)).toBe('#000f1f');
    expect(mixColors('#000000', '#FFFFFF', 0)).toBe('#000000');
    expect(mixColors('#000000', '#FFFFFF', 1)).toBe('#ffffff');
    expect(mixColors('#0000FF', '#FF0000', 0.5)).toBe('#800080');
  });
});

describe('THEME_PRESETS', () => {
  it.each([
    ['dark', 8, 'default_dark'],
    ['gray', 8, 'classic_gray'],
    ['light', 9, 'default_light'],
  ] as const)('the %s family lists %i entries, Custom first', (family, count, second) => {
    const keys = Object.keys(THEME_PRESETS[family]);
    expect(keys).toHaveLength(count);
    expect(keys.slice(0, 2)).toEqual(['custom', second]);
    expect(THEME_PRESETS[family].custom).toEqual({ label: 'Custom', bg: null, fg: null, accent: null });
    for (const key of keys.slice(1)) {
      const { bg, fg, accent } = THEME_PRESETS[family][key];
      for (const color of [bg, fg, accent]) expect(color, key).toMatch(/^#[0-9A-F]{6}$/);
    }
  });

  it.each([
    ['light', 'rose_pine_dawn', 'Rosé Pine Dawn'],
    ['gray', 'night_owl', 'Night Owl'],
    ['dark', 'constructor', undefined],
    ['dark', 'default_light', undefined],
    ['blue', 'custom', undefined],
  ])('findThemePreset(%j, %j) has label %j', (family, key, label) => {
    expect(findThemePreset(family, key)?.label).toBe(label);
  });
});

describe('settings colours', () => {
  it.each([
    [undefined, 'dark'],
    ['light', 'light'],
    ['gray', 'gray'],
    ['Light', 'dark'],
    ['', 'dark'],
  ])('theme %j selects the %s family', (theme, family) => {
    expect(themeFamilyOf(theme)).toBe(family);
  });

  it('takes the active family fields and the family default for each absent or empty one', () => {
    expect(activeThemeColors({ theme: 'gray', grayBg: '#333333', grayFg: '', darkAccent: '#abcdef' })).toEqual({
      bg: '#333333',
      fg: '#E8E8E8',
      accent: '#3F4346',
    });
    expect(activeThemeColors({ theme: 'light' })).toEqual({ bg: '#F8F9FA', fg: '#111827', accent: '#E5E7EB' });
    expect(activeThemeColors({ theme: 'blue' as ThemeFamily, darkBg: '#000000', lightBg: '#ffffff' })).toEqual({
      bg: '#000000',
      fg: '#E2E8F0',
      accent: '#27272A',
    });
  });
});

describe('an emptied colour field', () => {
  const DEFAULTS = {
    dark: { bg: '#101010', fg: '#E2E8F0', accent: '#27272A' },
    gray: { bg: '#2B2B2B', fg: '#E8E8E8', accent: '#3F4346' },
    light: { bg: '#F8F9FA', fg: '#111827', accent: '#E5E7EB' },
  } as const;
  const FIELD_SUFFIX = { bg: 'Bg', fg: 'Fg', accent: 'Accent' } as const;
  const families = ['dark', 'gray', 'light'] as const;
  const roles = ['bg', 'fg', 'accent'] as const;

  // Every field of every family holds its own colour, so a role or a family taken from the
  // wrong field shows up as a wrong colour.
  function recordWith(theme: ThemeFamily, emptied: keyof typeof FIELD_SUFFIX): ThemeSettings {
    const record: Record<string, string> = { theme };
    families.forEach((family, f) =>
      roles.forEach((role, r) => {
        record[`${family}${FIELD_SUFFIX[role]}`] = `#${f}${r}${f}${r}${f}${r}`;
      }),
    );
    record[`${theme}${FIELD_SUFFIX[emptied]}`] = '';
    return record as ThemeSettings;
  }

  it.each(families.flatMap((family) => roles.map((role) => [family, role] as const)))(
    'of the %s family, %s, falls back to the family default; the other two stay',
    (family, emptied) => {
      const f = families.indexOf(family);
      const expected = Object.fromEntries(
        roles.map((role, r) => [role, role === emptied ? DEFAULTS[family][role] : `#${f}${r}${f}${r}${f}${r}`]),
      );
      expect(activeThemeColors(recordWith(family, emptied))).toEqual(expected);
    },
  );
});

describe('applyThemeAttribute', () => {
  const root = document.documentElement;
  beforeEach(() => {
    root.removeAttribute('style');
    root.removeAttribute('data-theme');
  });

  it('marks settings without a theme as dark and sets no colour directly', () => {
    applyThemeAttribute({ darkBg: '#000000' });
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.style.getPropertyValue('--bg-main')).toBe('');
  });

  it('sets the stored base colours of a known family at once, skipping empty ones', () => {
    applyThemeAttribute({ theme: 'light', lightBg: '#fafafa', lightFg: '', darkAccent: '#123456' });
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(root.style.getPropertyValue('--bg-main')).toBe('#fafafa');
    expect(root.style.getPropertyValue('--text-primary')).toBe('');
    expect(root.style.getPropertyValue('--accent-color')).toBe('');
  });

  it('passes an unknown theme on as the attribute without setting colours', () => {
    applyThemeAttribute({ theme: 'Light' as ThemeFamily, lightBg: '#fafafa', darkBg: '#000000' });
    expect(root.getAttribute('data-theme')).toBe('Light');
    expect(root.style.getPropertyValue('--bg-main')).toBe('');
  });
});

describe('applyThemeColors', () => {
  const root = document.documentElement;
  let frames: FrameRequestCallback[];
  let applyThemeColors: typeof import('./themes').applyThemeColors;

  function runFrames() {
    const pending = frames;
    frames = [];
    pending.forEach((callback) => callback(0));
  }

  beforeEach(async () => {
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    root.removeAttribute('style');
    vi.resetModules();
    ({ applyThemeColors } = await import('./themes'));
  });

  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('writes the nineteen derived properties in a frame and leaves the fixed three alone', () => {
    root.style.setProperty('--success-color', '#010203');
    applyThemeColors('#101010', '#E2E8F0', '#27272A');
    expect(root.style.getPropertyValue('--bg-sidebar')).toBe('');
    expect(frames).toHaveLength(1);
    runFrames();
    const written = Array.from(root.style).filter((name) => name.startsWith('--'));
    expect(written).toEqual(['--success-color', ...deriveThemeProperties('#101010', '', '').map(([name]) => name)]);
    expect(root.style.getPropertyValue('--success-color')).toBe('#010203');
    expect(root.style.getPropertyValue('--text-secondary')).toBe('#8e9296');
    expect(root.style.getPropertyValue('--selection-border')).toBe('#2e2e2e');
  });

  it('skips a repeated triple but applies one that differs only in letter case', () => {
    applyThemeColors('#101010', '#E2E8F0', '#27272A');
    applyThemeColors('#101010', '#E2E8F0', '#27272A');
    expect(frames).toHaveLength(1);
    runFrames();
    applyThemeColors('#101010', '#E2E8F0', '#27272A');
    expect(frames).toHaveLength(0);
    applyThemeColors('#101010', '#e2e8f0', '#27272A');
    expect(frames).toHaveLength(1);
    runFrames();
    expect(root.style.getPropertyValue('--text-primary')).toBe('#e2e8f0');
  });

  it('runs every requested frame in order, so the last triple decides', () => {
    applyThemeColors('#101010', '#E2E8F0', '#27272A');
    applyThemeColors('#F8F9FA', '#111827', '#E5E7EB');
    expect(frames).toHaveLength(2);
    runFrames();
    expect(root.style.getPropertyValue('--bg-main')).toBe('#F8F9FA');
    expect(root.style.getPropertyValue('--bg-card')).toBe('#ffffff');
    expect(root.style.getPropertyValue('--accent-text')).toBe('#F8F9FA');
  });

  it('applies again after another triple came in between', () => {
    applyThemeColors('#101010', '#E2E8F0', '#27272A');
    applyThemeColors('#2B2B2B', '#E8E8E8', '#3F4346');
    applyThemeColors('#101010', '#E2E8F0', '#27272A');
    expect(frames).toHaveLength(3);
    runFrames();
    expect(root.style.getPropertyValue('--bg-main')).toBe('#101010');
  });
});
