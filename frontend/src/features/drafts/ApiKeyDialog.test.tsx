import { fireEvent, render, screen } from '@testing-library/react';
import { installFakeHost, removeFakeHost } from '../../shell/testHost';
import type { LanguageCode } from '../../texts';
import ApiKeyDialog, { GEMINI_KEY_PAGE_URL, type ApiKeyDialogProps } from './ApiKeyDialog';

function setUp(props: Partial<ApiKeyDialogProps> = {}) {
  const all: ApiKeyDialogProps = { isOpen: true, onClose: vi.fn(), userApiKey: '', onSaveAuth: vi.fn(), uiLanguage: 'en', ...props };
  const view = render(<ApiKeyDialog {...all} />);
  return { ...all, view, rerender: (next: Partial<ApiKeyDialogProps>) => view.rerender(<ApiKeyDialog {...all} {...next} />) };
}

const field = () => document.querySelector<HTMLInputElement>('.modal-input')!;

afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('ApiKeyDialog', () => {
  it('shows nothing while closed', () => {
    setUp({ isOpen: false });
    expect(document.body.innerHTML).toBe('<div></div>');
  });

  it.each<[LanguageCode | undefined, string, string, string]>([
    ['en', 'Google AI Studio API Key', 'Save Key', 'Cancel'],
    ['uk', 'API Ключ Google AI Studio', 'Зберегти ключ', 'Скасувати'],
    [undefined, 'API Ключ Google AI Studio', 'Сохранить ключ', 'Отмена'],
  ])('in %j: its texts, a masked field and the fixed English label', (uiLanguage, title, save, cancel) => {
    setUp({ uiLanguage });
    expect(document.querySelector('.modal-header')).toHaveTextContent(title);
    expect(screen.getByText(save).closest('button')).toHaveClass('modal-btn', 'primary');
    expect(screen.getByText(cancel).closest('button')).toHaveClass('modal-btn', 'secondary');
    expect(document.querySelector('.setting-title')).toHaveTextContent('Google Gemini API Key');
    expect(field()).toHaveAttribute('type', 'password');
    expect(field().placeholder).toBe('AIzaSy...');
    expect(document.querySelector('.modal-overlay > .modal-box .modal-body .setting-row-card')).not.toBeNull();
  });

  it('saves the trimmed text, then closes', () => {
    const { onSaveAuth, onClose } = setUp();
    fireEvent.change(field(), { target: { value: '  AIzaSyNEW \t' } });
    fireEvent.click(screen.getByText('Save Key'));
    expect(onSaveAuth).toHaveBeenCalledWith('AIzaSyNEW');
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(vi.mocked(onSaveAuth).mock.invocationCallOrder[0]).toBeLessThan(vi.mocked(onClose).mock.invocationCallOrder[0]);
  });

  it.each([
    ['Cancel', () => fireEvent.click(screen.getByText('Cancel'))],
    ['the close button', () => fireEvent.click(document.querySelector('.modal-close-btn')!)],
    ['the overlay', () => fireEvent.click(document.querySelector('.modal-overlay')!)],
  ])('%s closes without saving', (_case, close) => {
    const { onSaveAuth, onClose } = setUp();
    close();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onSaveAuth).not.toHaveBeenCalled();
  });

  it('a click inside the box does not close it', () => {
    const { onClose } = setUp();
    fireEvent.click(document.querySelector('.modal-body')!);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('starts as the key held, follows it until the user types, and keeps the typing over a reopening', () => {
    const { rerender } = setUp({ userApiKey: '' });
    expect(field().value).toBe('');
    rerender({ userApiKey: 'AIzaSyFROMSTORE' });
    expect(field().value).toBe('AIzaSyFROMSTORE');
    fireEvent.change(field(), { target: { value: 'AIzaSyTYPED ' } });
    rerender({ isOpen: false, userApiKey: 'AIzaSyTYPED' });
    rerender({ isOpen: true, userApiKey: 'AIzaSyTYPED' });
    expect(field().value).toBe('AIzaSyTYPED ');
  });

  it('an emptied field saves an empty key', () => {
    const { onSaveAuth } = setUp({ userApiKey: 'AIzaSyOLD' });
    fireEvent.change(field(), { target: { value: '' } });
    fireEvent.click(screen.getByText('Save Key'));
    expect(onSaveAuth).toHaveBeenCalledWith('');
  });

  it("opens Google's key page once through the shell", () => {
    const host = installFakeHost();
    setUp();
    fireEvent.click(document.querySelector('.get-api-key-btn')!);
    expect(host.mock.calls).toEqual([['open_url', { url: GEMINI_KEY_PAGE_URL }]]);
    expect(GEMINI_KEY_PAGE_URL).toBe('https://aistudio.google.com/app/apikey');
    expect(screen.getByText('Get a free API key at Google AI Studio')).toBeInTheDocument();
  });
});
