import { act, fireEvent, render, screen } from '@testing-library/react';
import type { MetadataPanelProps } from '../features/editor/MetadataPanel';
import type { SettingsDialogProps } from '../features/settings/SettingsDialog';
import { applyThemeColors } from '../features/settings/themes';
import { installFakeHost, removeFakeHost } from '../shell/testHost';
import App from './App';
import { until } from '../testUntil';

const seen = vi.hoisted(() => ({
  settingsDialog: [] as SettingsDialogProps[],
  metadataPanel: [] as MetadataPanelProps[],
  sparklesRenders: 0,
  hardDriveRenders: 0,
  cardRenders: 0,
}));

vi.mock('../features/settings/SettingsDialog', () => ({
  default: (props: SettingsDialogProps) => {
    seen.settingsDialog.push(props);
    return null;
  },
}));

vi.mock('../features/editor/MetadataPanel', () => ({
  default: (props: MetadataPanelProps) => {
    seen.metadataPanel.push(props);
    return <div className="metadata-panel" style={props.style} />;
  },
}));

// Every drawing of an asset card asks once for its checkbox tooltip.
vi.mock('../texts', async (importOriginal) => {
  const original = await importOriginal<typeof import('../texts')>();
  return {
    ...original,
    viewText: (...args: Parameters<typeof original.viewText>) => {
      if (args[0] === 'cardCheckboxTip') seen.cardRenders += 1;
      return original.viewText(...args);
    },
  };
});

// Counts the drawings of the navigation rail through its brand icon.
vi.mock('lucide-react', async (importOriginal) => {
  const original = await importOriginal<typeof import('lucide-react')>();
  return {
    ...original,
    Sparkles: () => {
      seen.sparklesRenders += 1;
      return null;
    },
    // Drawn once by every drive node of the folder tree.
    HardDrive: () => {
      seen.hardDriveRenders += 1;
      return null;
    },
  };
});

const lastOf = <T,>(list: T[]) => list[list.length - 1];
const stored = (key: string) => localStorage.getItem(key);
const storedSettings = () => JSON.parse(stored('tovrin_app_settings')!);
const resizers = () => Array.from(document.querySelectorAll<HTMLElement>('.panel-resizer'));
const tree = () => document.querySelector<HTMLElement>('.file-tree-container')!;
const inspector = () => document.querySelector<HTMLElement>('.metadata-panel')!;
const rail = () => document.querySelector<HTMLElement>('.nav-rail')!;

/** A file record as the native side gives it. */
interface FileRecord {
  id: string;
  file_name: string;
  file_path: string;
  extension: string;
  version_label: string;
  preview_url: string | null;
  pair_path: string | null;
  title_en: string | null;
  desc_en: string | null;
  keywords_en: string[];
}

/** A folder listing as the native side gives it: one record per file. */
const listing = (...names: string[]): FileRecord[] =>
  names.map((name) => {
    const extension = name.slice(name.lastIndexOf('.') + 1);
    return { id: name, file_name: name, file_path: `/pics/${name}`, extension, version_label: '', preview_url: null, pair_path: null, title_en: null, desc_en: null, keywords_en: [] };
  });

let folderFiles: Record<string, FileRecord[]> = {};
let heldKey = '';
let host: ReturnType<typeof installFakeHost>;

beforeEach(() => {
  localStorage.clear();
  folderFiles = {};
  heldKey = '';
  host = installFakeHost((name, args) => {
    if (name === 'get_drives') return Promise.resolve([{ label: '/', path: '/' }]);
    if (name === 'get_subfolders') return Promise.resolve(args.path === '/' ? [{ name: 'pics', path: '/pics', has_children: false }] : []);
    if (name === 'get_folder_assets') return Promise.resolve(folderFiles[args.folderPath as string] ?? []);
    if (name === 'get_api_key') return Promise.resolve({ key: heldKey, available: true });
    if (name === 'store_api_key') return Promise.resolve({ available: true });
    if (name === 'get_file_thumbnail') return Promise.resolve(`data:image/jpeg;base64,${btoa(args.filePath as string)}`);
    return Promise.resolve(null);
  });
  seen.settingsDialog.length = 0;
  seen.metadataPanel.length = 0;
  seen.sparklesRenders = 0;
  seen.hardDriveRenders = 0;
  seen.cardRenders = 0;
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('style');
  window.innerWidth = 1280;
});

afterEach(() => removeFakeHost());

