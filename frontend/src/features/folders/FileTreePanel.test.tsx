import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { installFakeHost, removeFakeHost } from '../../shell/testHost';
import type { LanguageCode } from '../../texts';
import type { FolderEntry } from '../../shell/commands';
import FileTreePanel from './FileTreePanel';
import { until } from '../../testUntil';

const folder = (path: string): FolderEntry => ({ name: path.split('\\').pop()!, path, has_children: true });

// D:\ holds Photos (Set1, Set2) and Photos2; E:\ is empty.
const TREE: Record<string, FolderEntry[]> = {
  'D:\\': [folder('D:\\Photos'), folder('D:\\Photos2')],
  'D:\\Photos': [folder('D:\\Photos\\Set1'), folder('D:\\Photos\\Set2')],
  'D:\\Photos\\Set1': [],
  'D:\\Photos\\Set2': [],
  'D:\\Photos2': [folder('D:\\Photos2\\Old')],
  'E:\\': [],
};
const DRIVES = [
  { label: 'D:\\ (Data)', path: 'D:\\' },
  { label: 'E:\\', path: 'E:\\' },
];

type Answer = (args: Record<string, unknown>) => Promise<unknown>;

function host(overrides: Partial<Record<string, Answer>> = {}) {
  return installFakeHost((name, args) => {
    const override = overrides[name];
    if (override) return override(args);
    if (name === 'get_drives') return Promise.resolve(DRIVES);
    if (name === 'get_subfolders') {
      const list = TREE[args.path as string];
      return list ? Promise.resolve(list) : Promise.reject('Path does not exist or is not a directory');
    }
    return Promise.reject(`unexpected ${name}`);
  });
}

/** The tree with the open folder held as the root view would hold it. */
function Tree({ start = '', onSelect, uiLanguage = 'en' }: { start?: string; onSelect?: (path: string) => void; uiLanguage?: LanguageCode }) {
  const [currentFolder, setCurrentFolder] = useState(start);
  return (
    <FileTreePanel
      currentFolder={currentFolder}
      onSelectFolder={(path) => {
        onSelect?.(path);
        setCurrentFolder(path);
      }}
      uiLanguage={uiLanguage}
    />
  );
}

const row = (label: string) => screen.getByText(label, { selector: '.node-label' }).closest<HTMLElement>('.tree-node-row')!;
const arrow = (label: string) => row(label).querySelector<HTMLElement>('.node-arrow')!;
const labels = () => Array.from(document.querySelectorAll('.node-label'), (label) => label.textContent);
const subfolderCalls = (invoke: ReturnType<typeof host>) =>
  invoke.mock.calls.filter(([name]) => name === 'get_subfolders').map(([, args]) => args.path);
const isExpanded = (label: string) => row(label).nextElementSibling?.classList.contains('tree-children') ?? false;

afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('drives', () => {
  it('asks for the drives once and shows one root node per drive, in order', async () => {
    const invoke = host();
    const { rerender } = render(<FileTreePanel currentFolder="" onSelectFolder={() => {}} uiLanguage="en" />);
    expect(screen.getByText('File Explorer')).toHaveClass('file-tree-header');
    await until(() => expect(labels()).toEqual(['D:\\ (Data)', 'E:\\']));
    rerender(<FileTreePanel currentFolder="E:\" onSelectFolder={() => {}} uiLanguage="ru" />);
    expect(screen.getByText('Проводник файлов')).toBeInTheDocument();
    expect(invoke.mock.calls.filter(([name]) => name === 'get_drives')).toHaveLength(1);
    expect(row('D:\\ (Data)').style.paddingLeft).toBe('4px');
    expect(screen.getByText('D:\\ (Data)')).toHaveAttribute('title', 'D:\\ (Data)');
    await until(() => expect(isExpanded('E:\\')).toBe(true));
  });

  it('a failed drive list is written to the console and leaves the tree empty', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    host({ get_drives: () => Promise.reject('boom') });
    render(<Tree />);
    await until(() => expect(error).toHaveBeenCalledWith('Failed to load drives:', 'boom'));
    expect(labels()).toEqual([]);
  });
});

