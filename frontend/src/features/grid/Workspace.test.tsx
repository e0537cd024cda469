import { act, fireEvent, render, screen } from '@testing-library/react';
import { installFakeHost, removeFakeHost } from '../../shell/testHost';
import type { LanguageCode } from '../../texts';
import type { AssetStatus } from '../../types';
import Workspace, { type WorkspaceProps } from './Workspace';
import { testGroup } from '../../workingSet/testGroups';
import { until } from '../../testUntil';

// Every drawing of a card asks once for its checkbox tooltip: that counts card renders.
const drawn = vi.hoisted(() => ({ cards: 0 }));
vi.mock('../../texts', async (importOriginal) => {
  const original = await importOriginal<typeof import('../../texts')>();
  return {
    ...original,
    viewText: (...args: Parameters<typeof original.viewText>) => {
      if (args[0] === 'cardCheckboxTip') drawn.cards += 1;
      return original.viewText(...args);
    },
  };
});

const group = testGroup;

const THREE = [group('a'), group('b'), group('c')];

function props(overrides: Partial<WorkspaceProps> = {}): WorkspaceProps {
  return {
    assets: THREE,
    selectedIds: [],
    onSelectAsset: vi.fn(),
    onSelectAll: vi.fn(),
    onGenerateSingle: vi.fn(),
    onExportCSV: vi.fn(),
    onWriteEXIF: vi.fn(),
    uiLanguage: 'en',
    ...overrides,
  };
}

const cards = () => Array.from(document.querySelectorAll<HTMLElement>('.image-card'));
const card = (name: string) => screen.getByText(name, { selector: '.file-name' }).closest<HTMLElement>('.image-card')!;
const image = (name: string) => card(name).querySelector<HTMLImageElement>('img.asset-thumb')!;
const selectAllButton = () => document.querySelector<HTMLButtonElement>('.tool-btn')!;
const actionButtons = () => Array.from(document.querySelectorAll<HTMLButtonElement>('.action-btn'));

beforeEach(() => {
  drawn.cards = 0;
});

afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('toolbar', () => {
  it('with no groups: the welcome screen, both actions disabled, a select-all count of zero', () => {
    const given = props({ assets: [] });
    render(<Workspace {...given} />);
    expect(screen.getByText('Welcome to Tovrin!')).toHaveClass('welcome-hero-title');
    expect(selectAllButton()).toHaveTextContent('Select All (0)');
    expect(selectAllButton()).toHaveAttribute('title', 'Select All Files');
    expect(selectAllButton()).toBeEnabled();
    expect(actionButtons().map((button) => [button.textContent, button.disabled])).toEqual([
      ['Export CSV', true],
      ['Write Metadata', true],
    ]);
    expect(document.querySelector('.selection-count')).toBeNull();
    expect(document.querySelector('.asset-grid')).toBeNull();
  });

  it('with groups: the count, the selection count, and each button calls its action without arguments', () => {
    const given = props({ selectedIds: ['a', 'c'] });
    render(<Workspace {...given} />);
    expect(selectAllButton()).toHaveTextContent('Select All (3)');
    expect(screen.getByText('Selected: 2')).toHaveClass('selection-count');
    fireEvent.click(selectAllButton());
    const [exportButton, writeButton] = actionButtons();
    fireEvent.click(exportButton);
    fireEvent.click(writeButton);
    expect(given.onSelectAll).toHaveBeenCalledWith();
    expect(given.onExportCSV).toHaveBeenCalledWith();
    expect(given.onWriteEXIF).toHaveBeenCalledWith();
    expect(document.querySelector('.welcome-hero-container')).toBeNull();
  });

  it.each<[LanguageCode, string, string]>([
    ['en', 'Deselect All', 'Select All Files'],
    ['uk', 'Зняти виділення з усіх', 'Виділити всі файли'],
    ['ru', 'Снять выделение со всех', 'Выделить все файлы'],
  ])('in %s the select-all tooltip reads %j with every group selected, else %j', (uiLanguage, all, some) => {
    const { rerender } = render(<Workspace {...props({ uiLanguage, selectedIds: ['c', 'b', 'a'] })} />);
    expect(selectAllButton()).toHaveAttribute('title', all);
    rerender(<Workspace {...props({ uiLanguage, selectedIds: ['a'] })} />);
    expect(selectAllButton()).toHaveAttribute('title', some);
  });

  it.each<[LanguageCode, string, string, string, string]>([
    ['ru', 'Вас приветствует Tovrin!', 'Авто-генерация', 'Поддерживаемые форматы: JPG, PNG, EPS, AI, WEBP', 'Выбрать все (0)'],
    ['uk', 'Welcome to Tovrin!', 'Auto Generation', 'Supported formats: JPG, PNG, EPS, AI, WEBP', 'Вибрати все (0)'],
    ['en', 'Welcome to Tovrin!', 'Auto Generation', 'Supported formats: JPG, PNG, EPS, AI, WEBP', 'Select All (0)'],
  ])('the welcome screen in %s', (uiLanguage, title, heading, footer, selectAll) => {
    render(<Workspace {...props({ assets: [], uiLanguage })} />);
    expect(screen.getByText(title)).toBeInTheDocument();
    expect(screen.getByText(heading, { selector: 'h3' })).toBeInTheDocument();
    expect(screen.getByText(footer)).toBeInTheDocument();
    expect(Array.from(document.querySelectorAll('.feature-badge'), (badge) => badge.textContent?.trim())).toEqual([
      'AI Magic',
      'EXIF / IPTC',
      'Smart Batch',
    ]);
    expect(selectAllButton()).toHaveTextContent(selectAll);
  });
});

