import { addKeyword, dropKeyword, keywordDragPayload, removeKeyword } from './keywords';

describe('addKeyword', () => {
  it.each([
    ['a new keyword, whatever the case of others', ['Sunset'], 'sunset', ['Sunset', 'sunset']],
    ['blanks around it are trimmed', ['a'], '  sea \t', ['a', 'sea']],
    ['a comma-separated pair stays one keyword', [], 'a, b', ['a, b']],
    ['the same text again', ['Sunset', 'sunset'], 'sunset', null],
    ['the same text with blanks around it', ['sunset'], '  sunset  ', null],
    ['only blanks', ['a'], '   ', null],
    ['nothing', [], '', null],
  ])('%s', (_name, list, typed, expected) => {
    expect(addKeyword(list, typed)).toEqual(expected);
  });
});

describe('removeKeyword', () => {
  it.each([
    [['a', 'b', 'c'], 1, ['a', 'c']],
    [['a', 'a', 'b'], 0, ['a', 'b']],
    [['a'], 0, []],
  ])('%j without position %i', (list, index, expected) => {
    expect(removeKeyword(list, index)).toEqual(expected);
  });
});

describe('keywordDragPayload', () => {
  it('is JSON with index then lang', () => {
    expect(keywordDragPayload(2, 'ru')).toBe('{"index":2,"lang":"ru"}');
  });
});

describe('dropKeyword', () => {
  const list = ['a', 'b', 'c', 'd'];
  const payload = (index: unknown, lang: unknown = 'en') => JSON.stringify({ index, lang });

  it.each([
    ['forward: a on c', payload(0), 2, ['b', 'c', 'a', 'd']],
    ['backward: d on b', payload(3), 1, ['a', 'd', 'b', 'c']],
    ['to the end: b on d', payload(1), 3, ['a', 'c', 'd', 'b']],
    ['to the start: c on a', payload(2), 0, ['c', 'a', 'b', 'd']],
  ])('moves %s', (_name, data, target, expected) => {
    expect(dropKeyword(list, 'en', target, data)).toEqual({ kind: 'moved', list: expected });
  });

  it.each([
    ['empty data', '', 1],
    ['a keyword of the other list', payload(0, 'ru'), 2],
    ['onto itself', payload(2), 2],
    ['a position past the end', payload(4), 1],
    ['a negative position', payload(-1), 1],
    ['a position that is not whole', payload(1.5), 0],
    ['a position given as text', payload('1'), 0],
    ['no language', JSON.stringify({ index: 0 }), 1],
    ['JSON that is no object', '42', 1],
    ['JSON null', 'null', 1],
  ])('ignores %s', (_name, data, target) => {
    expect(dropKeyword(list, 'en', target, data)).toEqual({ kind: 'ignored' });
  });

  it('reports text dragged in from elsewhere as unreadable', () => {
    const drop = dropKeyword(list, 'en', 1, 'sunset over the sea');
    expect(drop.kind).toBe('unreadable');
    expect(drop.kind === 'unreadable' && drop.failure).toBeInstanceOf(SyntaxError);
  });

  it('leaves the list it was given untouched', () => {
    const own = ['a', 'b'];
    dropKeyword(own, 'ru', 1, payload(0, 'ru'));
    expect(own).toEqual(['a', 'b']);
  });
});
