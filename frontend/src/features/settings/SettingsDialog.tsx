import { useState, type CSSProperties, type ReactNode } from 'react';
import { CircleQuestionMark, Cpu, Languages, Palette, Send, X } from 'lucide-react';
import { SUPPORT_CHANNEL_URL } from '../../appInfo';
import { openExternalUrl } from '../../shell/bridge';
import {
  FALLBACK_LANGUAGE,
  interfaceLanguage,
  LANGUAGE_OPTIONS,
  translate,
  viewText,
  type LanguageCode,
  type TranslationKey,
} from '../../texts';
import type { AppSettings, ModelEntry, SettingsTab, ThemeFamily } from '../../types';
import ModalOverlay from '../../ui/ModalOverlay';
import './SettingsDialog.css';
import {
  changeColor,
  changeLanguage,
  changePreset,
  changeThemeFamily,
  colorField,
  THEME_FAMILIES,
  workingColorsOf,
  type ColorField,
  type ColorRole,
  type SettingsChangeContext,
  type WorkingColors,
} from './settingsChanges';
import { applyThemeColors, DEFAULT_PRESET_KEYS, THEME_PRESETS } from './themes';

export interface SettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
  settings: AppSettings;
  onUpdateSettings: (next: AppSettings) => void;
  availableModels?: ModelEntry[];
  rpdUsed?: number;
  initialTab?: SettingsTab;
}

const TABS: ReadonlyArray<{ id: SettingsTab; icon: ReactNode }> = [
  { id: 'appearance', icon: <Palette size={15} /> },
  { id: 'models', icon: <Cpu size={15} /> },
  { id: 'customizations', icon: <Languages size={15} /> },
  { id: 'support', icon: <CircleQuestionMark size={15} /> },
];

const FAMILY_TEXT: Record<ThemeFamily, TranslationKey> = { dark: 'darkTheme', gray: 'grayTheme', light: 'lightTheme' };
const ROLE_TEXT: Record<ColorRole, TranslationKey> = { bg: 'background', fg: 'foreground', accent: 'accent' };
const ROLES: readonly ColorRole[] = ['bg', 'fg', 'accent'];

const COMPLETE_COLOR = /^#[0-9a-fA-F]{6}$/;

// The badge has no rule in the style sheet; its look travels with it.
const QUOTA_BADGE_STYLE: CSSProperties = {
  padding: '6px 12px',
  background: 'var(--bg-card)',
  border: '1px solid var(--border-color)',
  borderRadius: 6,
  fontSize: 13,
  fontWeight: 700,
  color: 'var(--text-primary)',
};

function isThemeFamily(value: string): value is ThemeFamily {
  return (THEME_FAMILIES as readonly string[]).includes(value);
}

function SettingRow({ title, subtitle, children }: { title: string; subtitle: string; children: ReactNode }) {
  return (
    <div className="setting-card-row">
      <div className="card-text">
        <div className="card-title">{title}</div>
        <div className="card-sub">{subtitle}</div>
      </div>
      {children}
    </div>
  );
}