describe('cards', () => {
  it('one card per group in list order, each marked by the selection', () => {
    render(<Workspace {...props({ selectedIds: ['b'] })} />);
    expect(cards().map((element) => element.querySelector('.file-name')!.textContent)).toEqual(['a', 'b', 'c']);
    expect(card('b')).toHaveClass('image-card', 'selected');
    expect(card('a')).not.toHaveClass('selected');
    const box = card('b').querySelector('.card-select-checkbox')!;
    expect(box).toHaveClass('checked');
    expect(box.querySelector('svg')).not.toBeNull();
    expect(card('a').querySelector('.card-select-checkbox svg')).toBeNull();
    expect(box).toHaveAttribute('title', 'Select / Deselect');
  });

  it('an EPS, AI and JPEG group: the JPEG as a lazy preview, three badges in order, vector ones marked', () => {
    const mixed = group('Fox Den', { extensions: ['EPS', 'AI', 'JPG'], imagePreviewPath: '/f/Fox Den.jpg' });
    render(<Workspace {...props({ assets: [mixed] })} />);
    const thumb = image('Fox Den');
    expect(thumb).toHaveAttribute('src', 'asset://localhost/%2Ff%2FFox%20Den.jpg');
    expect(thumb).toHaveAttribute('loading', 'lazy');
    expect(thumb).toHaveAttribute('alt', 'Fox Den');
    expect(Array.from(card('Fox Den').querySelectorAll('.format-badge'), (badge) => [badge.textContent, badge.className])).toEqual([
      ['EPS', 'format-badge format-eps'],
      ['AI', 'format-badge format-ai'],
      ['JPG', 'format-badge format-jpg'],
    ]);
    expect(screen.getByText('Fox Den', { selector: '.file-name' })).toHaveAttribute('title', 'Fox Den');
    expect(card('Fox Den').querySelector('.card-gen-btn')).toHaveAttribute('title', 'Generate Metadata (AI)');
  });

  it('a group without a preview path shows its extensions; an empty name gives the alternative text "asset"', () => {
    render(<Workspace {...props({ assets: [group('v', { extensions: ['EPS', 'AI'], imagePreviewPath: '' }), group('', { baseName: '' })] })} />);
    expect(screen.getByText('EPS · AI')).toHaveClass('no-preview');
    expect(document.querySelector('img.asset-thumb')).toHaveAttribute('alt', 'asset');
  });

  it.each<[AssetStatus, LanguageCode, string | null, string | null]>([
    ['idle', 'en', null, null],
    ['completed', 'en', 'status-badge done', 'Ready'],
    ['processing', 'en', 'status-badge processing', 'Analyzing...'],
    ['error', 'en', 'status-badge error', 'Error'],
    ['completed', 'ru', 'status-badge done', 'Готово'],
    ['processing', 'uk', 'status-badge processing', 'Аналіз...'],
  ])('status %s in %s shows %s', (status, uiLanguage, className, text) => {
    render(<Workspace {...props({ assets: [group('s', { status })], uiLanguage })} />);
    const badge = document.querySelector('.status-badge');
    if (className === null) {
      expect(badge).toBeNull();
      return;
    }
    expect(badge).toHaveAttribute('class', className);
    expect(badge!.textContent?.trim()).toBe(text);
    expect(badge!.querySelector('svg')).not.toBeNull();
    expect(badge!.parentElement).toHaveClass('status-badge-overlay');
  });
});

