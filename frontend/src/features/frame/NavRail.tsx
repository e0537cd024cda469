import { memo, type MouseEvent as ReactMouseEvent } from 'react';
import { Key, Settings, Sparkles } from 'lucide-react';
import { textByLanguage, translate } from '../../texts/texts';

export interface NavRailProps {
  isExpanded: boolean;
  onToggleExpand: () => void;
  onOpenAuth: () => void;
  onOpenSettings: (event?: ReactMouseEvent) => void;
  uiLanguage: string;
}

const EXPAND_TIP = { en: 'Expand Sidebar', uk: 'Розгорнути панель', ru: 'Развернуть панель' };
const COLLAPSE_TIP = { en: 'Collapse Sidebar', uk: 'Згорнути панель', ru: 'Свернуть панель' };

function NavRail({ isExpanded, onToggleExpand, onOpenAuth, onOpenSettings, uiLanguage }: NavRailProps) {
  const apiKeyText = translate('apiKey', uiLanguage);
  const settingsText = translate('settings', uiLanguage);
  return (
    <aside className={isExpanded ? 'nav-rail expanded' : 'nav-rail collapsed'}>
      <div className="nav-top">
        <button
          type="button"
          className="brand-logo-btn"
          title={textByLanguage(uiLanguage, isExpanded ? COLLAPSE_TIP : EXPAND_TIP)}
          onClick={onToggleExpand}
        >
          <Sparkles size={20} strokeWidth={1.5} />
          {isExpanded && <span className="brand-name">Tovrin</span>}
        </button>
      </div>
      <div className="nav-bottom">
        <button type="button" className="nav-btn" title={apiKeyText} onClick={onOpenAuth}>
          <Key size={18} strokeWidth={1.5} className="nav-icon-mono" />
          {isExpanded && <span className="nav-label">{apiKeyText}</span>}
        </button>
        <button type="button" className="nav-btn" title={settingsText} onClick={onOpenSettings}>
          <Settings size={18} strokeWidth={1.5} className="nav-icon-mono" />
          {isExpanded && <span className="nav-label">{settingsText}</span>}
        </button>
      </div>
    </aside>
  );
}

export default memo(NavRail);
