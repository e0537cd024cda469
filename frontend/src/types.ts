// Records and names that several views share: the root view holds them and hands them down.

import type { AppLanguage, LanguageCode } from './texts';

export type ThemeFamily = 'dark' | 'gray' | 'light';

/** The settings record; every field may be absent, and each reader has its own fallback. */
export interface AppSettings {
  theme?: ThemeFamily;
  uiLanguage?: LanguageCode;
  appLanguage?: AppLanguage;
  keywordCount?: number;
  maxTitleLength?: number;
  modelPreference?: string;
  syncTitleDesc?: boolean;
  darkBg?: string;
  darkFg?: string;
  darkAccent?: string;
  lightBg?: string;
  lightFg?: string;
  lightAccent?: string;
  grayBg?: string;
  grayFg?: string;
  grayAccent?: string;
  darkPreset?: string;
  lightPreset?: string;
  grayPreset?: string;
  customDarkBg?: string;
  customDarkFg?: string;
  customDarkAccent?: string;
  customLightBg?: string;
  customLightFg?: string;
  customLightAccent?: string;
  customGrayBg?: string;
  customGrayFg?: string;
  customGrayAccent?: string;
}

/** How a toast is drawn; every message of the root view names the one it is shown with. */
export type ToastType = 'success' | 'warning' | 'error';

/** The pages of the settings dialog. */
export type SettingsTab = 'appearance' | 'models' | 'customizations' | 'support';

export type AssetStatus = 'idle' | 'processing' | 'completed' | 'error';

export interface AssetGroup {
  id: string;
  baseName: string;
  filePaths: string[];
  extensions: string[];
  imagePreviewPath: string;
  /** The address the listing gave for the preview file, which changes when the file does. */
  imagePreviewUrl?: string;
  status: AssetStatus;
  category: string;
  titleEn: string;
  descEn: string;
  keywordsEn: string[];
  titleRu: string;
  descRu: string;
  keywordsRu: string[];
}

export interface SelectModifiers {
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
}

export interface ModelEntry {
  id: string;
  display_name: string;
}

export interface UpdateInfo {
  version: string;
  notes?: string | string[];
  release_date?: string;
  download_url?: string;
}
