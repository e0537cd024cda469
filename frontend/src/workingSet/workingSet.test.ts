import type { AssetGroup, SelectModifiers } from '../types';
import { testGroup } from './testGroups';
import {
  differsFromFiles,
  EMPTY_WORKING_SET,
  folderChosen,
  folderListed,
  selectAsset,
  selectedAssetOf,
  toggleSelectAll,
  updateAsset,
  type WorkingSet,
} from './workingSet';

function group(id: string): AssetGroup {
  return testGroup(id, { baseName: id.toUpperCase() });
}

const ABCDE = ['a', 'b', 'c', 'd', 'e'].map(group);

function workingSet(selectedIds: string[], anchor: string | null, assets = ABCDE): WorkingSet {
  return { currentFolder: '/f', assets, selectedIds, anchor, fileTexts: new Map() };
}

const CTRL = { ctrlKey: true };
const META = { metaKey: true };
const SHIFT = { shiftKey: true };

describe('selectAsset', () => {
  it.each<[string, string[], string | null, string, SelectModifiers | undefined, string[], string | null]>([
    ['a plain click selects one group alone', ['a', 'b'], 'b', 'c', undefined, ['c'], 'c'],
    ['a plain click with every modifier false', ['a'], null, 'b', { ctrlKey: false, metaKey: false, shiftKey: false }, ['b'], 'b'],
    ['Ctrl adds at the end', ['c'], 'c', 'a', CTRL, ['c', 'a'], 'a'],
    ['Meta adds like Ctrl', ['c'], 'c', 'a', META, ['c', 'a'], 'a'],
    ['Ctrl removes a selected group and anchors on it', ['a', 'b', 'c'], 'c', 'b', CTRL, ['a', 'c'], 'b'],
    ['Ctrl on the only selected group empties the selection', ['b'], 'b', 'b', CTRL, [], 'b'],
    ['Ctrl wins over Shift', ['a'], 'a', 'c', { ctrlKey: true, shiftKey: true }, ['a', 'c'], 'c'],
    ['Shift adds the range downwards, anchor kept', ['b'], 'b', 'd', SHIFT, ['b', 'c', 'd'], 'b'],
    ['Shift upwards from D to A gives D, A, B, C', ['d'], 'd', 'a', SHIFT, ['d', 'a', 'b', 'c'], 'd'],
    ['Shift keeps groups already selected in their places', ['e', 'c', 'b'], 'b', 'd', SHIFT, ['e', 'c', 'b', 'd'], 'b'],
    ['Shift keeps groups outside the range', ['e', 'a'], 'a', 'b', SHIFT, ['e', 'a', 'b'], 'a'],
    ['Shift on the anchor itself when it was removed', [], 'c', 'c', SHIFT, ['c'], 'c'],
    ['Shift without an anchor acts as a plain click', ['a'], null, 'c', SHIFT, ['c'], 'c'],
    ['Shift with an anchor of another folder changes nothing', ['a'], 'zz', 'c', SHIFT, ['a'], 'zz'],
    ['Shift on an id that is not listed changes nothing', ['a'], 'a', 'zz', SHIFT, ['a'], 'a'],
  ])('%s', (_name, selectedIds, anchor, id, modifiers, expectedIds, expectedAnchor) => {
    const next = selectAsset(workingSet(selectedIds, anchor), id, modifiers);
    expect(next.selectedIds).toEqual(expectedIds);
    expect(next.anchor).toBe(expectedAnchor);
  });

  it('a Shift-click that adds nothing returns the same set, so nothing is drawn again', () => {
    const before = workingSet(['a', 'b', 'c'], 'a');
    expect(selectAsset(before, 'c', SHIFT)).toBe(before);
  });

  it('leaves the groups and the open folder alone', () => {
    const before = workingSet(['a'], 'a');
    const next = selectAsset(before, 'c', CTRL);
    expect(next.assets).toBe(before.assets);
    expect(next.currentFolder).toBe('/f');
  });
});

describe('toggleSelectAll', () => {
  it.each([
    ['some selected: every group in list order', ['c', 'a'], ['a', 'b', 'c', 'd', 'e']],
    ['none selected: every group', [], ['a', 'b', 'c', 'd', 'e']],
    ['all selected (in any order): none', ['e', 'd', 'c', 'b', 'a'], []],
  ])('%s', (_name, selectedIds, expected) => {
    const next = toggleSelectAll(workingSet(selectedIds, 'c'));
    expect(next.selectedIds).toEqual(expected);
    expect(next.anchor).toBe('c');
  });

  it('with no groups changes nothing', () => {
    const before = workingSet([], null, []);
    expect(toggleSelectAll(before)).toBe(before);
  });

  it('after select all, the editor shows the last group of the list', () => {
    expect(selectedAssetOf(toggleSelectAll(workingSet(['b'], 'b')))?.id).toBe('e');
  });
});

