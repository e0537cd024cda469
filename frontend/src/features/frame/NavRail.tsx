import { memo } from 'react';
import { Key, Settings, Sparkles } from 'lucide-react';
import { translate, viewText, type LanguageCode } from '../../texts';
import type { SettingsTab } from '../../types';

export interface NavRailProps {
  isExpanded: boolean;
  onToggleExpand: () => void;
  onOpenAuth: () => void;
  onOpenSettings: (tab?: SettingsTab) => void;
  uiLanguage: LanguageCode;
}

function NavRail({ isExpanded, onToggleExpand, onOpenAuth, onOpenSettings, uiLanguage }: NavRailProps) {
  const apiKeyText = translate('apiKey', uiLanguage);
  const settingsText = translate('settings', uiLanguage);
  return (
    <aside className={isExpanded ? 'nav-rail expanded' : 'nav-rail collapsed'}>
      <div className="nav-top">
        <button
          type="button"
          className="brand-logo-btn"
          title={viewText(isExpanded ? 'collapseSidebar' : 'expandSidebar', uiLanguage)}
          onClick={onToggleExpand}
        >
          <Sparkles size={20} strokeWidth={1.5} />
          {isExpanded && <span className="brand-name">{viewText('productName')}</span>}
        </button>
      </div>
      <div className="nav-bottom">
        <button type="button" className="nav-btn" title={apiKeyText} onClick={onOpenAuth}>
          <Key size={18} strokeWidth={1.5} className="nav-icon-mono" />
          {isExpanded && <span className="nav-label">{apiKeyText}</span>}
        </button>
        <button type="button" className="nav-btn" title={settingsText} onClick={() => onOpenSettings()}>
          <Settings size={18} strokeWidth={1.5} className="nav-icon-mono" />
          {isExpanded && <span className="nav-label">{settingsText}</span>}
        </button>
      </div>
    </aside>
  );
}

export default memo(NavRail);