describe('automatic opening along the open folder', () => {
  it.each([
    ['as given', 'D:\\Photos\\Set1'],
    ['in another case, with forward slashes and a trailing one', 'd:/photos/SET1/'],
  ])('opens the drive and Photos, marks and opens Set1, leaves Photos2 closed (%s)', async (_name, open) => {
    const invoke = host();
    render(<Tree start={open} />);
    await until(() => expect(row('Set1')).toHaveClass('active'));
    await until(() => expect(subfolderCalls(invoke)).toContain('D:\\Photos\\Set1'));
    expect(isExpanded('D:\\ (Data)')).toBe(true);
    expect(isExpanded('Photos')).toBe(true);
    expect(isExpanded('Photos2')).toBe(false);
    expect(isExpanded('E:\\')).toBe(false);
    expect(subfolderCalls(invoke).sort()).toEqual(['D:\\', 'D:\\Photos', 'D:\\Photos\\Set1']);
    expect(document.querySelectorAll('.tree-node-row.active')).toHaveLength(1);
    expect([row('Photos').style.paddingLeft, row('Set1').style.paddingLeft]).toEqual(['16px', '28px']);
  });

  it('a drive root as the open folder marks the drive node', async () => {
    host();
    render(<Tree start="D:\" />);
    await until(() => expect(row('D:\\ (Data)')).toHaveClass('active'));
    await until(() => expect(isExpanded('D:\\ (Data)')).toBe(true));
  });

  it('a folder that no longer exists opens the tree as far as its existing ancestors', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const invoke = host();
    render(<Tree start="D:\Photos\Gone" />);
    await until(() => expect(subfolderCalls(invoke)).toEqual(['D:\\', 'D:\\Photos']));
    await until(() => expect(isExpanded('Photos')).toBe(true));
    expect(document.querySelectorAll('.tree-node-row.active')).toHaveLength(0);
  });

  it('an automatic opening that fails leaves the node collapsed', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    host({ get_subfolders: () => Promise.reject('denied') });
    render(<Tree start="D:\Photos" />);
    await until(() => expect(error).toHaveBeenCalled());
    expect(isExpanded('D:\\ (Data)')).toBe(false);
  });
});

