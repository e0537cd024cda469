// Theme families, their presets and the derivation of the page's themed custom properties.
// Every themed colour of the page is a custom property on the root element; nineteen of them
// follow from a family's background, text and accent colours, so a theme is three colours.

import type { AppSettings, ThemeFamily } from '../../types';

export interface ThemePreset {
  readonly label: string;
  readonly bg: string | null;
  readonly fg: string | null;
  readonly accent: string | null;
}

export interface ThemeColors {
  readonly bg: string;
  readonly fg: string;
  readonly accent: string;
}

const CUSTOM: ThemePreset = { label: 'Custom', bg: null, fg: null, accent: null };

function preset(label: string, bg: string, fg: string, accent: string): ThemePreset {
  return { label, bg, fg, accent };
}

/** Each family's presets in the order of its preset box, `custom` first. */
export const THEME_PRESETS: Readonly<Record<ThemeFamily, Readonly<Record<string, ThemePreset>>>> = {
  dark: {
    custom: CUSTOM,
    default_dark: preset('Default Dark', '#101010', '#E2E8F0', '#27272A'),
    one_dark_pro: preset('One Dark Pro', '#282C34', '#ABB2BF', '#61AFEF'),
    tokyo_night: preset('Tokyo Night', '#1A1B26', '#A9B1D6', '#7AA2F7'),
    dracula: preset('Dracula', '#282A36', '#F8F8F2', '#BD93F9'),
    monokai: preset('Monokai', '#272822', '#F8F8F2', '#F92672'),
    solarized_dark: preset('Solarized Dark', '#002B36', '#93A1A1', '#268BD2'),
    catppuccin_dark: preset('Catppuccin Dark', '#24273A', '#CAD3F5', '#C6A0F6'),
  },
  gray: {
    custom: CUSTOM,
    classic_gray: preset('Classic Gray', '#2B2B2B', '#E8E8E8', '#007ACC'),
    graphite: preset('Graphite', '#1E2022', '#E2E8F0', '#61AFEF'),
    nord: preset('Nord', '#2E3440', '#D8DEE9', '#88C0D0'),
    gruvbox: preset('Gruvbox', '#282828', '#EBDBB2', '#FE8019'),
    ayu_mirage: preset('Ayu Mirage', '#1F2430', '#CBCCC6', '#FFCC66'),
    rose_pine_moon: preset('Rosé Pine Moon', '#232136', '#E0DEF4', '#C4A7E7'),
    night_owl: preset('Night Owl', '#011627', '#D6DEEB', '#7FDBCA'),
  },
  light: {
    custom: CUSTOM,
    default_light: preset('Default Light', '#EEEEEE', '#101010', '#007ACC'),
    one_light: preset('One Light', '#F5F5F5', '#383A42', '#4078F2'),
    catppuccin_light: preset('Catppuccin Light', '#EAECF0', '#4C4F69', '#8839EF'),
    solarized_light: preset('Solarized Light', '#FAF4E5', '#435155', '#CB4B16'),
    github_light: preset('GitHub Light', '#FFFFFF', '#24292E', '#0366D6'),
    quiet_light: preset('Quiet Light', '#F5F5F5', '#333333', '#4B83CD'),
    rose_pine_dawn: preset('Rosé Pine Dawn', '#FAF4ED', '#575279', '#B4637A'),
    winter_light: preset('Winter Light', '#F0F4FC', '#2E3440', '#5E81AC'),
  },
};

/**
 * The preset `key` of `family`, or undefined when the family has no such entry. Only the
 * table's own entries count, so a key such as "constructor" finds nothing.
 */
export function findThemePreset(family: string, key: string): ThemePreset | undefined {
  if (!Object.prototype.hasOwnProperty.call(THEME_PRESETS, family)) return undefined;
  const presets = THEME_PRESETS[family as ThemeFamily];
  return Object.prototype.hasOwnProperty.call(presets, key) ? presets[key] : undefined;
}

/**
 * The colours a family has while its settings fields are absent or empty. They are not all
 * preset colours: the gray accent and the three light colours belong to no preset.
 */
