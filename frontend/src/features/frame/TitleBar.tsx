import { Fragment, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { Minus, Square, X } from 'lucide-react';
import { SUPPORT_CHANNEL_URL } from '../../appInfo';
import { invokeSafe, openExternalUrl } from '../../shell/bridge';
import { translate, viewText, type LanguageCode, type TranslationKey } from '../../texts';
import type { SettingsTab } from '../../types';

export type MenuId = 'file' | 'version' | 'view' | 'window';

export interface TitleBarProps {
  onOpenAuth: () => void;
  onOpenSettings: (tab?: SettingsTab) => void;
  onCheckUpdate: () => void;
  uiLanguage: LanguageCode;
  appVersion: string;
}

type MenuEntry =
  | {
      kind: 'item';
      label: string;
      hint?: string;
      danger?: boolean;
      closesMenu: boolean;
      run: (event: ReactMouseEvent) => void;
    }
  | { kind: 'info'; label: string }
  | { kind: 'divider' };

function stopPress(event: ReactMouseEvent) {
  // A press that reached the bar would start a window move.
  event.stopPropagation();
}

type WindowCommand = 'window_minimize' | 'window_toggle_maximize' | 'window_close';

// Left to right at the end of the bar.
const WINDOW_BUTTONS: ReadonlyArray<{
  command: WindowCommand;
  tip: TranslationKey;
  className: string;
  icon: ReactNode;
}> = [
  { command: 'window_minimize', tip: 'minimize', className: 'win-ctrl-btn', icon: <Minus size={13} /> },
  { command: 'window_toggle_maximize', tip: 'maximize', className: 'win-ctrl-btn', icon: <Square size={12} /> },
  { command: 'window_close', tip: 'closeWindow', className: 'win-ctrl-btn close-btn', icon: <X size={14} /> },
];

function windowCommand(name: WindowCommand) {
  return (event: ReactMouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    void invokeSafe(name);
  };
}

export default function TitleBar({ onOpenAuth, onOpenSettings, onCheckUpdate, uiLanguage, appVersion }: TitleBarProps) {
  const [openMenu, setOpenMenu] = useState<MenuId | null>(null);
  const barRef = useRef<HTMLElement>(null);
  const t = (key: TranslationKey) => translate(key, uiLanguage);

  useEffect(() => {
    const onDocumentClick = (event: MouseEvent) => {
      if (barRef.current && event.target instanceof Node && barRef.current.contains(event.target)) return;
      setOpenMenu(null);
    };
    document.addEventListener('click', onDocumentClick);
    return () => document.removeEventListener('click', onDocumentClick);
  }, []);

  const closeWindow = () => void invokeSafe('window_close');

  const menus: ReadonlyArray<{ id: MenuId; title: string; entries: MenuEntry[] }> = [
    {
      id: 'file',
      title: t('file'),
      entries: [
        { kind: 'item', label: t('settings'), hint: 'Ctrl+,', closesMenu: true, run: () => onOpenSettings() },
        { kind: 'item', label: t('generationParams'), closesMenu: true, run: () => onOpenSettings('models') },
        { kind: 'item', label: t('apiKey'), closesMenu: true, run: () => onOpenAuth() },
        { kind: 'divider' },
        { kind: 'item', label: t('exit'), hint: 'Alt+F4', danger: true, closesMenu: false, run: closeWindow },
      ],
    },
    {
      id: 'version',
      title: t('version'),
      entries: [
        { kind: 'info', label: `${viewText('productName')} v${appVersion}` },
        { kind: 'divider' },
        { kind: 'item', label: t('checkForUpdates'), closesMenu: true, run: () => onCheckUpdate() },
        {
          kind: 'item',
          label: t('telegramSupport'),
          closesMenu: true,
          run: () => openExternalUrl(SUPPORT_CHANNEL_URL),
        },
      ],
    },
    {
      id: 'view',
      title: t('view'),
      entries: [{ kind: 'item', label: t('themes'), closesMenu: true, run: () => onOpenSettings() }],
    },
    {
      id: 'window',
      title: t('window'),
      // These two handle their click exactly as the window buttons do.
      entries: [
        { kind: 'item', label: t('minimize'), closesMenu: true, run: windowCommand('window_minimize') },
        { kind: 'item', label: t('maximize'), closesMenu: true, run: windowCommand('window_toggle_maximize') },
        { kind: 'divider' },
        { kind: 'item', label: t('closeWindow'), danger: true, closesMenu: false, run: closeWindow },
      ],
    },
  ];

  const toggleMenu = (id: MenuId) => (event: ReactMouseEvent) => {
    event.stopPropagation();
    setOpenMenu((open) => (open === id ? null : id));
  };

  const choose = (entry: Extract<MenuEntry, { kind: 'item' }>) => (event: ReactMouseEvent) => {
    entry.run(event);
    if (entry.closesMenu) setOpenMenu(null);
  };

  return (
    <header className="custom-titlebar" ref={barRef}>
      <div className="titlebar-left">
        <div className="titlebar-menu">
          {menus.map((menu) => (
            <div className="menu-dropdown-container" key={menu.id}>
              <div
                className={openMenu === menu.id ? 'menu-item active' : 'menu-item'}
                data-menu={menu.id}
                onClick={toggleMenu(menu.id)}
              >
                {menu.title}
              </div>
              {openMenu === menu.id && (
                <div className="dropdown-menu" data-menu={menu.id}>
                  {menu.entries.map((entry, index) => (
                    <Fragment key={index}>
                      {entry.kind === 'divider' && <div className="dropdown-divider" />}
                      {entry.kind === 'info' && <div className="dropdown-item version-info">{entry.label}</div>}
                      {entry.kind === 'item' && (
                        <button
                          type="button"
                          className={entry.danger ? 'dropdown-item danger' : 'dropdown-item'}
                          onClick={choose(entry)}
                        >
                          <span>{entry.label}</span>
                          {entry.hint && <span className="shortcut-hint">{entry.hint}</span>}
                        </button>
                      )}
                    </Fragment>
                  ))}
                </div>
              )}
            </div>
          ))}
        </div>
      </div>
      <div className="titlebar-right">
        {WINDOW_BUTTONS.map((button) => (
          <button
            type="button"
            key={button.command}
            className={button.className}
            title={t(button.tip)}
            onMouseDown={stopPress}
            onClick={windowCommand(button.command)}
          >
            {button.icon}
          </button>
        ))}
      </div>
    </header>
  );
}