describe('start', () => {
  it('with empty storage: English, dark, 220/340 px, rail collapsed, default record written at once', () => {
    render(<App />);
    expect(screen.getByText('File', { selector: '.menu-item' })).toBeInTheDocument();
    expect(storedSettings()).toMatchObject({ theme: 'dark', uiLanguage: 'en', appLanguage: 'EN_ONLY' });
    expect(Object.keys(storedSettings())).toHaveLength(15);
    expect(document.documentElement).toHaveAttribute('data-theme', 'dark');
    expect(document.querySelector('.app-layout')).toHaveAttribute('data-theme', 'dark');
    expect(tree().style.width).toBe('220px');
    expect(inspector().style.width).toBe('340px');
    expect(rail()).toHaveClass('nav-rail', 'collapsed');
    expect(stored('tovrin_filetree_width')).toBeNull();
    // The resizer tooltips are Russian in every interface language.
    expect(resizers().map((resizer) => resizer.title)).toEqual([
      'Потяните мышью для изменения ширины дерева папок',
      'Потяните мышью для изменения ширины панели инспектора',
    ]);
  });

  it('a record without uiLanguage speaks Russian and is stored as it was, not filled up', () => {
    localStorage.setItem('tovrin_app_settings', '{"keywordCount":12}');
    render(<App />);
    expect(screen.getByText('Файл', { selector: '.menu-item' })).toBeInTheDocument();
    expect(storedSettings()).toEqual({ keywordCount: 12 });
    // Without theme the root element says dark, the layout row carries no attribute.
    expect(document.documentElement).toHaveAttribute('data-theme', 'dark');
    expect(document.querySelector('.app-layout')).not.toHaveAttribute('data-theme');
  });

  it('a bad stored text is replaced by the default record', () => {
    localStorage.setItem('tovrin_app_settings', 'not json');
    render(<App />);
    expect(storedSettings().uiLanguage).toBe('en');
  });

  it('only former keys: their values are used and the record is copied to the current key', () => {
    localStorage.setItem('larkspire_app_settings', '{"uiLanguage":"uk","theme":"light","lightBg":"#FAFAFA"}');
    localStorage.setItem('larkspire_filetree_width', '300');
    localStorage.setItem('larkspire_inspector_width', '400');
    render(<App />);
    expect(screen.getByText('Вигляд', { selector: '.menu-item' })).toBeInTheDocument();
    expect(storedSettings()).toEqual({ uiLanguage: 'uk', theme: 'light', lightBg: '#FAFAFA' });
    expect(document.documentElement).toHaveAttribute('data-theme', 'light');
    expect(document.documentElement.style.getPropertyValue('--bg-main')).toBe('#FAFAFA');
    expect([tree().style.width, inspector().style.width]).toEqual(['300px', '400px']);
    expect(stored('tovrin_filetree_width')).toBeNull();
    expect(stored('larkspire_app_settings')).not.toBeNull();
  });

  it.each([
    ['1000', '1000px'],
    ['abc', ''],
  ])('a stored width of %j gives an inline width of %j', (text, width) => {
    localStorage.setItem('tovrin_filetree_width', text);
    localStorage.setItem('tovrin_inspector_width', text);
    render(<App />);
    expect(tree().style.width).toBe(width);
    expect(inspector().style.width).toBe(width);
  });
});

describe('resizing', () => {
  it('the left resizer follows the pointer minus the rail, within 160-500, stored at every move', () => {
    render(<App />);
    const [left] = resizers();
    const pressAllowed = fireEvent.mouseDown(left, { clientX: 270 });
    expect(pressAllowed).toBe(false);
    expect(left).toHaveClass('active');
    expect(document.body.style.cursor).toBe('col-resize');
    expect(document.body.style.userSelect).toBe('none');

    fireEvent.mouseMove(window, { clientX: 0 });
    expect([tree().style.width, stored('tovrin_filetree_width')]).toEqual(['160px', '160']);
    fireEvent.mouseMove(window, { clientX: 5000 });
    expect([tree().style.width, stored('tovrin_filetree_width')]).toEqual(['500px', '500']);
    fireEvent.mouseMove(window, { clientX: 300 });
    expect(tree().style.width).toBe('252px');

    // Expanding the rail during the drag counts at the next move.
    fireEvent.click(document.querySelector('.brand-logo-btn')!);
    expect(rail()).toHaveClass('expanded');
    fireEvent.mouseMove(window, { clientX: 400 });
    expect(tree().style.width).toBe('235px');

    fireEvent.mouseUp(window);
    expect(left).not.toHaveClass('active');
    expect(document.body.style.cursor).toBe('');
    expect(document.body.style.userSelect).toBe('');
    fireEvent.mouseMove(window, { clientX: 450 });
    expect([tree().style.width, stored('tovrin_filetree_width')]).toEqual(['235px', '235']);
  });

  it.each([
    [1200, 260],
    [1000, 280],
    [100, 650],
  ])('in a 1280 px window the right resizer at x = %d gives %d px', (x, width) => {
    render(<App />);
    const pressAllowed = fireEvent.mouseDown(resizers()[1]);
    expect(pressAllowed).toBe(false);
    fireEvent.mouseMove(window, { clientX: x });
    fireEvent.mouseUp(window);
    expect(inspector().style.width).toBe(`${width}px`);
    expect(stored('tovrin_inspector_width')).toBe(String(width));
    expect(tree().style.width).toBe('220px');
  });

  it('a drag does not draw the rail again; its own state change does', () => {
    render(<App />);
    const before = seen.sparklesRenders;
    fireEvent.mouseDown(resizers()[0]);
    fireEvent.mouseMove(window, { clientX: 300 });
    fireEvent.mouseMove(window, { clientX: 320 });
    fireEvent.mouseUp(window);
    expect(seen.sparklesRenders).toBe(before);
    fireEvent.click(document.querySelector('.brand-logo-btn')!);
    expect(seen.sparklesRenders).toBe(before + 1);
  });
});

