import { act, fireEvent, render, screen } from '@testing-library/react';
import { SERVICE_BASE_URL } from '../../appInfo';
import { installFakeHost, removeFakeHost } from '../../shell/testHost';
import type { LanguageCode } from '../../texts';
import type { UpdateInfo } from '../../types';
import UpdateDialog from './UpdateDialog';

// A shell whose commands answer only when the test says so.
type Settle = { resolve: (value: unknown) => void; reject: (text: string) => void };
let pending: Array<{ name: string; args: Record<string, unknown> } & Settle> = [];

function installShell() {
  return installFakeHost(
    (name, args) => new Promise((resolve, reject) => pending.push({ name, args, resolve, reject })),
  );
}

/** Answers the oldest unanswered call of `name`. */
async function answer(name: string, outcome: { ok: true } | { error: string }) {
  const index = pending.findIndex((call) => call.name === name);
  expect(index, `no unanswered ${name}`).toBeGreaterThanOrEqual(0);
  const [call] = pending.splice(index, 1);
  await act(async () => {
    if ('error' in outcome) call.reject(outcome.error);
    else call.resolve(null);
  });
}

const OFFER: UpdateInfo = { version: '1.1.0', notes: ['Faster drafts', 'Ukrainian interface'] };

function setup(updateInfo: UpdateInfo = OFFER, uiLanguage: LanguageCode | 'none' = 'en') {
  const props = {
    updateInfo,
    onClose: vi.fn(),
    onShowToast: vi.fn(),
    currentVersion: '1.0.0',
    ...(uiLanguage === 'none' ? {} : { uiLanguage }),
  };
  const view = render(<UpdateDialog {...props} />);
  return { props, ...view };
}

const primary = () => document.querySelector<HTMLButtonElement>('.primary-update-btn')!;
const secondary = () => document.querySelector<HTMLButtonElement>('.secondary-action-btn')!;
const progressText = () => document.querySelector('.progress-info span:last-child')?.textContent;
const fillWidth = () => document.querySelector<HTMLElement>('.progress-fill')?.style.width;
const tick = () => act(() => vi.advanceTimersByTime(250));

beforeEach(() => {
  pending = [];
  vi.useFakeTimers();
  installShell();
});

afterEach(async () => {
  // Downloads queue behind each other: none may be left unanswered for the next test.
  await act(async () => {
    for (const call of pending.splice(0)) call.reject('test ended');
  });
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeFakeHost();
});

describe('the offer', () => {
  it('two notes and no date: versions, the fallback date, two checked notes, Update Now (v1.1.0)', () => {
    setup();
    expect(document.querySelector('.update-modal-title')).toHaveTextContent('Tovrin Update Available');
    expect(document.querySelector('.current-ver')).toHaveTextContent(/^v1\.0\.0$/);
    expect(document.querySelector('.arrow-sep')).toHaveTextContent('➔');
    expect(document.querySelector('.new-ver')).toHaveTextContent(/^v1\.1\.0$/);
    expect(document.querySelector('.release-date')).toHaveTextContent(/^2026-08-01$/);
    expect(document.querySelector('.notes-section-title')).toHaveTextContent("What's new in this version:");
    const items = Array.from(document.querySelectorAll('.notes-list li'));
    expect(items.map((item) => item.textContent)).toEqual(['Faster drafts', 'Ukrainian interface']);
    expect(items.every((item) => item.querySelector('.note-check-icon'))).toBe(true);
    expect(primary()).toHaveTextContent(/^Update Now \(v1\.1\.0\)$/);
    expect(primary()).toBeEnabled();
    expect(secondary()).toHaveTextContent(/^Later$/);
    expect(document.querySelector('.download-progress-box')).toBeNull();
    expect(document.querySelector('.update-success-banner')).toBeNull();
  });

  it.each([
    ['one text', 'Everything is new', ['Everything is new']],
    ['no notes', undefined, ['']],
  ])('notes as %s: one item without a check icon', (_name, notes, texts) => {
    setup({ version: '2.0.0', notes, release_date: '2026-09-30' });
    const items = Array.from(document.querySelectorAll('.notes-list li'));
    expect(items.map((item) => item.textContent)).toEqual(texts);
    expect(document.querySelector('.note-check-icon')).toBeNull();
    expect(document.querySelector('.release-date')).toHaveTextContent('2026-09-30');
  });

  it.each([
    ['the × button', 1, () => document.querySelector<HTMLElement>('.update-modal-header .close-btn')!],
    ['Later', 1, secondary],
    ['the overlay', 1, () => document.querySelector<HTMLElement>('.modal-overlay')!],
    ['the box', 0, () => document.querySelector<HTMLElement>('.update-modal-box')!],
    ['the notes', 0, () => document.querySelector<HTMLElement>('.notes-list')!],
  ])('a click on %s calls onClose %d times', (_name, closes, target) => {
    const { props } = setup();
    fireEvent.click(target());
    expect(props.onClose).toHaveBeenCalledTimes(closes);
  });

  it('speaks the interface language, Russian when none is given', () => {
    const { unmount } = setup(OFFER, 'uk');
    expect(document.querySelector('.update-modal-title')).toHaveTextContent('Доступне оновлення Tovrin');
    expect(primary()).toHaveTextContent('Оновити зараз (v1.1.0)');
    expect(secondary()).toHaveTextContent('Пізніше');
    unmount();
    setup(OFFER, 'none');
    expect(primary()).toHaveTextContent('Обновить сейчас (v1.1.0)');
  });
});