export default function SettingsDialog({
  isOpen,
  onClose,
  settings,
  onUpdateSettings,
  availableModels = [],
  rpdUsed = 0,
  initialTab = 'appearance',
}: SettingsDialogProps) {
  const [activeTab, setActiveTab] = useState<SettingsTab>(initialTab);
  const [working, setWorking] = useState<WorkingColors>(() => workingColorsOf(settings));

  // Each replacement of the record resets the working colours; each opening, and a new tab asked
  // for while open, shows the tab asked for. Both are adjusted while rendering, so the first
  // drawing after the change already shows them.
  const [seenSettings, setSeenSettings] = useState(settings);
  if (seenSettings !== settings) {
    setSeenSettings(settings);
    setWorking(workingColorsOf(settings));
  }
  const [seenOpening, setSeenOpening] = useState({ isOpen: false, initialTab });
  if (seenOpening.isOpen !== isOpen || (isOpen && seenOpening.initialTab !== initialTab)) {
    setSeenOpening({ isOpen, initialTab });
    if (isOpen) setActiveTab(initialTab);
  }

  if (!isOpen) return null;

  const uiLanguage: LanguageCode = settings.uiLanguage || FALLBACK_LANGUAGE;
  const t = (key: TranslationKey) => translate(key, uiLanguage);
  const context: SettingsChangeContext = { settings, working, setWorking, onUpdateSettings, applyThemeColors };

  const colorCell = (field: ColorField) => {
    const value = working[field];
    const edit = (next: string) => changeColor(context, field, next);
    return (
      <div className="color-picker-cell">
        <input
          type="color"
          className="color-square"
          value={COMPLETE_COLOR.test(value) ? value.toLowerCase() : '#000000'}
          onChange={(event) => edit(event.target.value)}
        />
        <input
          type="text"
          className="color-hex-input"
          spellCheck={false}
          value={value.toUpperCase()}
          onChange={(event) => edit(event.target.value)}
        />
      </div>
    );
  };

  const appearancePane = (
    <>
      <SettingRow title={t('selectTheme')} subtitle={viewText('themeSwitchSubtitle')}>
        <select
          className="settings-dropdown"
          value={settings.theme || 'dark'}
          onChange={(event) => isThemeFamily(event.target.value) && changeThemeFamily(context, event.target.value)}
        >
          {THEME_FAMILIES.map((family) => (
            <option key={family} value={family}>
              {t(FAMILY_TEXT[family])}
            </option>
          ))}
        </select>
      </SettingRow>
      {THEME_FAMILIES.map((family) => (
        <div key={family} className="theme-family-section">
          <div className="section-subtitle">{t(FAMILY_TEXT[family])}</div>
          <div className="setting-card-group">
            <div className="card-inner-row">
              <span className="inner-label">{t('preset')}</span>
              <select
                className="settings-dropdown small"
                value={settings[`${family}Preset`] || DEFAULT_PRESET_KEYS[family]}
                onChange={(event) => changePreset(context, family, event.target.value)}
              >
                {Object.entries(THEME_PRESETS[family]).map(([key, preset]) => (
                  <option key={key} value={key}>
                    {preset.label}
                  </option>
                ))}
              </select>
            </div>
            {ROLES.map((role) => (
              <div key={role} className="card-inner-row">
                <span className="inner-label">{t(ROLE_TEXT[role])}</span>
                {colorCell(colorField(family, role))}
              </div>
            ))}
          </div>
        </div>
      ))}
    </>
  );

  const modelsPane = (
    <>
      <SettingRow title={t('aiModelOverride')} subtitle={`${t('availableModelsCount')} ${availableModels.length}`}>
        <select
          className="settings-dropdown"
          value={settings.modelPreference || 'auto'}
          onChange={(event) => onUpdateSettings({ ...settings, modelPreference: event.target.value })}
        >
          <option value="auto">{viewText('autoModelOption')}</option>
          {availableModels.map((model, index) => (
            // A source may list one id twice; both options stay, each with a key of its own.
            <option key={`${index}:${model.id}`} value={model.id}>
              {model.display_name}
            </option>
          ))}
        </select>
      </SettingRow>
      <SettingRow title={t('requestsThisSession')} subtitle={t('autoFallbackSubtext')}>
        <span className="quota-badge" style={QUOTA_BADGE_STYLE}>
          {rpdUsed} {t('requestsCount')}
        </span>
      </SettingRow>
    </>
  );

  const languagePane = (
    <SettingRow title={t('uiLanguage')} subtitle={viewText('languageSubtitle')}>
      <select
        className="settings-dropdown"
        value={interfaceLanguage(settings)}
        onChange={(event) => changeLanguage(context, event.target.value as LanguageCode)}
      >
        {LANGUAGE_OPTIONS.map((option) => (
          <option key={option.code} value={option.code}>
            {option.label}
          </option>
        ))}
      </select>
    </SettingRow>
  );

  const supportPane = (
    <button type="button" className="support-link-btn" onClick={() => openExternalUrl(SUPPORT_CHANNEL_URL)}>
      <Send size={18} />
      {t('telegramSupport')}
    </button>
  );

  const panes: Record<SettingsTab, ReactNode> = {
    appearance: appearancePane,
    models: modelsPane,
    customizations: languagePane,
    support: supportPane,
  };

  return (
    <ModalOverlay onClose={onClose} boxClassName="hollowmere-modal-box">
      <div className="settings-tab-sidebar">
        <div className="tab-sidebar-title">{t('settingsTitle')}</div>
        {TABS.map((tab) => (
          <button
            key={tab.id}
            type="button"
            className={tab.id === activeTab ? 'tab-nav-item active' : 'tab-nav-item'}
            onClick={() => setActiveTab(tab.id)}
          >
            {tab.icon}
            {t(tab.id)}
          </button>
        ))}
      </div>
      <div className="settings-content-area">
        <button type="button" className="hollowmere-close-btn" onClick={onClose}>
          <X size={16} />
        </button>
        <div className="tab-pane">
          <div className="section-title">{t(activeTab)}</div>
          {panes[activeTab]}
        </div>
      </div>
    </ModalOverlay>
  );
}
