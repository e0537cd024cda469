import { fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { installFakeHost, removeFakeHost } from '../../shell/testHost';
import type { AppSettings, ModelEntry } from '../../types';
import SettingsDialog, { type SettingsDialogProps } from './SettingsDialog';
import { DEFAULT_SETTINGS } from './settingsStore';

const applied = vi.hoisted(() => [] as string[][]);
vi.mock('./themes', async (importOriginal) => {
  const original = await importOriginal<typeof import('./themes')>();
  return { ...original, applyThemeColors: (bg: string, fg: string, accent: string) => applied.push([bg, fg, accent]) };
});

/** The dialog under a root view that keeps the record it is handed, as the App does. */
function Root(props: Partial<SettingsDialogProps> & { start: AppSettings; seen: AppSettings[] }) {
  const { start, seen, ...rest } = props;
  const [settings, setSettings] = useState(start);
  return (
    <SettingsDialog
      isOpen
      onClose={() => {}}
      settings={settings}
      onUpdateSettings={(next) => {
        seen.push(next);
        setSettings(next);
      }}
      {...rest}
    />
  );
}

function open(props: Partial<SettingsDialogProps> = {}, start: AppSettings = { ...DEFAULT_SETTINGS }) {
  const seen: AppSettings[] = [];
  const view = render(<Root start={start} seen={seen} {...props} />);
  return { seen, view, last: () => seen[seen.length - 1] };
}

const tabButtons = () => Array.from(document.querySelectorAll<HTMLElement>('.tab-nav-item'));
const pane = () => document.querySelector<HTMLElement>('.tab-pane')!;
const selects = () => Array.from(pane().querySelectorAll<HTMLSelectElement>('select'));
const optionTexts = (select: HTMLSelectElement) => Array.from(select.options).map((option) => option.text);
const optionValues = (select: HTMLSelectElement) => Array.from(select.options).map((option) => option.value);
const familySection = (index: number) => pane().querySelectorAll<HTMLElement>('.setting-card-group')[index];
const hexInputs = (index: number) => Array.from(familySection(index).querySelectorAll<HTMLInputElement>('.color-hex-input'));
const pickers = (index: number) => Array.from(familySection(index).querySelectorAll<HTMLInputElement>('.color-square'));

beforeEach(() => {
  applied.length = 0;
});
afterEach(() => {
  removeFakeHost();
});

describe('frame and tabs', () => {
  it('shows nothing while closed', () => {
    render(<SettingsDialog isOpen={false} onClose={() => {}} settings={{}} onUpdateSettings={() => {}} />);
    expect(document.querySelector('.modal-overlay')).toBeNull();
  });

  it('has four tabs in order with their texts and icons, the shown one active', () => {
    open();
    expect(document.querySelector('.modal-overlay > .hollowmere-modal-box > .settings-tab-sidebar')).not.toBeNull();
    expect(document.querySelector('.tab-sidebar-title')).toHaveTextContent('Settings');
    expect(tabButtons().map((button) => button.textContent)).toEqual(['Appearance', 'AI Models', 'Language', 'Support']);
    expect(tabButtons().map((button) => button.querySelector('svg')?.getAttribute('width'))).toEqual(['15', '15', '15', '15']);
    expect(tabButtons()[0]).toHaveClass('active');
    fireEvent.click(tabButtons()[2]);
    expect(tabButtons().map((button) => button.classList.contains('active'))).toEqual([false, false, true, false]);
    expect(pane().querySelector('.section-title')).toHaveTextContent('Language');
  });

  it('opens on the tab asked for; opened again from the rail it shows appearance', () => {
    const onClose = vi.fn();
    const props = { onClose, settings: DEFAULT_SETTINGS, onUpdateSettings: () => {} };
    const view = render(<SettingsDialog {...props} isOpen initialTab="models" />);
    expect(pane().querySelector('.section-title')).toHaveTextContent('AI Models');
    fireEvent.click(tabButtons()[3]);
    view.rerender(<SettingsDialog {...props} isOpen={false} initialTab="models" />);
    view.rerender(<SettingsDialog {...props} isOpen initialTab="appearance" />);
    expect(pane().querySelector('.section-title')).toHaveTextContent('Appearance');
    // A new tab asked for while open is shown too.
    view.rerender(<SettingsDialog {...props} isOpen initialTab="support" />);
    expect(pane().querySelector('.section-title')).toHaveTextContent('Support');
  });

  it('reopened on the same tab shows that tab again, not the one last clicked', () => {
    const props = { onClose: () => {}, settings: DEFAULT_SETTINGS, onUpdateSettings: () => {} };
    const view = render(<SettingsDialog {...props} isOpen initialTab="models" />);
    fireEvent.click(tabButtons()[0]);
    view.rerender(<SettingsDialog {...props} isOpen={false} initialTab="models" />);
    view.rerender(<SettingsDialog {...props} isOpen initialTab="models" />);
    expect(pane().querySelector('.section-title')).toHaveTextContent('AI Models');
  });

  it('closes by its close button and by the overlay only', () => {
    const onClose = vi.fn();
    open({ onClose });
    fireEvent.click(pane());
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector('.hollowmere-close-btn')!);
    fireEvent.click(document.querySelector('.modal-overlay')!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('without uiLanguage speaks Russian and shows the language box on Русский', () => {
    open({ initialTab: 'customizations' }, { theme: 'dark' });
    expect(document.querySelector('.tab-sidebar-title')).toHaveTextContent('Настройки');
    expect(selects()[0].value).toBe('ru');
    expect(selects()[0].selectedOptions[0].text).toBe('Русский');
  });
});

describe('appearance', () => {
  it('offers the three families and shows the Russian subtitle in English', () => {
    open();
    const [family] = selects();
    expect(optionValues(family)).toEqual(['dark', 'gray', 'light']);
    expect(optionTexts(family)).toEqual(['Dark Theme', 'Gray Theme', 'Light Theme']);
    expect(family.value).toBe('dark');
    expect(pane()).toHaveTextContent('Переключение между темной, серой и светлой темой');
    expect(Array.from(pane().querySelectorAll('.section-subtitle'), (node) => node.textContent)).toEqual(['Dark Theme', 'Gray Theme', 'Light Theme']);
    expect(Array.from(familySection(0).querySelectorAll('.inner-label'), (node) => node.textContent)).toEqual(['Preset', 'Background', 'Text', 'Accent']);
  });

  it('with a fresh record each preset box shows the family default preset, listed in table order', () => {
    open();
    const [, dark, gray, light] = selects();
    expect([dark.value, gray.value, light.value]).toEqual(['default_dark', 'classic_gray', 'default_light']);
    expect(light).toHaveClass('settings-dropdown', 'small');
    expect(optionTexts(gray)).toEqual(['Custom', 'Classic Gray', 'Graphite', 'Nord', 'Gruvbox', 'Ayu Mirage', 'Rosé Pine Moon', 'Night Owl']);
    // The light family's box says Default Light, its colours are the family defaults.
    expect(hexInputs(2).map((input) => input.value)).toEqual(['#F8F9FA', '#111827', '#E5E7EB']);
  });

  it('choosing Nord while dark is active makes gray active at once', () => {
    const { last } = open();
    fireEvent.change(selects()[2], { target: { value: 'nord' } });
    expect(last()).toMatchObject({ theme: 'gray', grayBg: '#2E3440', grayFg: '#D8DEE9', grayAccent: '#88C0D0', grayPreset: 'nord' });
    expect(applied).toEqual([['#2E3440', '#D8DEE9', '#88C0D0']]);
    expect(selects()[0].value).toBe('gray');
    expect(hexInputs(1).map((input) => input.value)).toEqual(['#2E3440', '#D8DEE9', '#88C0D0']);
  });

  it('choosing a family applies the colours its controls show', () => {
    const { last } = open({}, { ...DEFAULT_SETTINGS, lightBg: '#fefefe' });
    fireEvent.change(selects()[0], { target: { value: 'light' } });
    expect(last().theme).toBe('light');
    expect(applied).toEqual([['#fefefe', '#111827', '#E5E7EB']]);
  });

  it('the picker gives lower case, the text box stores what is typed and shows it in upper case', () => {
    const { last } = open();
    fireEvent.input(pickers(0)[0], { target: { value: '#a1b2c3' } });
    expect(last()).toMatchObject({ darkBg: '#a1b2c3', customDarkBg: '#a1b2c3', darkPreset: 'custom' });
    expect(hexInputs(0)[0].value).toBe('#A1B2C3');
    fireEvent.change(hexInputs(0)[1], { target: { value: '#abc' } });
    expect(last()).toMatchObject({ darkFg: '#abc' });
    expect(hexInputs(0)[1].value).toBe('#ABC');
    // Not a complete colour: the picker shows black.
    expect(pickers(0)[1].value).toBe('#000000');
    expect(selects()[1].value).toBe('custom');
  });

  it('a cleared text box stores an empty colour and shows the family default at once', () => {
    const { last } = open({}, { ...DEFAULT_SETTINGS, grayFg: '#cccccc' });
    fireEvent.change(hexInputs(1)[1], { target: { value: '' } });
    expect(last()).toMatchObject({ grayFg: '', customGrayFg: '#cccccc' });
    expect(hexInputs(1)[1].value).toBe('#E8E8E8');
  });
});

describe('models', () => {
  const models: ModelEntry[] = [
    { id: 'gemini-2.5-flash', display_name: 'Gemini 2.5 Flash' },
    { id: 'gemini-2.0-flash', display_name: 'Gemini 2.0 Flash' },
  ];

  it('offers the automatic choice, then the models in list order, with their count', () => {
    const { last } = open({ initialTab: 'models', availableModels: models, rpdUsed: 3 });
    const [box] = selects();
    expect(optionTexts(box)).toEqual(['Auto (Smart Dynamic Fallback)', 'Gemini 2.5 Flash', 'Gemini 2.0 Flash']);
    expect(optionValues(box)).toEqual(['auto', 'gemini-2.5-flash', 'gemini-2.0-flash']);
    expect(box.value).toBe('auto');
    expect(pane()).toHaveTextContent('Available AI Models: 2');
    expect(pane().querySelector('.quota-badge')).toHaveTextContent('3 requests');
    fireEvent.change(box, { target: { value: 'gemini-2.0-flash' } });
    expect(last()).toEqual({ ...DEFAULT_SETTINGS, modelPreference: 'gemini-2.0-flash' });
  });

  it('with no models and no count: only the automatic choice, 0 models and 0 requests', () => {
    open({ initialTab: 'models' });
    expect(optionValues(selects()[0])).toEqual(['auto']);
    expect(pane()).toHaveTextContent('Available AI Models: 0');
    expect(pane().querySelector('.quota-badge')).toHaveTextContent('0 requests');
    expect(within(pane()).getByText('Auto-Fallback switches to next model upon 429 rate limit')).toBeInTheDocument();
  });
});

describe('language and support', () => {
  it.each([
    ['en', 'EN_ONLY', 'Settings'],
    ['uk', 'EN_UK', 'Налаштування'],
    ['ru', 'EN_RU', 'Настройки'],
  ])('choosing %s stores it with %s and the dialog speaks it', (code, appLanguage, title) => {
    const { seen } = open({ initialTab: 'customizations' }, { ...DEFAULT_SETTINGS, uiLanguage: code === 'ru' ? 'en' : 'ru' });
    const [box] = selects();
    expect(optionTexts(box)).toEqual(['Русский', 'English', 'Українська']);
    fireEvent.change(box, { target: { value: code } });
    expect(seen).toHaveLength(1);
    expect(seen[0]).toMatchObject({ uiLanguage: code, appLanguage });
    expect(document.querySelector('.tab-sidebar-title')).toHaveTextContent(title);
    // Written once in Russian, it stays Russian.
    expect(pane()).toHaveTextContent('Выбор языка приложения');
  });

  it('the support button opens the support channel through the shell', () => {
    const host = installFakeHost();
    open({ initialTab: 'support' });
    fireEvent.click(screen.getByText('Contact Telegram Support'));
    expect(host.mock.calls).toEqual([['open_url', { url: 'https://t.me/tovrin_support' }]]);
    expect(document.querySelector('.support-link-btn svg')).toHaveAttribute('width', '18');
  });
});