describe('callbacks', () => {
  it.each([
    ['the rail gear', () => fireEvent.click(screen.getByTitle('Settings...')), 'appearance'],
    [
      'File › AI Model Selection',
      () => {
        fireEvent.click(screen.getByText('File', { selector: '.menu-item' }));
        fireEvent.click(screen.getByText('AI Model Selection'));
      },
      'models',
    ],
  ])('%s opens the settings dialog on %s', (_name, act, tab) => {
    render(<App />);
    expect(lastOf(seen.settingsDialog).isOpen).toBe(false);
    act();
    expect(lastOf(seen.settingsDialog)).toMatchObject({ isOpen: true, initialTab: tab });
  });

  it('a settings replacement is stored whole, re-themes the page and keeps every callback identity', () => {
    render(<App />);
    const first = lastOf(seen.metadataPanel);
    const next = { ...first.settings, theme: 'gray' as const, grayBg: '#333333', keywordCount: 45 };
    act(() => first.onUpdateSettings(next));
    expect(storedSettings()).toEqual(next);
    expect(document.documentElement).toHaveAttribute('data-theme', 'gray');
    expect(document.documentElement.style.getPropertyValue('--bg-main')).toBe('#333333');
    const later = lastOf(seen.metadataPanel);
    expect(later.settings).toBe(next);
    for (const name of ['onUpdateSettings', 'onUpdateMetadata', 'onGenerateAI', 'onGenerateBatch', 'onRenameAsset'] as const) {
      expect(later[name]).toBe(first[name]);
    }
  });
});

describe('theme', () => {
  let frames: FrameRequestCallback[];
  const runFrames = () => act(() => frames.splice(0).forEach((callback) => callback(0)));
  const property = (name: string) => document.documentElement.style.getPropertyValue(name);

  beforeEach(() => {
    frames = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
  });
  afterEach(() => vi.restoreAllMocks());

  it('the first render derives the dark colours in a frame; a light record derives the light ones', () => {
    // A triple equal to the last one applied is skipped for the life of the page, so start from
    // another one.
    applyThemeColors('#000001', '#000002', '#000003');
    frames.length = 0;

    render(<App />);
    expect(property('--text-secondary')).toBe('');
    runFrames();
    expect(property('--text-secondary')).toBe('#8e9296');
    expect(property('--bg-sidebar')).toBe('#161616');
    expect(property('--accent-text')).toBe('#ffffff');

    const first = lastOf(seen.metadataPanel);
    act(() => first.onUpdateSettings({ ...first.settings, theme: 'light' }));
    expect(property('--bg-card')).toBe('#1c1c1c');
    runFrames();
    expect(property('--bg-card')).toBe('#ffffff');
    expect(property('--accent-text')).toBe('#F8F9FA');
    expect(property('--text-secondary')).toBe('#6d727b');
  });

  it.each([
    ['dark', 'darkBg', '--bg-main'],
    ['dark', 'darkFg', '--text-primary'],
    ['dark', 'darkAccent', '--accent-color'],
    ['light', 'lightBg', '--bg-main'],
    ['light', 'lightFg', '--text-primary'],
    ['light', 'lightAccent', '--accent-color'],
    ['gray', 'grayBg', '--bg-main'],
    ['gray', 'grayFg', '--text-primary'],
    ['gray', 'grayAccent', '--accent-color'],
  ] as const)('with theme %s, a new %s alone sets %s at once, before any frame', (theme, field, name) => {
    render(<App />);
    const first = lastOf(seen.metadataPanel);
    const themed = { ...first.settings, theme };
    act(() => first.onUpdateSettings(themed));
    act(() => first.onUpdateSettings({ ...themed, [field]: '#123456' }));
    expect(property(name)).toBe('#123456');
    expect(document.documentElement).toHaveAttribute('data-theme', theme);
  });
});