describe('selectedAssetOf', () => {
  it.each([
    ['the last selected group', ['a', 'c'], 'c'],
    ['nothing when nothing is selected', [], undefined],
    ['nothing when the last id is not among the groups', ['a', 'zz'], undefined],
  ])('%s', (_name, selectedIds, expected) => {
    expect(selectedAssetOf(workingSet(selectedIds, null))?.id).toBe(expected);
  });
});

describe('updateAsset', () => {
  it('lays the patch over one group; the other groups stay the same records', () => {
    const before = workingSet(['a'], 'a');
    const next = updateAsset(before, 'c', { status: 'processing', keywordsEn: ['fox'] });
    expect(next.assets).not.toBe(before.assets);
    expect(next.assets[2]).toEqual({ ...ABCDE[2], status: 'processing', keywordsEn: ['fox'] });
    expect(before.assets[2].status).toBe('idle');
    next.assets.forEach((asset, index) => {
      if (index !== 2) expect(asset).toBe(before.assets[index]);
    });
    expect(next.selectedIds).toBe(before.selectedIds);
  });

  it('an id that no group has changes nothing', () => {
    const before = workingSet(['a'], 'a');
    expect(updateAsset(before, 'zz', { titleEn: 'x' })).toBe(before);
  });

  it('changes applied one after another keep each other', () => {
    let set = workingSet([], null);
    set = updateAsset(set, 'a', { status: 'processing' });
    set = updateAsset(set, 'b', { status: 'processing' });
    set = updateAsset(set, 'a', { status: 'completed', titleEn: 'A' });
    expect(set.assets.map((asset) => [asset.status, asset.titleEn])).toEqual([
      ['completed', 'A'],
      ['processing', ''],
      ['idle', ''],
      ['idle', ''],
      ['idle', ''],
    ]);
  });
});

describe('opening a folder', () => {
  it('the chosen folder is open before its groups arrive; the groups replace the old ones', () => {
    const before = workingSet(['c', 'd'], 'd');
    const chosen = folderChosen(before, '/g');
    expect(chosen).toMatchObject({ currentFolder: '/g', assets: before.assets, selectedIds: ['c', 'd'] });
    const fresh = [group('x'), { ...group('y'), titleEn: 'Y', descEn: 'Why', keywordsEn: ['y1', 'y2'], titleRu: 'Игрек' }];
    const listed = folderListed(chosen, fresh);
    expect(listed).toEqual({
      currentFolder: '/g',
      assets: fresh,
      selectedIds: ['x'],
      anchor: 'd',
      // What the files gave, the English texts only; the groups' own lists are not shared.
      fileTexts: new Map([
        ['x', { titleEn: fresh[0].titleEn, descEn: '', keywordsEn: fresh[0].keywordsEn }],
        ['y', { titleEn: 'Y', descEn: 'Why', keywordsEn: ['y1', 'y2'] }],
      ]),
    });
    expect(listed.fileTexts.get('y')!.keywordsEn).not.toBe(fresh[1].keywordsEn);
  });

  it('edits leave the texts from the files as they were listed; the next listing replaces them', () => {
    const listed = folderListed(workingSet([], null), [group('a'), { ...group('b'), keywordsEn: ['k'] }]);
    const edited = updateAsset(updateAsset(listed, 'a', { titleEn: 'Typed' }), 'b', { keywordsEn: [] });
    expect(edited.fileTexts).toBe(listed.fileTexts);
    expect(differsFromFiles(edited.assets[0], edited.fileTexts)).toBe(true);
    expect(differsFromFiles(edited.assets[1], edited.fileTexts)).toBe(true);
    const relisted = folderListed(edited, [group('a')]);
    expect([...relisted.fileTexts.keys()]).toEqual(['a']);
    expect(differsFromFiles(relisted.assets[0], relisted.fileTexts)).toBe(false);
  });

  it('a folder without groups selects nothing', () => {
    expect(folderListed(workingSet(['a'], 'a'), []).selectedIds).toEqual([]);
  });

  it('starts with nothing open', () => {
    expect(EMPTY_WORKING_SET).toEqual({ currentFolder: '', assets: [], selectedIds: [], anchor: null, fileTexts: new Map() });
  });
});
