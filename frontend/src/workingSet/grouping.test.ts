import type { AssetFileRecord } from '../shell/commands';
import { baseNameOf, groupAssets, isRasterExtension } from './grouping';

/** A record as `get_folder_assets` sends it for a file of that name in /f. */
function record(name: string, fields: Partial<AssetFileRecord> = {}): AssetFileRecord {
  const dot = name.lastIndexOf('.');
  const extension = dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  const fileName = dot > 0 ? `${name.slice(0, dot)}.${extension}` : name;
  return {
    id: `${name}_${extension}`,
    file_name: fileName,
    file_path: `/f/${name}`,
    extension,
    version_label: extension.toUpperCase(),
    preview_url: null,
    pair_path: null,
    title_en: null,
    desc_en: null,
    keywords_en: [],
    ...fields,
  };
}

describe('groupAssets', () => {
  it.each([
    [
      'an EPS listed before its JPEG: the EPS names the group, the JPEG is the preview',
      [record('Sunset.eps'), record('sunset.JPG')],
      [{ id: 'sunset', baseName: 'Sunset', extensions: ['EPS', 'JPG'], imagePreviewPath: '/f/sunset.JPG', filePaths: ['/f/Sunset.eps', '/f/sunset.JPG'] }],
    ],
    [
      'two raster files: the last one is the preview',
      [record('a.jpg'), record('a.png')],
      [{ id: 'a', extensions: ['JPG', 'PNG'], imagePreviewPath: '/f/a.png' }],
    ],
    [
      'a raster file before a vector file stays the preview',
      [record('b.jpg'), record('b.eps'), record('b.ai')],
      [{ id: 'b', extensions: ['JPG', 'EPS', 'AI'], imagePreviewPath: '/f/b.jpg' }],
    ],
    [
      'white space at the ends of a base name: grouped with the trimmed name, first name kept',
      [record(' Lake .jpg'), record('lake.eps')],
      [{ id: 'lake', baseName: ' Lake ', extensions: ['JPG', 'EPS'] }],
    ],
    [
      'only EPS and AI files: no group at all',
      [record('x.eps'), record('x.ai'), record('y.ai')],
      [],
    ],
    [
      'groups in the order of their first files; a vector-only group among them is dropped',
      [record('c.eps'), record('d.ai'), record('d2.webp'), record('c.jpeg')],
      [{ id: 'c', extensions: ['EPS', 'JPEG'] }, { id: 'd2', extensions: ['WEBP'] }],
    ],
    [
      'the same path twice is kept once; extensions of two cases make one entry',
      [record('e.jpg'), record('e.jpg'), record('E.JPG', { extension: 'JPG' })],
      [{ id: 'e', filePaths: ['/f/e.jpg', '/f/E.JPG'], extensions: ['JPG'] }],
    ],
    [
      'a name whose only dot comes first is its own base name',
      [record('.hidden.png'), record('.png', { extension: 'png' })],
      [{ id: '.hidden', baseName: '.hidden' }, { id: '.png', baseName: '.png', extensions: ['PNG'] }],
    ],
    [
      'Cyrillic names lower-case into one group',
      [record('Лиса.EPS', { extension: 'eps' }), record('лиса.jpg')],
      [{ id: 'лиса', baseName: 'Лиса' }],
    ],
  ])('%s', (_name, records, expected) => {
    const groups = groupAssets(records);
    expect(groups).toHaveLength(expected.length);
    expected.forEach((fields, index) => expect(groups[index]).toMatchObject(fields));
  });

  // The listing's address of a picture carries the file's state; the group shows its preview
  // under the address of its preview file, and only under one of the host's asset scheme.
  it.each([
    [
      "a JPEG and its EPS: the JPEG's own address",
      [record('s.eps', { preview_url: 'asset://localhost/%2Ff%2Fs.jpg?v=9-1' }), record('s.jpg', { preview_url: 'asset://localhost/%2Ff%2Fs.jpg?v=9-1' })],
      'asset://localhost/%2Ff%2Fs.jpg?v=9-1',
    ],
    [
      'a later raster file takes the preview with its address',
      [record('t.jpg', { preview_url: 'asset://localhost/%2Ff%2Ft.jpg?v=1-1' }), record('t.png', { preview_url: 'asset://localhost/%2Ff%2Ft.png?v=2-2' })],
      'asset://localhost/%2Ff%2Ft.png?v=2-2',
    ],
    [
      'a later raster file without an address drops the earlier one',
      [record('u.jpg', { preview_url: 'asset://localhost/%2Ff%2Fu.jpg?v=1-1' }), record('u.png')],
      undefined,
    ],
    ['a path is no address', [record('v.jpg', { preview_url: '/f/v.jpg' })], undefined],
    ['an address elsewhere is not taken', [record('w.jpg', { preview_url: 'https://example.com/w.jpg' })], undefined],
  ])('%s', (_name, records, address) => {
    const [group] = groupAssets(records);
    expect(group.imagePreviewUrl).toBe(address);
  });

  it('a new group starts idle, automatic, with empty second-language fields', () => {
    expect(groupAssets([record('p.png')])).toEqual([
      {
        id: 'p',
        baseName: 'p',
        filePaths: ['/f/p.png'],
        extensions: ['PNG'],
        imagePreviewPath: '/f/p.png',
        status: 'idle',
        category: 'auto',
        titleEn: '',
        descEn: '',
        keywordsEn: [],
        titleRu: '',
        descRu: '',
        keywordsRu: [],
      },
    ]);
  });

  it.each([
    ['title', { title_en: 'Fox' }, { titleEn: 'Fox', descEn: '', keywordsEn: [] }],
    ['description', { desc_en: 'A fox' }, { titleEn: '', descEn: 'A fox', keywordsEn: [] }],
    ['keywords', { keywords_en: ['fox', 'red'] }, { titleEn: '', descEn: '', keywordsEn: ['fox', 'red'] }],
  ])('a %s missing from the first file is taken from the second', (_field, second, expected) => {
    const [group] = groupAssets([record('f.eps'), record('f.jpg', second)]);
    expect(group).toMatchObject(expected);
  });

  it('each field comes from the first file that has it, on its own', () => {
    const [group] = groupAssets([
      record('g.ai', { title_en: '', desc_en: 'first description', keywords_en: [] }),
      record('g.eps', { title_en: 'first title', desc_en: 'second description', keywords_en: ['one'] }),
      record('g.jpg', { title_en: 'second title', keywords_en: ['two', 'three'] }),
    ]);
    expect(group).toMatchObject({ titleEn: 'first title', descEn: 'first description', keywordsEn: ['one'] });
  });

  it.each([
    ['null', null],
    ['an object', { file_name: 'a.jpg' }],
    ['a text', 'a.jpg'],
    ['undefined', undefined],
  ])('%s is no list and gives no groups', (_name, answer) => {
    expect(groupAssets(answer)).toEqual([]);
  });

  it('fields that are absent count as empty; entries that are no records are passed over', () => {
    const groups = groupAssets([null, 7, { file_path: '/f/nameless', extension: 'png' }, { file_name: 'q.webp', file_path: '/f/q.webp', extension: 'webp', keywords_en: null }]);
    expect(groups.map((group) => [group.id, group.baseName, group.filePaths])).toEqual([
      ['', '', ['/f/nameless']],
      ['q', 'q', ['/f/q.webp']],
    ]);
    expect(groups[1].keywordsEn).toEqual([]);
  });

  it('the groups hold their own lists, not the records\' ones', () => {
    const keywords = ['a'];
    const [group] = groupAssets([record('k.jpg', { keywords_en: keywords })]);
    keywords.push('b');
    expect(group.keywordsEn).toEqual(['a']);
  });
});

describe('name helpers', () => {
  it.each([
    ['photo.jpg', 'photo'],
    ['archive.tar.gz', 'archive.tar'],
    ['noext', 'noext'],
    ['.dotfile', '.dotfile'],
    ['trailing.', 'trailing'],
    ['', ''],
  ])('the base name of %j is %j', (name, base) => {
    expect(baseNameOf(name)).toBe(base);
  });

  it.each([
    ['jpg', true], ['JPEG', true], ['Png', true], ['webp', true],
    ['eps', false], ['ai', false], ['svg', false], ['', false],
  ])('%j is a raster extension: %s', (extension, raster) => {
    expect(isRasterExtension(extension)).toBe(raster);
  });
});
