// The changes the settings dialog makes. Each one hands the root view a complete new settings
// record and applies the active family's colours at once; the dialog keeps nine working colours
// (three per family) that its colour controls show.

import { switchLanguage, type LanguageCode } from '../../texts';
import type { AppSettings, ThemeFamily } from '../../types';
import { findThemePreset, THEME_FAMILY_DEFAULTS, themeFamilyOf, type ThemeColors } from './themes';

export const THEME_FAMILIES: readonly ThemeFamily[] = ['dark', 'gray', 'light'];

export type ColorRole = 'bg' | 'fg' | 'accent';
export const COLOR_ROLES: readonly ColorRole[] = ['bg', 'fg', 'accent'];

export type ColorField =
  | 'darkBg' | 'darkFg' | 'darkAccent'
  | 'grayBg' | 'grayFg' | 'grayAccent'
  | 'lightBg' | 'lightFg' | 'lightAccent';
type CustomField = `custom${Capitalize<ColorField>}`;
type PresetField = 'darkPreset' | 'grayPreset' | 'lightPreset';

export type WorkingColors = Record<ColorField, string>;

const ROLE_SUFFIX: Record<ColorRole, string> = { bg: 'Bg', fg: 'Fg', accent: 'Accent' };

export function colorField(family: ThemeFamily, role: ColorRole): ColorField {
  return `${family}${ROLE_SUFFIX[role]}` as ColorField;
}

function customField(field: ColorField): CustomField {
  return `custom${field[0].toUpperCase()}${field.slice(1)}` as CustomField;
}

function presetField(family: ThemeFamily): PresetField {
  return `${family}Preset`;
}

/** The family and role of a colour field, or undefined for any other name. */
export function colorFieldParts(field: string): { family: ThemeFamily; role: ColorRole } | undefined {
  for (const family of THEME_FAMILIES) {
    for (const role of COLOR_ROLES) if (colorField(family, role) === field) return { family, role };
  }
  return undefined;
}

/** The working colours of a settings record: each field, or its family default when absent or empty. */
export function workingColorsOf(settings: AppSettings): WorkingColors {
  const colors = {} as WorkingColors;
  for (const family of THEME_FAMILIES) {
    for (const role of COLOR_ROLES) {
      const field = colorField(family, role);
      colors[field] = settings[field] || THEME_FAMILY_DEFAULTS[family][role];
    }
  }
  return colors;
}

function familyWorkingColors(working: WorkingColors, family: ThemeFamily): ThemeColors {
  return { bg: working[colorField(family, 'bg')], fg: working[colorField(family, 'fg')], accent: working[colorField(family, 'accent')] };
}

/** What a change needs from the dialog: the current record and colours, and where changes go. */
export interface SettingsChangeContext {
  settings: AppSettings;
  working: WorkingColors;
  setWorking(next: WorkingColors): void;
  onUpdateSettings(next: AppSettings): void;
  applyThemeColors(bg: string, fg: string, accent: string): void;
}

function apply(context: SettingsChangeContext, colors: ThemeColors): void {
  context.applyThemeColors(colors.bg, colors.fg, colors.accent);
}

function withFamilyColors(record: AppSettings, family: ThemeFamily, colors: ThemeColors, preset: string): AppSettings {
  return {
    ...record,
    [colorField(family, 'bg')]: colors.bg,
    [colorField(family, 'fg')]: colors.fg,
    [colorField(family, 'accent')]: colors.accent,
    [presetField(family)]: preset,
  };
}

/** Makes `family` the active one, in the colours the dialog shows for it. */
export function changeThemeFamily(context: SettingsChangeContext, family: ThemeFamily): void {
  const colors = familyWorkingColors(context.working, family);
  context.onUpdateSettings({ ...context.settings, theme: family });
  apply(context, colors);
}

/**
 * Chooses a preset of `family`, which also makes the family the active one. "Custom" brings back
 * the family's remembered colours (or keeps its current ones); a preset never changes them.
 */
export function changePreset(context: SettingsChangeContext, family: ThemeFamily, key: string): void {
  const record: AppSettings = { ...context.settings, theme: family };
  if (key === 'custom') {
    const colors = {} as Record<ColorRole, string>;
    for (const role of COLOR_ROLES) {
      const field = colorField(family, role);
      colors[role] = context.settings[customField(field)] || context.working[field] || THEME_FAMILY_DEFAULTS[family][role];
    }
    context.setWorking({ ...context.working, ...familyFields(family, colors) });
    apply(context, colors);
    context.onUpdateSettings(withFamilyColors(record, family, colors, 'custom'));
    return;
  }
  const preset = findThemePreset(family, key);
  if (!preset || preset.bg === null || preset.fg === null || preset.accent === null) return;
  const colors = { bg: preset.bg, fg: preset.fg, accent: preset.accent };
  context.setWorking({ ...context.working, ...familyFields(family, colors) });
  context.onUpdateSettings(withFamilyColors(record, family, colors, key));
  apply(context, colors);
}

function familyFields(family: ThemeFamily, colors: ThemeColors): Partial<WorkingColors> {
  return {
    [colorField(family, 'bg')]: colors.bg,
    [colorField(family, 'fg')]: colors.fg,
    [colorField(family, 'accent')]: colors.accent,
  };
}

/**
 * A colour edited in the picker or the text box, stored as given. The family's preset becomes
 * "Custom" and the value its remembered colour; remembered colours still missing are filled
 * from the colours shown before the edit, so "Custom" later brings back what was on screen.
 * The screen changes only when the edited family is the active one.
 */
export function changeColor(context: SettingsChangeContext, field: ColorField, value: string): void {
  const parts = colorFieldParts(field);
  if (!parts) return;
  const { family } = parts;
  const before = context.working;
  context.setWorking({ ...before, [field]: value });
  const record: AppSettings = { ...context.settings, [field]: value, [presetField(family)]: 'custom', [customField(field)]: value };
  for (const role of COLOR_ROLES) {
    const familyField = colorField(family, role);
    const custom = customField(familyField);
    if (!record[custom]) record[custom] = before[familyField];
  }
  context.onUpdateSettings(record);
  const active = themeFamilyOf(context.settings.theme);
  const colors = familyWorkingColors(active === family ? { ...before, [field]: value } : before, active);
  apply(context, colors);
}

/** The interface language, with the editing and drafting language that goes with it. */
export function changeLanguage(context: Pick<SettingsChangeContext, 'settings' | 'onUpdateSettings'>, code: LanguageCode): void {
  context.onUpdateSettings(switchLanguage(context.settings, code));
}