describe('clicks on a card', () => {
  it.each([
    ['a plain click', {}, { ctrlKey: false, metaKey: false, shiftKey: false }],
    ['a Ctrl-click', { ctrlKey: true }, { ctrlKey: true, metaKey: false, shiftKey: false }],
    ['a Meta-click', { metaKey: true }, { ctrlKey: false, metaKey: true, shiftKey: false }],
    ['a Shift-click', { shiftKey: true }, { ctrlKey: false, metaKey: false, shiftKey: true }],
  ])('%s hands the id and the modifiers to the selection', (_name, modifiers, expected) => {
    const given = props();
    render(<Workspace {...given} />);
    fireEvent.click(card('b'), modifiers);
    expect(given.onSelectAsset).toHaveBeenCalledExactlyOnceWith('b', expected);
  });

  it('the checkbox acts as a Ctrl-click on its group alone and does not reach the card', () => {
    const given = props();
    render(<Workspace {...given} />);
    fireEvent.click(card('c').querySelector('.card-select-checkbox')!, { shiftKey: true });
    expect(given.onSelectAsset).toHaveBeenCalledExactlyOnceWith('c', { ctrlKey: true });
  });

  it('the draft button drafts its group and leaves the selection alone', () => {
    const given = props();
    render(<Workspace {...given} />);
    fireEvent.click(card('a').querySelector('.card-gen-btn')!);
    expect(given.onGenerateSingle).toHaveBeenCalledExactlyOnceWith('a');
    expect(given.onSelectAsset).not.toHaveBeenCalled();
  });
});

