import { fireEvent, render, screen } from '@testing-library/react';
import TitleBar from './TitleBar';
import { SUPPORT_CHANNEL_URL } from '../../appInfo';
import { installFakeHost, removeFakeHost } from '../../shell/testHost';
import type { LanguageCode } from '../../texts';

function setup(uiLanguage: LanguageCode = 'en') {
  const props = {
    onOpenAuth: vi.fn(),
    onOpenSettings: vi.fn(),
    onCheckUpdate: vi.fn(),
    uiLanguage,
    appVersion: '1.0.0',
  };
  render(
    <>
      <TitleBar {...props} />
      <div data-testid="outside">page</div>
    </>,
  );
  return props;
}

const openMenus = () => Array.from(document.querySelectorAll('.dropdown-menu')).map((menu) => menu.getAttribute('data-menu'));
const title = (text: string) => screen.getByText(text, { selector: '.menu-item' });

afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('menu open and close rules', () => {
  it('a second click on the same title closes its menu', () => {
    setup();
    fireEvent.click(title('File'));
    expect(openMenus()).toEqual(['file']);
    expect(title('File')).toHaveClass('active');
    fireEvent.click(title('File'));
    expect(openMenus()).toEqual([]);
  });

  it('opening another menu closes the first', () => {
    setup();
    fireEvent.click(title('File'));
    fireEvent.click(title('View'));
    expect(openMenus()).toEqual(['view']);
  });

  it.each([
    ['the version row', () => screen.getByText('Tovrin v1.0.0')],
    ['a divider', () => document.querySelector('.dropdown-divider')!],
    ['the empty bar', () => document.querySelector('.custom-titlebar')!],
  ])('a click on %s leaves the menu open', (_name, target) => {
    setup();
    fireEvent.click(title('Version'));
    fireEvent.click(target());
    expect(openMenus()).toEqual(['version']);
  });

  it('a click anywhere outside the bar closes the menu', () => {
    setup();
    fireEvent.click(title('Window'));
    fireEvent.click(screen.getByTestId('outside'));
    expect(openMenus()).toEqual([]);
  });

  it('a click on a title does not reach the page', () => {
    setup();
    const pageClick = vi.fn();
    document.addEventListener('click', pageClick);
    fireEvent.click(title('File'));
    document.removeEventListener('click', pageClick);
    expect(pageClick).not.toHaveBeenCalled();
  });

  it('titles and items follow the interface language', () => {
    setup('uk');
    fireEvent.click(title('Файл'));
    expect(screen.getByText('Налаштування...')).toBeInTheDocument();
    expect(screen.getByText('Вихід')).toBeInTheDocument();
  });
});

describe('menu items', () => {
  type Props = ReturnType<typeof setup>;
  it.each<[string, string, (props: Props) => void]>([
    ['File', 'Settings...', (p) => expect(p.onOpenSettings.mock.calls).toEqual([[]])],
    ['File', 'AI Model Selection', (p) => expect(p.onOpenSettings.mock.calls).toEqual([['models']])],
    ['File', 'AI API Key...', (p) => expect(p.onOpenAuth).toHaveBeenCalledTimes(1)],
    ['Version', 'Check for updates...', (p) => expect(p.onCheckUpdate).toHaveBeenCalledTimes(1)],
    ['View', 'Themes', (p) => expect(p.onOpenSettings.mock.calls).toEqual([[]])],
  ])('%s › %s runs its action and closes the menu', (menu, item, check) => {
    const props = setup();
    fireEvent.click(title(menu));
    fireEvent.click(screen.getByText(item));
    check(props);
    expect(openMenus()).toEqual([]);
  });

  // The window items cancel their click and keep it from travelling up, as the window buttons
  // do; the close items only send their command.
  it.each([
    ['File', 'Exit', 'window_close', ['file'], false],
    ['Window', 'Close Window', 'window_close', ['window'], false],
    ['Window', 'Minimize', 'window_minimize', [], true],
    ['Window', 'Maximize / Restore', 'window_toggle_maximize', [], true],
  ])('%s › %s sends %s (menus left open: %j, click cancelled: %s)', (menu, item, command, stillOpen, cancelled) => {
    const host = installFakeHost();
    setup();
    fireEvent.click(title(menu));
    const pageClick = vi.fn();
    document.addEventListener('click', pageClick);
    const notCancelled = fireEvent.click(screen.getByText(item, { selector: '.dropdown-item span' }));
    document.removeEventListener('click', pageClick);
    expect(host.mock.calls).toEqual([[command, {}]]);
    expect(openMenus()).toEqual(stillOpen);
    expect(notCancelled).toBe(!cancelled);
    expect(pageClick).toHaveBeenCalledTimes(cancelled ? 0 : 1);
  });

  it('Exit and Ctrl+, carry their hints as labels only', () => {
    setup();
    fireEvent.click(title('File'));
    expect(screen.getByText('Ctrl+,')).toHaveClass('shortcut-hint');
    expect(screen.getByText('Alt+F4')).toHaveClass('shortcut-hint');
    expect(screen.getByText('Exit').closest('button')).toHaveClass('dropdown-item', 'danger');
  });

  it('the support item opens the support channel', () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    setup();
    fireEvent.click(title('Version'));
    fireEvent.click(screen.getByText('Contact Telegram Support'));
    expect(open).toHaveBeenCalledWith(SUPPORT_CHANNEL_URL, '_blank', 'noopener,noreferrer');
  });
});

describe('window buttons', () => {
  it.each([
    ['Minimize', 'window_minimize'],
    ['Maximize / Restore', 'window_toggle_maximize'],
    ['Close Window', 'window_close'],
  ])('%s sends %s; neither its press nor its click travels up', (tooltip, command) => {
    const host = installFakeHost();
    setup();
    const bubbled = vi.fn();
    document.addEventListener('mousedown', bubbled);
    document.addEventListener('click', bubbled);
    const button = screen.getByTitle(tooltip);
    fireEvent.mouseDown(button);
    const notCancelled = fireEvent.click(button);
    document.removeEventListener('mousedown', bubbled);
    document.removeEventListener('click', bubbled);
    expect(host.mock.calls).toEqual([[command, {}]]);
    expect(bubbled).not.toHaveBeenCalled();
    expect(notCancelled).toBe(false);
  });
});