describe('working set', () => {
  const cardNames = () => Array.from(document.querySelectorAll('.image-card .file-name'), (name) => name.textContent);
  const card = (name: string) => screen.getByText(name, { selector: '.file-name' }).closest<HTMLElement>('.image-card')!;
  const selectedNames = () => Array.from(document.querySelectorAll('.image-card.selected .file-name'), (name) => name.textContent);
  const editorShows = () => lastOf(seen.metadataPanel).selectedAsset?.id;
  const folderCalls = () => host.mock.calls.filter(([name]) => name === 'get_folder_assets').map(([, args]) => args.folderPath);

  it.each([
    ['the current key', { tovrin_last_folder: '/pics', larkspire_last_folder: '/old' }],
    ['the former key alone', { larkspire_last_folder: '/pics' }],
    ['the former key when the current one is empty', { tovrin_last_folder: '', larkspire_last_folder: '/pics' }],
  ])('the folder opened last is opened again at start, from %s', async (_name, keys: Record<string, string>) => {
    for (const [key, value] of Object.entries(keys)) localStorage.setItem(key, value);
    folderFiles['/pics'] = listing('fox.eps', 'fox.jpg', 'owl.png', 'only.ai');
    render(<App />);
    await until(() => expect(cardNames()).toEqual(['fox', 'owl']));
    expect(folderCalls()).toEqual(['/pics']);
    expect(selectedNames()).toEqual(['fox']);
    expect(editorShows()).toBe('fox');
    expect(stored('tovrin_last_folder')).toBe('/pics');
    expect(stored('larkspire_last_folder')).toBe(keys.larkspire_last_folder);
    // The tree opens along the way to it.
    await until(() => expect(document.querySelector('.tree-node-row.active')).toHaveTextContent('pics'));
  });

  it('with nothing stored, no folder is opened and the grid welcomes', async () => {
    render(<App />);
    await until(() => expect(document.querySelectorAll('.node-label')).toHaveLength(1));
    expect(folderCalls()).toEqual([]);
    expect(screen.getByText('Welcome to Tovrin!')).toBeInTheDocument();
  });

  it('a row click in the tree opens the folder and stores it', async () => {
    folderFiles['/pics'] = listing('a.jpg', 'b.jpg');
    render(<App />);
    fireEvent.click(await until(() => screen.getByText('/', { selector: '.node-label' })));
    fireEvent.click(await until(() => screen.getByText('pics', { selector: '.node-label' })));
    await until(() => expect(cardNames()).toEqual(['a', 'b']));
    expect(folderCalls()).toEqual(['/', '/pics']);
    expect(stored('tovrin_last_folder')).toBe('/pics');
  });

  it('clicks on cards select through the latest anchor and list, also on cards not drawn since', async () => {
    localStorage.setItem('tovrin_last_folder', '/pics');
    folderFiles['/pics'] = listing('a.jpg', 'b.jpg', 'c.jpg', 'd.jpg', 'e.jpg');
    render(<App />);
    await until(() => expect(cardNames()).toHaveLength(5));
    fireEvent.click(card('a'));
    fireEvent.click(card('c'), { shiftKey: true });
    expect(selectedNames()).toEqual(['a', 'b', 'c']);
    fireEvent.click(card('e').querySelector('.card-select-checkbox')!);
    expect(selectedNames()).toEqual(['a', 'b', 'c', 'e']);
    expect(screen.getByText('Selected: 4')).toBeInTheDocument();
    // Two Ctrl-clicks leave d unselected but the anchor; card b has not been drawn since, and
    // its Shift-click still ranges from d.
    fireEvent.click(card('d'), { ctrlKey: true });
    fireEvent.click(card('d'), { ctrlKey: true });
    expect(selectedNames()).toEqual(['a', 'b', 'c', 'e']);
    fireEvent.click(card('b'), { shiftKey: true });
    expect(selectedNames()).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(editorShows()).toBe('d');
    fireEvent.click(card('b'));
    expect(selectedNames()).toEqual(['b']);
  });

  it('select all selects every group, the editor shows the last; a second click clears it', async () => {
    localStorage.setItem('tovrin_last_folder', '/pics');
    folderFiles['/pics'] = listing('a.jpg', 'b.jpg', 'c.jpg');
    render(<App />);
    await until(() => expect(cardNames()).toHaveLength(3));
    const selectAll = screen.getByText('Select All (3)', { selector: '.tool-btn' });
    fireEvent.click(selectAll);
    expect(selectedNames()).toEqual(['a', 'b', 'c']);
    expect(editorShows()).toBe('c');
    expect(selectAll).toHaveAttribute('title', 'Deselect All');
    fireEvent.click(selectAll);
    expect(selectedNames()).toEqual([]);
    expect(editorShows()).toBeUndefined();
    expect(document.querySelector('.selection-count')).toBeNull();
  });

  it('an edit from the editor redraws its card alone: no other card, not the tree', async () => {
    localStorage.setItem('tovrin_last_folder', '/pics');
    folderFiles['/pics'] = listing('a.jpg', 'b.jpg', 'c.jpg');
    render(<App />);
    await until(() => expect(cardNames()).toHaveLength(3));
    await until(() => expect(document.querySelector('.tree-node-row.active')).not.toBeNull());
    const cardsBefore = seen.cardRenders;
    const treeBefore = seen.hardDriveRenders;
    const railBefore = seen.sparklesRenders;
    const editor = lastOf(seen.metadataPanel);
    act(() => editor.onUpdateMetadata('a', { titleEn: 'A fox' }));
    expect(seen.cardRenders - cardsBefore).toBe(1);
    expect(lastOf(seen.metadataPanel).selectedAsset?.titleEn).toBe('A fox');
    // Several changes in one go, as overlapping drafts bring them: each is kept.
    act(() => {
      editor.onUpdateMetadata('b', { status: 'processing' });
      editor.onUpdateMetadata('c', { status: 'error' });
      editor.onUpdateMetadata('b', { status: 'completed' });
    });
    expect(seen.cardRenders - cardsBefore).toBe(3);
    expect(card('b').querySelector('.status-badge')).toHaveTextContent('Ready');
    expect(card('c').querySelector('.status-badge')).toHaveTextContent('Error');
    expect(seen.hardDriveRenders).toBe(treeBefore);
    expect(seen.sparklesRenders).toBe(railBefore);
    expect(lastOf(seen.metadataPanel).onUpdateMetadata).toBe(editor.onUpdateMetadata);
  });

  it('a card\'s draft button opens the key dialog and leaves the selection alone', async () => {
    localStorage.setItem('tovrin_last_folder', '/pics');
    folderFiles['/pics'] = listing('a.jpg', 'b.jpg');
    render(<App />);
    await until(() => expect(cardNames()).toHaveLength(2));
    expect(document.querySelector('.modal-overlay')).toBeNull();
    fireEvent.click(card('b').querySelector('.card-gen-btn')!);
    expect(document.querySelector('.modal-overlay')).not.toBeNull();
    expect(selectedNames()).toEqual(['a']);
  });
});