describe('Update Now', () => {
  it('sends the offered address, shows 15 at once, 20 to 34 after a tick and never more than 90', async () => {
    const random = vi.spyOn(Math, 'random').mockReturnValue(0);
    setup({ ...OFFER, download_url: 'https://cdn.example/Tovrin 1.1.0.exe' });
    fireEvent.click(primary());
    expect(pending.map(({ name, args }) => [name, args])).toEqual([
      ['download_and_run_update', { installerUrl: 'https://cdn.example/Tovrin 1.1.0.exe' }],
    ]);
    expect(progressText()).toBe('15%');
    expect(fillWidth()).toBe('15%');
    expect(document.querySelector('.progress-info span')).toHaveTextContent('Downloading update package...');
    expect(primary()).toBeDisabled();
    expect(primary()).toHaveTextContent(/^Installing\.\.\. 15%$/);
    expect(primary().querySelector('.spin-icon')).not.toBeNull();
    expect(secondary()).toBeEnabled();

    await tick();
    expect(progressText()).toBe('20%');
    random.mockReturnValue(0.9999);
    await tick();
    expect(progressText()).toBe('39%');
    for (let i = 0; i < 20; i++) await tick();
    expect(progressText()).toBe('90%');
    expect(fillWidth()).toBe('90%');
    expect(primary()).toHaveTextContent('Installing... 90%');
  });

  it('the highest first step is 34', async () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.9999);
    setup();
    fireEvent.click(primary());
    await tick();
    expect(progressText()).toBe('34%');
  });

  it('without a download address the service installer is sent; a second press sends nothing', () => {
    setup();
    fireEvent.click(primary());
    fireEvent.click(primary());
    expect(pending.map(({ args }) => args)).toEqual([{ installerUrl: `${SERVICE_BASE_URL}/Tovrin_Setup.exe` }]);
  });

  it('success: timer stopped, banner, Close and the green Relaunch button, English toast', async () => {
    const { props } = setup(OFFER, 'uk');
    fireEvent.click(primary());
    await answer('download_and_run_update', { ok: true });
    expect(document.querySelector('.download-progress-box')).toBeNull();
    expect(document.querySelector('.update-success-banner')).toHaveTextContent(
      'Оновлення завантажено! Натисніть кнопку нижче для встановлення.',
    );
    expect(secondary()).toHaveTextContent(/^Закрити$/);
    expect(primary()).toHaveTextContent(/^Перезапустити Tovrin$/);
    expect(primary()).toBeEnabled();
    expect(primary().style.background).toBe('rgb(16, 185, 129)');
    expect(primary().style.color).toBe('rgb(255, 255, 255)');
    expect(props.onShowToast.mock.calls).toEqual([['Update installed in background! Restart Tovrin to apply.', 'success']]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('failure: error toast with the text, progress gone, Update Now again, a new attempt from 15', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const { props } = setup(OFFER, 'ru');
    fireEvent.click(primary());
    await tick();
    await answer('download_and_run_update', { error: 'Downloaded file too small (999999B), download corrupted' });
    expect(props.onShowToast.mock.calls).toEqual([
      ['Auto-update failed: Downloaded file too small (999999B), download corrupted', 'error'],
    ]);
    expect(error.mock.calls).toEqual([['Failed auto update download:', 'Downloaded file too small (999999B), download corrupted']]);
    expect(document.querySelector('.download-progress-box')).toBeNull();
    expect(document.querySelector('.update-success-banner')).toBeNull();
    expect(primary()).toBeEnabled();
    expect(primary()).toHaveTextContent('Обновить сейчас (v1.1.0)');
    expect(vi.getTimerCount()).toBe(0);

    fireEvent.click(primary());
    expect(progressText()).toBe('15%');
    expect(pending).toHaveLength(1);
  });

  it.each([
    ['success', { ok: true } as const, ['Update installed in background! Restart Tovrin to apply.', 'success']],
    ['failure', { error: 'no network' }, ['Auto-update failed: no network', 'error']],
  ])('closed with Later during the download, the %s toast still comes', async (_name, outcome, toast) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { props, unmount } = setup();
    fireEvent.click(primary());
    fireEvent.click(secondary());
    expect(props.onClose).toHaveBeenCalledTimes(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
    await answer('download_and_run_update', outcome);
    expect(props.onShowToast.mock.calls).toEqual([toast]);
  });
});

describe('Relaunch', () => {
  async function finishedDialog() {
    const view = setup();
    fireEvent.click(primary());
    await answer('download_and_run_update', { ok: true });
    view.props.onShowToast.mockClear();
    return view;
  }

  it('calls relaunch_app once however often it is pressed while the call is open', async () => {
    await finishedDialog();
    fireEvent.click(primary());
    fireEvent.click(primary());
    expect(pending.map(({ name, args }) => [name, args])).toEqual([['relaunch_app', {}]]);
  });

  it('a failure: console error, toast, the dialog stays finished and the button works again', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { props } = await finishedDialog();
    fireEvent.click(primary());
    await answer('relaunch_app', { error: 'Installer file not found at: /tmp/Tovrin_Update_Setup.exe' });
    expect(props.onShowToast.mock.calls).toEqual([
      ['Relaunch failed: Installer file not found at: /tmp/Tovrin_Update_Setup.exe', 'error'],
    ]);
    expect(error.mock.calls).toEqual([['Failed to relaunch:', 'Installer file not found at: /tmp/Tovrin_Update_Setup.exe']]);
    expect(document.querySelector('.update-success-banner')).not.toBeNull();
    expect(primary()).toHaveTextContent('Relaunch Tovrin');
    fireEvent.click(primary());
    expect(pending.map(({ name }) => name)).toEqual(['relaunch_app']);
    expect(screen.queryByText('Update Now (v1.1.0)')).toBeNull();
  });
});