describe('clicks', () => {
  it('a row click opens the folder, then expands the node; a second click does not collapse it', async () => {
    const onSelect = vi.fn();
    const around = vi.fn();
    const invoke = host();
    render(
      <div onClick={around}>
        <Tree onSelect={onSelect} />
      </div>,
    );
    await until(() => expect(labels()).toHaveLength(2));
    fireEvent.click(row('D:\\ (Data)'));
    expect(onSelect).toHaveBeenCalledWith('D:\\');
    await until(() => expect(labels()).toEqual(['D:\\ (Data)', 'Photos', 'Photos2', 'E:\\']));
    expect(row('D:\\ (Data)')).toHaveClass('active');
    fireEvent.click(row('D:\\ (Data)'));
    expect(onSelect).toHaveBeenCalledTimes(2);
    expect(isExpanded('D:\\ (Data)')).toBe(true);
    // The click and the automatic opening of the now open folder shared one request.
    expect(subfolderCalls(invoke)).toEqual(['D:\\']);
    expect(around).not.toHaveBeenCalled();
  });

  it('an arrow click expands and collapses without opening the folder', async () => {
    const onSelect = vi.fn();
    const around = vi.fn();
    host();
    render(
      <div onClick={around}>
        <Tree onSelect={onSelect} uiLanguage="en" />
      </div>,
    );
    await until(() => expect(labels()).toHaveLength(2));
    expect(arrow('E:\\')).toHaveAttribute('title', 'Expand');
    fireEvent.click(arrow('D:\\ (Data)'));
    await until(() => expect(isExpanded('D:\\ (Data)')).toBe(true));
    expect(arrow('D:\\ (Data)')).toHaveAttribute('title', 'Collapse');
    fireEvent.click(arrow('D:\\ (Data)'));
    expect(isExpanded('D:\\ (Data)')).toBe(false);
    expect(labels()).toEqual(['D:\\ (Data)', 'E:\\']);
    expect(onSelect).not.toHaveBeenCalled();
    expect(around).not.toHaveBeenCalled();
  });

  it('a collapse keeps the node\'s own list and discards the nodes below with their state', async () => {
    const invoke = host();
    render(<Tree />);
    await until(() => expect(labels()).toHaveLength(2));
    fireEvent.click(arrow('D:\\ (Data)'));
    await until(() => expect(labels()).toContain('Photos'));
    fireEvent.click(arrow('Photos'));
    await until(() => expect(labels()).toContain('Set1'));
    fireEvent.click(arrow('D:\\ (Data)'));
    fireEvent.click(arrow('D:\\ (Data)'));
    // The drive's list is shown at once, from memory; Photos is a new, collapsed node.
    expect(labels()).toEqual(['D:\\ (Data)', 'Photos', 'Photos2', 'E:\\']);
    fireEvent.click(arrow('Photos'));
    await until(() => expect(labels()).toContain('Set1'));
    expect(subfolderCalls(invoke)).toEqual(['D:\\', 'D:\\Photos', 'D:\\Photos']);
  });

  it('an empty list is asked for again at each expansion', async () => {
    const invoke = host();
    render(<Tree />);
    await until(() => expect(labels()).toHaveLength(2));
    for (let round = 1; round <= 2; round++) {
      fireEvent.click(arrow('E:\\'));
      await until(() => expect(isExpanded('E:\\')).toBe(true));
      fireEvent.click(arrow('E:\\'));
    }
    expect(subfolderCalls(invoke)).toEqual(['E:\\', 'E:\\']);
  });

  it('two folders whose names both became the same replacement text are both shown', async () => {
    const twin = { name: 'a\uFFFD', path: 'E:\\a\uFFFD', has_children: false };
    host({ get_subfolders: (args) => Promise.resolve(args.path === 'E:\\' ? [twin, { ...twin }] : []) });
    const error = vi.spyOn(console, 'error');
    render(<Tree />);
    await until(() => expect(labels()).toHaveLength(2));
    fireEvent.click(arrow('E:\\'));
    await until(() => expect(labels()).toEqual(['D:\\ (Data)', 'E:\\', 'a\uFFFD', 'a\uFFFD']));
    expect(error.mock.calls.map((call) => String(call[0])).filter((text) => text.includes('same key'))).toEqual([]);
  });

  it('a click whose request fails shows the node expanded with nothing under it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    host({ get_subfolders: () => Promise.reject('denied') });
    render(<Tree />);
    await until(() => expect(labels()).toHaveLength(2));
    fireEvent.click(arrow('E:\\'));
    await until(() => expect(isExpanded('E:\\')).toBe(true));
    expect(row('E:\\').nextElementSibling!.childElementCount).toBe(0);
    expect(error).toHaveBeenCalled();
  });

  it('an arrow click during an automatic request shares it and expands when it answers', async () => {
    // A collapsed node on the open path with an empty list asks again by itself.
    let answer!: (list: FolderEntry[]) => void;
    let calls = 0;
    host({
      get_subfolders: () => {
        calls += 1;
        return calls === 1 ? Promise.resolve([]) : new Promise<FolderEntry[]>((resolve) => { answer = resolve; });
      },
    });
    render(<Tree start="E:\" />);
    await until(() => expect(isExpanded('E:\\')).toBe(true));
    fireEvent.click(arrow('E:\\'));
    expect(isExpanded('E:\\')).toBe(false);
    expect(calls).toBe(2);
    fireEvent.click(arrow('E:\\'));
    expect(isExpanded('E:\\')).toBe(false);
    await act(async () => answer([folder('E:\\New')]));
    expect(labels()).toEqual(['D:\\ (Data)', 'E:\\', 'New']);
    expect(calls).toBe(2);
  });
});

describe('texts', () => {
  it.each<[LanguageCode, string, string]>([
    ['en', 'Expand', 'Collapse'],
    ['uk', 'Розгорнути', 'Згорнути'],
    ['ru', 'Раскрыть', 'Свернуть'],
    ['de' as LanguageCode, 'Раскрыть', 'Свернуть'],
  ])('in %s the arrow says %j and %j', async (uiLanguage, expand, collapse) => {
    host();
    render(<Tree uiLanguage={uiLanguage} />);
    await until(() => expect(labels()).toHaveLength(2));
    expect(arrow('E:\\')).toHaveAttribute('title', expand);
    fireEvent.click(arrow('E:\\'));
    await until(() => expect(arrow('E:\\')).toHaveAttribute('title', collapse));
  });
});