describe('writing, the sheet and renaming', () => {
  const cardNames = () => Array.from(document.querySelectorAll('.image-card .file-name'), (name) => name.textContent);
  const toolbarButton = (text: string) => screen.getByText(text, { selector: '.batch-toolbar button' });
  const callsOf = (command: string) => host.mock.calls.filter(([name]) => name === command).map(([, args]) => args);
  const toast = () => document.querySelector('.toast-notification');

  async function openPics(...names: string[]) {
    localStorage.setItem('tovrin_last_folder', '/pics');
    folderFiles['/pics'] = listing(...names);
    render(<App />);
    await until(() => expect(cardNames()).toHaveLength(new Set(names.map((name) => name.replace(/\.[^.]+$/, ''))).size));
    return lastOf(seen.metadataPanel);
  }

  it('the toolbar writes and exports the groups as they are after the latest edit', async () => {
    const editor = await openPics('fox.eps', 'fox.jpg', 'owl.png');
    act(() => editor.onUpdateMetadata('fox', { titleEn: 'A fox', keywordsEn: ['fox', 'snow'], category: 'animals' }));
    fireEvent.click(toolbarButton('Write Metadata'));
    await until(() => expect(toast()).toHaveTextContent('Metadata successfully embedded into 1 of 1 files!'));
    expect(callsOf('write_asset_metadata')).toEqual([
      { filePaths: ['/pics/fox.eps', '/pics/fox.jpg'], titleEn: 'A fox', descEn: 'A fox', keywordsEn: ['fox', 'snow'] },
    ]);
    fireEvent.click(toolbarButton('Export CSV'));
    await until(() => expect(toast()).toHaveTextContent('CSV exported for Adobe Stock: fox.csv'));
    expect(callsOf('export_csv_file')).toEqual([
      {
        folderPath: '/pics',
        fileName: 'fox.csv',
        csvContent: 'Filename,Title,Keywords,Category\r\n"fox.eps","A fox","fox, snow","1"\r\n"fox.jpg","A fox","fox, snow","1"',
      },
    ]);
  });

  it('a second Write Metadata while one runs waits for it: never two writes at once', async () => {
    const editor = await openPics('a.jpg', 'b.jpg');
    act(() => {
      editor.onUpdateMetadata('a', { titleEn: 'A' });
      editor.onUpdateMetadata('b', { titleEn: 'B' });
    });
    const pending: Array<() => void> = [];
    host.mockImplementation((name: string) =>
      name === 'write_asset_metadata' ? new Promise((resolve) => pending.push(() => resolve(null))) : Promise.resolve(null),
    );
    fireEvent.click(screen.getByText('Select All (2)', { selector: '.tool-btn' }));
    fireEvent.click(toolbarButton('Write Metadata'));
    fireEvent.click(toolbarButton('Write Metadata'));
    for (let finished = 0; finished < 4; finished++) {
      await until(() => expect(pending).toHaveLength(finished + 1));
      await new Promise((resolve) => setTimeout(resolve, 5));
      expect(pending).toHaveLength(finished + 1);
      act(() => pending[finished]());
    }
    await until(() => expect(toast()).toHaveTextContent('Metadata successfully embedded into 2 of 2 files!'));
    // Each run writes its groups in order; the two runs take turns call by call.
    expect(callsOf('write_asset_metadata').map((args) => args.titleEn)).toEqual(['A', 'A', 'B', 'B']);
  });

  it('a rename goes to the native side with every file of the group, then the folder is opened again', async () => {
    const editor = await openPics('IMG_1.eps', 'IMG_1.JPG', 'owl.png');
    act(() => editor.onUpdateMetadata('owl', { titleEn: 'Unwritten' }));
    host.mockImplementation((name: string, args: Record<string, unknown>) => {
      if (name === 'rename_asset_files') {
        folderFiles['/pics'] = listing('owl.png', 'Sunset.eps', 'Sunset.JPG');
        return Promise.resolve(['/pics/Sunset.eps', '/pics/Sunset.JPG']);
      }
      if (name === 'get_folder_assets') return Promise.resolve(folderFiles[args.folderPath as string] ?? []);
      return Promise.resolve(null);
    });
    act(() => lastOf(seen.metadataPanel).onRenameAsset('img_1', 'Sunset'));
    await until(() => expect(cardNames()).toEqual(['owl', 'Sunset']));
    expect(callsOf('rename_asset_files')).toEqual([{ filePaths: ['/pics/IMG_1.eps', '/pics/IMG_1.JPG'], newBaseName: 'Sunset' }]);
    expect(callsOf('get_folder_assets').map((args) => args.folderPath)).toEqual(['/pics', '/pics']);
    // Rebuilt from the files: the first group is shown, the unwritten title is gone.
    expect(lastOf(seen.metadataPanel).selectedAsset).toMatchObject({ id: 'owl', titleEn: '' });
  });

  it('a failed rename shows the Russian toast with the error text and opens nothing again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const editor = await openPics('a.jpg', 'b.jpg');
    host.mockImplementation((name: string) =>
      name === 'rename_asset_files' ? Promise.reject('Failed to rename /pics/a.jpg: File exists') : Promise.resolve(null),
    );
    act(() => editor.onRenameAsset('a', 'b'));
    await until(() => expect(toast()).toHaveTextContent('Ошибка при переименовании файлов: Failed to rename /pics/a.jpg: File exists'));
    expect(toast()).toHaveClass('toast-error');
    expect(callsOf('get_folder_assets')).toHaveLength(1);
    expect(cardNames()).toEqual(['a', 'b']);
    vi.restoreAllMocks();
  });
});