export const THEME_FAMILY_DEFAULTS: Readonly<Record<ThemeFamily, ThemeColors>> = {
  dark: { bg: '#101010', fg: '#E2E8F0', accent: '#27272A' },
  gray: { bg: '#2B2B2B', fg: '#E8E8E8', accent: '#3F4346' },
  light: { bg: '#F8F9FA', fg: '#111827', accent: '#E5E7EB' },
};

/** The preset that a family's preset box shows while the family has no preset field. */
export const DEFAULT_PRESET_KEYS: Readonly<Record<ThemeFamily, string>> = {
  dark: 'default_dark',
  gray: 'classic_gray',
  light: 'default_light',
};

/** The theme fields of the settings record. */
export type ThemeSettings = Pick<
  AppSettings,
  | 'theme'
  | 'darkBg'
  | 'darkFg'
  | 'darkAccent'
  | 'grayBg'
  | 'grayFg'
  | 'grayAccent'
  | 'lightBg'
  | 'lightFg'
  | 'lightAccent'
  | 'darkPreset'
  | 'grayPreset'
  | 'lightPreset'
  | 'customDarkBg'
  | 'customDarkFg'
  | 'customDarkAccent'
  | 'customGrayBg'
  | 'customGrayFg'
  | 'customGrayAccent'
  | 'customLightBg'
  | 'customLightFg'
  | 'customLightAccent'
>;

/** The family a `theme` value selects: only the three exact ids count, anything else is dark. */
export function themeFamilyOf(theme: string | undefined): ThemeFamily {
  return theme === 'gray' || theme === 'light' ? theme : 'dark';
}

/** A family's three stored colours, each absent or empty one replaced by the family default. */
export function familyColors(settings: ThemeSettings, family: ThemeFamily): ThemeColors {
  const defaults = THEME_FAMILY_DEFAULTS[family];
  const stored = familyStoredColors(settings, family);
  return {
    bg: stored.bg || defaults.bg,
    fg: stored.fg || defaults.fg,
    accent: stored.accent || defaults.accent,
  };
}

/** The colours of the active family of a settings record. */
export function activeThemeColors(settings: ThemeSettings): ThemeColors {
  return familyColors(settings, themeFamilyOf(settings.theme));
}

export type Rgb = readonly [number, number, number];

const FALLBACK_RGB: Rgb = [16, 16, 16];

/**
 * The digits of a lenient hexadecimal integer parse: leading blanks, one sign and a 0x prefix
 * are skipped, then the run of hexadecimal digits up to the first other character.
 */
function leadingHexNumber(text: string): { negative: boolean; digits: string } | null {
  let rest = text.trimStart();
  let negative = false;
  if (rest.startsWith('-') || rest.startsWith('+')) {
    negative = rest.startsWith('-');
    rest = rest.slice(1);
  }
  if (rest.startsWith('0x') || rest.startsWith('0X')) rest = rest.slice(2);
  const digits = /^[0-9a-fA-F]+/.exec(rest)?.[0];
  return digits ? { negative, digits } : null;
}

/**
 * The channels of a colour text. Nothing is refused: a text without a leading hexadecimal digit
 * reads as (16, 16, 16), and of a longer run of digits only the last six count.
 */
