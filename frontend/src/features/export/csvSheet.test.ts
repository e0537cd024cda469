import { CATEGORY_OPTIONS } from '../../categories';
import { makeGroup } from '../../testAssetGroup';
import type { AssetGroup } from '../../types';
import {
  ADOBE_CATEGORY_CODES,
  buildCsvSheet,
  categoryCode,
  csvFileName,
  cutToUnits,
  fileNameOf,
  groupLines,
} from './csvSheet';

const group = (fields: Partial<AssetGroup> = {}) =>
  makeGroup({ id: 'sunset', baseName: 'Sunset', filePaths: ['/photos/Sunset.jpg'], titleEn: 'Sun', ...fields });

const EMOJI = '\u{1F305}'; // two UTF-16 units

describe('cutToUnits', () => {
  it.each([
    ['shorter than the limit', 'abc', 5, 'abc'],
    ['exactly the limit', 'abcde', 5, 'abcde'],
    ['longer', 'abcdef', 5, 'abcde'],
    ['a pair that would be split at the limit', `abcd${EMOJI}x`, 5, 'abcd'],
    ['a pair that ends at the limit', `abc${EMOJI}x`, 5, `abc${EMOJI}`],
    ['a pair that starts at the limit', `abcde${EMOJI}`, 5, 'abcde'],
    ['a lone high surrogate before an ordinary unit', 'abcd\uD83Cxy', 5, 'abcd\uD83C'],
  ])('%s', (_name, text, limit, expected) => {
    expect(cutToUnits(text, limit)).toBe(expected);
  });
});

describe('categoryCode', () => {
  it.each([
    ['graphic_resources', '8'],
    ['holidays', '23'],
    ['travel', '21'],
    ['12', '12'],
    ['007', '007'],
    ['auto', ''],
    ['', ''],
    ['12a', ''],
    ['-3', ''],
    ['toString', ''],
    ['__proto__', ''],
    [undefined, ''],
  ])('%j gives %j', (category, expected) => {
    expect(categoryCode(category)).toBe(expected);
  });

  it('has a number for every offered category but auto, and no 22', () => {
    const ids = CATEGORY_OPTIONS.map((option) => option.id).filter((id) => id !== 'auto');
    expect(Object.keys(ADOBE_CATEGORY_CODES).sort()).toEqual([...ids].sort());
    expect(Object.values(ADOBE_CATEGORY_CODES).sort((a, b) => a - b)).toEqual([...Array.from({ length: 21 }, (_, i) => i + 1), 23]);
  });
});

describe('fileNameOf', () => {
  it.each([
    ['/photos/a.jpg', 'a.jpg'],
    ['C:\\photos\\a.jpg', 'a.jpg'],
    ['D:\\x/y\\b.eps', 'b.eps'],
    ['a.jpg', 'a.jpg'],
  ])('%s → %s', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});

describe('groupLines', () => {
  it.each([
    ['a title and no keywords: an empty quoted Keywords field', group({ keywordsEn: [] }), ['"Sunset.jpg","Sun","",""']],
    ['neither title nor keywords: no line', group({ titleEn: '', keywordsEn: [] }), []],
    ['keywords and no title', group({ titleEn: '' }), ['"Sunset.jpg","","sky",""']],
    ['one line per distinct file name, in order',
      group({ filePaths: ['/a/Sunset.jpg', '/a/Sunset.eps', 'C:\\b\\Sunset.jpg'], keywordsEn: ['a', 'b'], category: 'animals' }),
      ['"Sunset.jpg","Sun","a, b","1"', '"Sunset.eps","Sun","a, b","1"']],
    ['quotes doubled in every field',
      group({ filePaths: ['/a/say "hi".jpg'], titleEn: 'A "big" sun', keywordsEn: ['6" ruler'] }),
      ['"say ""hi"".jpg","A ""big"" sun","6"" ruler",""']],
    ['commas and line breaks stay inside the quotes', group({ titleEn: 'a,b\r\nc', keywordsEn: ['x,y'] }), ['"Sunset.jpg","a,b\r\nc","x,y",""']],
    ['the second-language fields never appear',
      group({ titleEn: '', keywordsEn: [], titleRu: 'Закат', descRu: 'Море', keywordsRu: ['небо'] }), []],
  ])('%s', (_name, input, expected) => {
    expect(groupLines(input)).toEqual(expected);
  });

  it('cuts a 250-unit title to 200 before the quotes are doubled', () => {
    const title = '"'.repeat(10) + 'a'.repeat(240);
    const [line] = groupLines(group({ titleEn: title, keywordsEn: [] }));
    const titleField = line.split('","')[1];
    expect(titleField).toBe('""'.repeat(10) + 'a'.repeat(190));
    expect(titleField.length).toBeGreaterThan(202);
  });

  it('never leaves half an emoji at the cut', () => {
    const [line] = groupLines(group({ titleEn: 'a'.repeat(199) + EMOJI, keywordsEn: [] }));
    expect(line).toBe(`"Sunset.jpg","${'a'.repeat(199)}","",""`);
    expect(new TextDecoder().decode(new TextEncoder().encode(line))).not.toContain('\uFFFD');
  });

  it('writes the first 49 of 60 keywords', () => {
    const keywords = Array.from({ length: 60 }, (_, i) => `k${i}`);
    const [line] = groupLines(group({ keywordsEn: keywords }));
    expect(line.split('","')[2]).toBe(keywords.slice(0, 49).join(', '));
  });
});

describe('buildCsvSheet', () => {
  it('header, CR LF between lines, none after the last', () => {
    const sheet = buildCsvSheet([group(), group({ id: 'b', filePaths: ['/p/b.png'], titleEn: 'B', keywordsEn: [] })]);
    expect(sheet.text).toBe('Filename,Title,Keywords,Category\r\n"Sunset.jpg","Sun","sky",""\r\n"b.png","B","",""');
    expect(sheet.lineCount).toBe(2);
  });

  it('only the header when no group has anything to say', () => {
    expect(buildCsvSheet([group({ titleEn: '', keywordsEn: [] })])).toEqual({ text: 'Filename,Title,Keywords,Category', lineCount: 0 });
  });
});

describe('csvFileName', () => {
  it.each([
    ['one group named Sunset at sea', [group({ baseName: 'Sunset at sea' })], 'Sunset_at_sea.csv'],
    ['two groups', [group(), group({ id: 'b' })], 'adobe_stock_metadata.csv'],
    ['an empty base name', [group({ baseName: '' })], 'metadata.csv'],
    ['letters outside A–Z, dots and slashes', [group({ baseName: 'Лиса.v2/../x' })], '_____v2____x.csv'],
    ['an emoji is one character', [group({ baseName: `a${EMOJI}b` })], 'a_b.csv'],
    ['digits, underscore and hyphen stay', [group({ baseName: 'IMG_001-b' })], 'IMG_001-b.csv'],
  ])('%s', (_name, targets, expected) => {
    expect(csvFileName(targets)).toBe(expected);
  });
});