describe('drafting', () => {
  const fetchMock = vi.fn<typeof fetch>();
  beforeEach(() => {
    fetchMock.mockReset().mockImplementation(async (url, init) => {
      if (String(url).includes('/api/models')) {
        return new Response(JSON.stringify({ success: true, data: [{ id: 'gemini-2.0-flash' }, { id: 'gemini-2.5-flash' }] }));
      }
      const picture = atob(JSON.parse(init!.body as string).image_base64.split(',')[1]);
      return new Response(JSON.stringify({ success: true, data: { title_en: `Title of ${picture}` } }));
    });
    vi.stubGlobal('fetch', fetchMock);
  });
  afterEach(() => vi.unstubAllGlobals());

  const card = (name: string) => screen.getByText(name, { selector: '.file-name' }).closest<HTMLElement>('.image-card')!;

  it('the key from the store brings the model list to the settings dialog; a card drafts its group', async () => {
    heldKey = 'AIzaSyFromTheStore';
    localStorage.setItem('tovrin_last_folder', '/pics');
    folderFiles['/pics'] = listing('fox.jpg', 'owl.jpg');
    render(<App />);
    await until(() => expect((lastOf(seen.settingsDialog).availableModels ?? []).map((model) => model.id)).toEqual(['gemini-2.5-flash', 'gemini-2.0-flash']));
    await until(() => expect(document.querySelectorAll('.image-card')).toHaveLength(2));
    fireEvent.click(card('owl').querySelector('.card-gen-btn')!);
    await until(() => expect(card('owl')).toHaveTextContent('Ready'));
    expect(lastOf(seen.settingsDialog).rpdUsed).toBe(1);
    expect(host).toHaveBeenCalledWith('get_file_thumbnail', { filePath: '/pics/owl.jpg' });
    // The editor gets the merged group.
    fireEvent.click(card('owl'));
    expect(lastOf(seen.metadataPanel).selectedAsset).toMatchObject({ id: 'owl', titleEn: 'Title of /pics/owl.jpg', status: 'completed' });
  });

  it("the editor's batch drafts every listed group; without a key the key dialog opens instead", async () => {
    localStorage.setItem('tovrin_last_folder', '/pics');
    folderFiles['/pics'] = listing('a.jpg', 'b.jpg', 'c.jpg');
    render(<App />);
    await until(() => expect(document.querySelectorAll('.image-card')).toHaveLength(3));
    act(() => lastOf(seen.metadataPanel).onGenerateBatch(['a', 'c']));
    expect(document.querySelector('.modal-input')).not.toBeNull();
    fireEvent.change(document.querySelector('.modal-input')!, { target: { value: 'AIzaSyTyped' } });
    fireEvent.click(screen.getByText('Save Key'));
    act(() => lastOf(seen.metadataPanel).onGenerateBatch(['a', 'c']));
    await until(() => expect(card('c')).toHaveTextContent('Ready'));
    expect(card('a')).toHaveTextContent('Ready');
    expect(card('b')).not.toHaveTextContent('Ready');
    expect(host).toHaveBeenCalledWith('store_api_key', { key: 'AIzaSyTyped' });
  });
});

