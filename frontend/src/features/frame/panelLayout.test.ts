import { fileTreeWidthAt, inspectorWidthAt, loadPanelWidth, railWidth, sidePanelStyle } from './panelLayout';

describe('resizer limits', () => {
  it.each([
    // pointer x, rail expanded, width
    [0, false, 160],
    [300, false, 252],
    [300, true, 160],
    [400, true, 235],
    [5000, false, 500],
    [548, false, 500],
    [547, false, 499],
    [207.6, false, 160],
    [300.4, false, 252],
  ])('folder tree with the pointer at %d (rail expanded: %s) is %d px', (x, expanded, width) => {
    expect(fileTreeWidthAt(x, railWidth(expanded))).toBe(width);
  });

  it.each([
    [1200, 260],
    [1000, 280],
    [100, 650],
    [630, 650],
    [631, 649],
  ])('inspector in a 1280 px window with the pointer at %d is %d px', (x, width) => {
    expect(inspectorWidthAt(1280, x)).toBe(width);
  });

  it('the rail is 48 px collapsed and 165 px expanded', () => {
    expect([railWidth(false), railWidth(true)]).toEqual([48, 165]);
  });
});

describe('loadPanelWidth', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['nothing stored: the default', {}, 220],
    ['a width beyond the limits is kept', { tovrin_filetree_width: '1000' }, 1000],
    ['a width below the limits is kept', { tovrin_filetree_width: '20' }, 20],
    ['a number followed by text', { tovrin_filetree_width: '250px' }, 250],
    ['not a number: no usable width', { tovrin_filetree_width: 'abc' }, null],
    ['only the former key', { larkspire_filetree_width: '300' }, 300],
    ['an empty current key falls back to the former', { tovrin_filetree_width: '', larkspire_filetree_width: '310' }, 310],
    ['the current key wins', { tovrin_filetree_width: '240', larkspire_filetree_width: '310' }, 240],
  ])('%s', (_name, stored: Record<string, string>, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(loadPanelWidth('tovrin_filetree_width', '220')).toBe(expected);
  });
});

describe('sidePanelStyle', () => {
  it.each([
    ['a width within the limits may give way down to the lower limit', 500, 160, { width: '500px', minWidth: '160px' }],
    ['a width at the lower limit stays', 160, 160, { width: '160px', minWidth: '160px' }],
    ['a stored width beyond the limits may give way as well', 1000, 260, { width: '1000px', minWidth: '260px' }],
    ['a stored width below the lower limit is kept as its own minimum', 20, 160, { width: '20px', minWidth: '20px' }],
    ['no usable width: the style sheet decides', null, 160, undefined],
  ])('%s', (_name, width, lowerLimit, style) => {
    expect(sidePanelStyle(width, lowerLimit)).toEqual(style);
  });
});