describe('preview fallback', () => {
  it('a failed image is replaced by the thumbnail, asked for once per path', async () => {
    const invoke = installFakeHost(() => Promise.resolve('data:image/jpeg;base64,AAAA'));
    const { rerender } = render(<Workspace {...props({ assets: [group('a')] })} />);
    fireEvent.error(image('a'));
    await until(() => expect(image('a')).toHaveAttribute('src', 'data:image/jpeg;base64,AAAA'));
    expect(invoke).toHaveBeenCalledExactlyOnceWith('get_file_thumbnail', { filePath: '/f/a.jpg' });
    fireEvent.error(image('a'));
    await act(async () => {});
    expect(invoke).toHaveBeenCalledTimes(1);

    // A new preview path starts over with its own address and its own attempt.
    rerender(<Workspace {...props({ assets: [group('a', { imagePreviewPath: '/f/a.png' })] })} />);
    expect(image('a')).toHaveAttribute('src', 'asset://localhost/%2Ff%2Fa.png');
    fireEvent.error(image('a'));
    await until(() => expect(invoke).toHaveBeenCalledTimes(2));
    expect(invoke).toHaveBeenLastCalledWith('get_file_thumbnail', { filePath: '/f/a.png' });
  });

  it('the listing\'s address is shown; a new address for the same path loads the picture again', async () => {
    const invoke = installFakeHost(() => Promise.resolve('data:image/jpeg;base64,CCCC'));
    const listed = (version: string) => group('a', { imagePreviewUrl: `asset://localhost/%2Ff%2Fa.jpg?v=${version}` });
    const { rerender } = render(<Workspace {...props({ assets: [listed('1-1')] })} />);
    expect(image('a')).toHaveAttribute('src', 'asset://localhost/%2Ff%2Fa.jpg?v=1-1');
    fireEvent.error(image('a'));
    await until(() => expect(image('a')).toHaveAttribute('src', 'data:image/jpeg;base64,CCCC'));

    // The file changed on disk: its new address replaces the thumbnail, with a new attempt.
    rerender(<Workspace {...props({ assets: [listed('2-5')] })} />);
    expect(image('a')).toHaveAttribute('src', 'asset://localhost/%2Ff%2Fa.jpg?v=2-5');
    fireEvent.error(image('a'));
    await until(() => expect(invoke).toHaveBeenCalledTimes(2));
    // The same address again keeps what the card shows.
    await until(() => expect(image('a')).toHaveAttribute('src', 'data:image/jpeg;base64,CCCC'));
    rerender(<Workspace {...props({ assets: [listed('2-5')] })} />);
    expect(image('a')).toHaveAttribute('src', 'data:image/jpeg;base64,CCCC');
  });

  it.each([
    ['the thumbnail fails', () => Promise.reject('Failed to open image')],
    ['the thumbnail is empty', () => Promise.resolve('')],
  ])('when %s the failed image stays and nothing is asked again', async (_name, answer) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const invoke = installFakeHost(answer);
    render(<Workspace {...props({ assets: [group('a')] })} />);
    fireEvent.error(image('a'));
    await act(async () => {});
    expect(image('a')).toHaveAttribute('src', 'asset://localhost/%2Ff%2Fa.jpg');
    fireEvent.error(image('a'));
    await act(async () => {});
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('a card whose group stays in the list keeps its thumbnail when the list is made anew', async () => {
    installFakeHost(() => Promise.resolve('data:image/jpeg;base64,BBBB'));
    const { rerender } = render(<Workspace {...props({ assets: [group('a'), group('b')] })} />);
    fireEvent.error(image('b'));
    await until(() => expect(image('b')).toHaveAttribute('src', 'data:image/jpeg;base64,BBBB'));
    rerender(<Workspace {...props({ assets: [group('b'), group('c')] })} />);
    expect(image('b')).toHaveAttribute('src', 'data:image/jpeg;base64,BBBB');
  });
});

describe('redrawing', () => {
  it('draws again only the card whose group record or selected state changed', () => {
    const given = props();
    const { rerender } = render(<Workspace {...given} />);
    expect(drawn.cards).toBe(3);

    drawn.cards = 0;
    rerender(<Workspace {...given} assets={[...THREE]} />);
    expect(drawn.cards).toBe(0);

    const changed = [THREE[0], { ...THREE[1], status: 'processing' as const }, THREE[2]];
    rerender(<Workspace {...given} assets={changed} />);
    expect(drawn.cards).toBe(1);
    expect(card('b').querySelector('.status-badge')).toHaveTextContent('Analyzing...');

    drawn.cards = 0;
    rerender(<Workspace {...given} assets={changed} selectedIds={['c']} />);
    expect(drawn.cards).toBe(1);

    drawn.cards = 0;
    rerender(<Workspace {...given} assets={changed} selectedIds={['c']} uiLanguage="ru" />);
    expect(drawn.cards).toBe(3);
  });
});