export function hexToRgb(color: unknown): Rgb {
  if (typeof color !== 'string' || color === '') return FALLBACK_RGB;
  let hex = color.replace('#', '');
  if (hex.length === 3) hex = hex.split('').map((c) => c + c).join('');
  const parsed = leadingHexNumber(hex);
  if (!parsed) return FALLBACK_RGB;
  // Only the low 24 bits matter, and they depend only on the last six digits; a negative
  // number contributes its two's-complement bits.
  let value = parseInt(parsed.digits.slice(-6), 16);
  if (parsed.negative) value = (0x1000000 - value) % 0x1000000;
  return [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
}

function channelHex(channel: number): string {
  const clamped = Math.min(255, Math.max(0, Math.round(channel)));
  return clamped.toString(16).padStart(2, '0');
}

/** "#rrggbb" of three channels, each rounded (a half up) and clamped to 0 to 255. */
export function rgbToHex(r: number, g: number, b: number): string {
  return `#${channelHex(r)}${channelHex(g)}${channelHex(b)}`;
}

/** The colour with `amount` added to each channel. */
export function shiftColor(color: string, amount: number): string {
  const [r, g, b] = hexToRgb(color);
  return rgbToHex(r + amount, g + amount, b + amount);
}

/** The colour a share `t` of the way from `a` to `b`. */
export function mixColors(a: string, b: string, t: number): string {
  const [ar, ag, ab] = hexToRgb(a);
  const [br, bg, bb] = hexToRgb(b);
  return rgbToHex(ar * (1 - t) + br * t, ag * (1 - t) + bg * t, ab * (1 - t) + bb * t);
}

/**
 * Whether a background takes the light derivation: its brightness 0.299 R + 0.587 G + 0.114 B
 * is above 128. Computed in thousandths so that a gray of exactly 128 stays dark.
 */
export function isLightBackground(bg: string): boolean {
  const [r, g, b] = hexToRgb(bg);
  return 299 * r + 587 * g + 114 * b > 128_000;
}

/** The nineteen derived custom properties for a colour triple, in the order they are written. */
export function deriveThemeProperties(bg: string, fg: string, accent: string): Array<[string, string]> {
  const light = isLightBackground(bg);
  const accentHover = shiftColor(accent, light ? -20 : 25);
  const accentText = light ? bg : '#ffffff';
  return [
    ['--bg-main', bg],
    ['--bg-sidebar', shiftColor(bg, light ? -8 : 6)],
    ['--bg-card', light ? '#ffffff' : shiftColor(bg, 12)],
    ['--bg-input', light ? '#ffffff' : shiftColor(bg, 4)],
    ['--border-color', shiftColor(bg, light ? -25 : 22)],
    ['--text-primary', fg],
    ['--text-secondary', mixColors(fg, bg, 0.4)],
    ['--accent-color', accent],
    ['--accent-hover', accentHover],
    ['--accent-text', accentText],
    ['--primary-btn-bg', accent],
    ['--primary-btn-hover', accentHover],
    ['--primary-btn-text', accentText],
    ['--primary-btn-border', shiftColor(accent, light ? -15 : 20)],
    ['--tag-bg', shiftColor(bg, light ? -10 : 22)],
    ['--tag-text', fg],
    ['--tag-hover', shiftColor(bg, light ? -18 : 30)],
    ['--selection-bg', shiftColor(bg, light ? -12 : 18)],
    ['--selection-border', shiftColor(bg, light ? -22 : 30)],
  ];
}

// The triple applied last, for the life of the page; settings changes that touch no colour
// call applyThemeColors with the same triple, and this makes those calls cost one comparison.
let lastThemeKey = '';

/**
 * Writes the derived properties of a colour triple onto the root element in the next animation
 * frame, unless the same triple (compared as written, letter case included) was the last one.
 */
export function applyThemeColors(bg: string, fg: string, accent: string): void {
  const key = `${bg}-${fg}-${accent}`;
  if (key === lastThemeKey) return;
  lastThemeKey = key;
  window.requestAnimationFrame(() => {
    const style = document.documentElement.style;
    for (const [property, value] of deriveThemeProperties(bg, fg, accent)) {
      style.setProperty(property, value);
    }
  });
}

/**
 * The root element's `data-theme` and, for one of the three family ids, its stored base colours
 * at once, so the main surfaces change without waiting for the derivation's frame.
 */
export function applyThemeAttribute(settings: ThemeSettings): void {
  const root = document.documentElement;
  root.setAttribute('data-theme', settings.theme || 'dark');
  const theme = settings.theme;
  if (theme !== 'dark' && theme !== 'gray' && theme !== 'light') return;
  const stored = familyStoredColors(settings, theme);
  if (stored.bg) root.style.setProperty('--bg-main', stored.bg);
  if (stored.fg) root.style.setProperty('--text-primary', stored.fg);
  if (stored.accent) root.style.setProperty('--accent-color', stored.accent);
}

function familyStoredColors(
  settings: ThemeSettings,
  family: ThemeFamily,
): { bg?: string; fg?: string; accent?: string } {
  if (family === 'gray') return { bg: settings.grayBg, fg: settings.grayFg, accent: settings.grayAccent };
  if (family === 'light') return { bg: settings.lightBg, fg: settings.lightFg, accent: settings.lightAccent };
  return { bg: settings.darkBg, fg: settings.darkFg, accent: settings.darkAccent };
}