describe('writing with nothing selected', () => {
  const fetchMock = vi.fn<typeof fetch>();
  beforeEach(() => {
    heldKey = 'AIzaSyFromTheStore';
    fetchMock.mockReset().mockImplementation(async (url) => {
      if (String(url).includes('/api/models')) return new Response(JSON.stringify({ success: true, data: [] }));
      return new Response(JSON.stringify({ success: true, data: { title_en: 'Drafted title', keywords_en: ['drafted'] } }));
    });
    vi.stubGlobal('fetch', fetchMock);
  });
  afterEach(() => vi.unstubAllGlobals());

  const card = (name: string) => screen.getByText(name, { selector: '.file-name' }).closest<HTMLElement>('.image-card')!;
  const toolbarButton = (text: string) => screen.getByText(text, { selector: '.batch-toolbar button' });
  const writes = () => host.mock.calls.filter(([name]) => name === 'write_asset_metadata').map(([, args]) => args);
  const toast = () => document.querySelector('.toast-notification');
  // A listing whose files already hold English texts.
  const holding = (name: string, title_en: string, desc_en: string, keywords_en: string[]) => ({ ...listing(name)[0], title_en, desc_en, keywords_en });

  it('writes the drafted and the edited groups only, never one whose texts came from its files', async () => {
    localStorage.setItem('tovrin_last_folder', '/pics');
    folderFiles['/pics'] = [
      ...listing('coast.eps'),
      holding('coast.jpg', 'Coast from its file', '', ['sea']),
      holding('field.jpg', 'Field from its file', 'Wheat', ['wheat']),
      holding('hill.jpg', 'Hill from its file', '', []),
      ...listing('owl.jpg'),
    ];
    render(<App />);
    await until(() => expect(document.querySelectorAll('.image-card')).toHaveLength(4));
    const editor = lastOf(seen.metadataPanel);
    // The folder opened with the first group selected; the selection is emptied.
    fireEvent.click(card('coast').querySelector('.card-select-checkbox')!);
    expect(document.querySelectorAll('.image-card.selected')).toHaveLength(0);

    fireEvent.click(toolbarButton('Write Metadata'));
    await until(() => expect(toast()).not.toBeNull());
    const nothingToWrite = toast()!.textContent;
    expect(nothingToWrite).toBe('Select at least one file with generated metadata!');
    expect(writes()).toEqual([]);

    // Typed over and back again: still what the file holds. Another edit and a draft do count.
    act(() => editor.onUpdateMetadata('coast', { titleEn: 'Coast, typed' }));
    act(() => editor.onUpdateMetadata('coast', { titleEn: 'Coast from its file' }));
    act(() => editor.onUpdateMetadata('hill', { keywordsEn: ['hill'] }));
    fireEvent.click(card('owl').querySelector('.card-gen-btn')!);
    await until(() => expect(card('owl')).toHaveTextContent('Ready'));
    fireEvent.click(toolbarButton('Write Metadata'));
    await until(() => expect(toast()!.textContent).not.toBe(nothingToWrite));
    expect(toast()).toHaveTextContent('Metadata successfully embedded into 2 of 2 files!');
    expect(writes()).toEqual([
      { filePaths: ['/pics/hill.jpg'], titleEn: 'Hill from its file', descEn: 'Hill from its file', keywordsEn: ['hill'] },
      { filePaths: ['/pics/owl.jpg'], titleEn: 'Drafted title', descEn: 'Drafted title for design.', keywordsEn: ['drafted'] },
    ]);
  });
});

describe('update check', () => {
  const answers = (status: number, body: unknown) =>
    vi.fn(async (_address: string, _init?: RequestInit) => new Response(JSON.stringify(body), { status }));
  const checkForUpdates = async (menuTitle = 'Version', item = 'Check for updates...') => {
    fireEvent.click(screen.getByText(menuTitle, { selector: '.menu-item' }));
    await act(async () => fireEvent.click(screen.getByText(item)));
  };
  const toast = () => document.querySelector('.toast-notification');
  const query = (service: ReturnType<typeof answers>, call = 0) => new URL(service.mock.calls[call][0]).searchParams;

  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('another version opens the dialog with it; Later closes it', async () => {
    const service = answers(200, { data: { version: '1.1.0', notes: ['Faster drafts'] } });
    vi.stubGlobal('fetch', service);
    render(<App />);
    await checkForUpdates();
    expect(Object.fromEntries(query(service))).toEqual({ version: '1.0.0', lang: 'en' });
    expect(document.querySelector('.update-modal-box')).not.toBeNull();
    expect(document.querySelector('.new-ver')).toHaveTextContent('v1.1.0');
    expect(toast()).toBeNull();
    fireEvent.click(screen.getByText('Later'));
    expect(document.querySelector('.update-modal-box')).toBeNull();
  });

  it.each([
    ['the running version', 200, { data: { version: '1.0.0' } }, 'You are using the latest version of Tovrin v1.0.0!', 'toast-success'],
    ['no data', 200, { success: true }, 'You are using the latest version of Tovrin v1.0.0!', 'toast-success'],
    ['an HTTP error', 502, { data: { version: '1.1.0' } }, 'Failed to connect to update server.', 'toast-error'],
  ])('%s: a toast and no dialog', async (_name, status, body, message, type) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.stubGlobal('fetch', answers(status, body));
    render(<App />);
    await checkForUpdates();
    expect(document.querySelector('.update-modal-box')).toBeNull();
    expect(toast()).toHaveTextContent(message);
    expect(toast()).toHaveClass(type);
  });

  it.each([
    ['Ukrainian', '{"uiLanguage":"uk"}', 'Версія', 'Перевірити оновлення...', 'uk', 'Не вдалося зв\u2019язатися з сервером оновлень.'],
    ['no language', '{}', 'Версия', 'Проверить обновления...', 'ru', 'Не удалось связаться с сервером обновлений.'],
  ])('with %s the request and the toast follow the settings', async (_name, record, menu, item, lang, message) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('tovrin_app_settings', record);
    const service = vi.fn(async (_address: string) => Promise.reject(new TypeError('Load failed')));
    vi.stubGlobal('fetch', service);
    render(<App />);
    await checkForUpdates(menu, item);
    expect(new URL(service.mock.calls[0][0]).searchParams.get('lang')).toBe(lang);
    expect(toast()).toHaveTextContent(message);
  });
});
