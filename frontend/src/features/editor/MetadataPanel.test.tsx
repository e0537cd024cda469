import { act, fireEvent, render } from '@testing-library/react';
import { useState } from 'react';
import { makeGroup } from '../../testAssetGroup';
import type { AppSettings, AssetGroup } from '../../types';
import MetadataPanel, { type MetadataPanelProps } from './MetadataPanel';

const SETTINGS: AppSettings = { theme: 'dark', uiLanguage: 'en', appLanguage: 'EN_ONLY', keywordCount: 30, maxTitleLength: 80 };
const SUNSET = makeGroup({
  id: 'sunset',
  baseName: 'Sunset',
  extensions: ['JPG', 'EPS'],
  titleEn: 'Sun over sea',
  descEn: 'Warm light',
  keywordsEn: ['a', 'b', 'c', 'd'],
  titleRu: 'Закат',
  keywordsRu: ['море', 'небо'],
});

function setup(props: Partial<MetadataPanelProps> = {}) {
  const all: MetadataPanelProps = {
    selectedAsset: SUNSET,
    selectedIds: ['sunset'],
    appLanguage: 'EN_ONLY',
    settings: SETTINGS,
    onUpdateSettings: vi.fn(),
    onUpdateMetadata: vi.fn(),
    onGenerateAI: vi.fn(),
    onGenerateBatch: vi.fn(),
    onRenameAsset: vi.fn(),
    uiLanguage: 'en',
    ...props,
  };
  const view = render(<MetadataPanel {...all} />);
  return { props: all, ...view, rerenderWith: (more: Partial<MetadataPanelProps>) => view.rerender(<MetadataPanel {...all} {...more} />) };
}

const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)!;
const all = (selector: string) => Array.from(document.querySelectorAll<HTMLElement>(selector));
const textarea = (field: string) => q<HTMLTextAreaElement>(`textarea[data-field="${field}"]`);
const counterOf = (field: string) => textarea(field).closest('.input-group')!.querySelector('.tag-count-badge')!;
const clouds = () => all('.tag-cloud');
const pills = (cloud = 0) => Array.from(clouds()[cloud].querySelectorAll<HTMLElement>('.tag-pill'));
const pillTexts = (cloud = 0) => pills(cloud).map((pill) => pill.querySelector('.tag-text')!.textContent);

afterEach(() => vi.restoreAllMocks());

describe('what the panel shows', () => {
  it('no group: only the folder icon and the prompt', () => {
    setup({ selectedAsset: undefined, selectedIds: [] });
    const panel = q('.metadata-panel');
    expect(panel).toHaveClass('empty');
    expect(panel).toHaveTextContent(/^Select a file from the grid to view and edit metadata$/);
    expect(panel.querySelectorAll('svg')).toHaveLength(1);
    expect(panel.querySelector('textarea, input, button')).toBeNull();
  });

  it('the inline width from the frame', () => {
    setup({ style: { width: '340px' } });
    expect(q('.metadata-panel').style.width).toBe('340px');
  });

  it('name, badges with their format classes in order, and the fields in order', () => {
    setup();
    expect(q('.panel-asset-name')).toHaveTextContent('Sunset');
    expect(q('.panel-asset-name')).toHaveAttribute('title', 'Sunset');
    expect(all('.panel-badges-row > span').map((badge) => [badge.className, badge.textContent])).toEqual([
      ['panel-asset-version format-jpg', 'JPG'],
      ['panel-asset-version format-eps', 'EPS'],
    ]);
    expect(all('.input-label').map((label) => label.textContent)).toEqual([
      'AI Context Category',
      'Title (EN)',
      'Description (EN)',
      'Keywords (EN)',
    ]);
    expect(textarea('titleEn')).toHaveValue('Sun over sea');
    expect(textarea('titleEn')).toHaveAttribute('placeholder', 'Commercial title in English...');
    expect(textarea('titleEn')).toHaveClass('textarea-input', 'title-textarea');
    expect(textarea('descEn')).not.toHaveClass('title-textarea');
    expect(pillTexts()).toEqual(['a', 'b', 'c', 'd']);
    expect(pills().map((pill) => pill.querySelector('.tag-index')!.textContent)).toEqual(['1', '2', '3', '4']);
    expect(q('.add-tag-input')).toHaveAttribute('placeholder', 'Add tag...');
  });

  it.each([
    ['EN_ONLY', false],
    ['EN_RU', true],
    ['EN_UK', true],
    [undefined, true],
  ] as const)('appLanguage %s shows the second-language fields: %s', (appLanguage, shown) => {
    setup({ appLanguage });
    expect(all('.sub-field')).toHaveLength(shown ? 3 : 0);
    if (shown) {
      expect(all('.sub-field .input-label').map((label) => label.textContent)).toEqual(['Title (RU)', 'Description (RU)', 'Keywords (RU)']);
      expect(textarea('titleRu')).toHaveAttribute('placeholder', 'Заголовок на RU...');
      expect(textarea('descRu')).toHaveAttribute('placeholder', 'Описание на RU...');
      expect(pillTexts(1)).toEqual(['море', 'небо']);
      expect(pills(1)[0]).toHaveAttribute('title', 'Перетащите для изменения порядка тегов');
    }
  });

  it.each([
    ['en', 'Rename pair files', 'Drag to reorder keywords', 'Copy all keywords (CSV)'],
    ['uk', 'Перейменувати всі файли пари', 'Перетягніть для зміни порядку тегів', 'Скопіювати всі ключі через кому'],
    ['ru', 'Переименовать все файлы пары', 'Перетащите для изменения порядка тегов', 'Скопировать все ключи через запятую'],
  ] as const)('tooltips in %s', (uiLanguage, rename, drag, copyAll) => {
    setup({ uiLanguage, appLanguage: 'EN_RU' });
    expect(q('.icon-rename-btn')).toHaveAttribute('title', rename);
    expect(pills(0)[0]).toHaveAttribute('title', drag);
    expect(clouds()[0].closest('.input-group')!.querySelector('.copy-btn')).toHaveAttribute('title', copyAll);
    // Fixed texts stay as they are in every language.
    expect(all('.copy-btn').map((button) => button.title)).toEqual([
      'Copy Title EN',
      'Copy Title RU',
      'Copy Desc EN',
      'Copy Desc RU',
      copyAll,
      'Скопировать все теги RU через запятую',
    ]);
  });
});

describe('counters', () => {
  const emoji = '\u{1F305}';
  it.each([
    ['81 characters with the limit 80', 'x'.repeat(81), 80, '81 / 80 chars', true],
    ['80 characters with the limit 80', 'x'.repeat(80), 80, '80 / 80 chars', false],
    ['79 letters and an emoji are 81 UTF-16 units', 'x'.repeat(79) + emoji, 80, '81 / 80 chars', true],
    ['the limit from the settings', 'x'.repeat(31), 30, '31 / 30 chars', true],
  ])('title: %s', (_name, titleEn, maxTitleLength, text, over) => {
    setup({ selectedAsset: { ...SUNSET, titleEn }, settings: { ...SETTINGS, maxTitleLength } });
    expect(counterOf('titleEn')).toHaveTextContent(text);
    expect(counterOf('titleEn').classList.contains('over-limit')).toBe(over);
  });

  it.each([
    ['under the target', 41, '41 / 42 tags'],
    ['at the target', 42, '42 / 42 tags'],
    ['over the target', 43, '43 / 42 tags'],
  ])('English keywords with the target 42, %s (%i of them)', (_case, count, text) => {
    const keywordsEn = Array.from({ length: count }, (_, i) => `k${i}`);
    setup({ selectedAsset: { ...SUNSET, keywordsEn }, settings: { ...SETTINGS, keywordCount: 42 } });
    expect(clouds()[0].closest('.input-group')!.querySelector('.tag-count-badge')!.textContent).toBe(text);
  });

  it('the English keyword counter follows a new target', () => {
    const { rerenderWith } = setup();
    const counter = () => clouds()[0].closest('.input-group')!.querySelector('.tag-count-badge')!.textContent;
    expect(counter()).toBe('4 / 30 tags');
    rerenderWith({ settings: { ...SETTINGS, keywordCount: 42 } });
    expect(counter()).toBe('4 / 42 tags');
  });

  it('absent limits read as 80 characters and 30 keywords', () => {
    setup({ settings: { uiLanguage: 'en' } });
    expect(counterOf('titleEn')).toHaveTextContent('12 / 80 chars');
    expect(q('.limit-val')).toHaveTextContent('30 tags');
  });

  it('descriptions, second-language titles and keyword lists never turn red', () => {
    const long = 'y'.repeat(500);
    const keywords = Array.from({ length: 70 }, (_, i) => `k${i}`);
    setup({
      appLanguage: 'EN_RU',
      selectedAsset: { ...SUNSET, descEn: long, descRu: long, titleRu: long, keywordsEn: keywords, keywordsRu: keywords },
    });
    expect(counterOf('descEn')).toHaveTextContent('500 chars');
    expect(counterOf('titleRu')).toHaveTextContent('500 chars');
    const keywordCounters = clouds().map((cloud) => cloud.closest('.input-group')!.querySelector('.tag-count-badge')!);
    expect(keywordCounters.map((counter) => counter.textContent)).toEqual(['70 / 30 tags', '70 tags']);
    expect(all('.over-limit')).toHaveLength(0);
  });

  it('Russian interface texts', () => {
    setup({ uiLanguage: 'ru', selectedAsset: { ...SUNSET, titleEn: 'abc' } });
    expect(counterOf('titleEn')).toHaveTextContent('3 / 80 символов');
    expect(all('.limit-title').map((title) => title.textContent)).toEqual(['Целевое кол-во тегов:', 'Макс. длина заголовка:']);
  });
});

describe('draft button', () => {
  it.each([
    ['en', ['sunset'], 'Generate Metadata (AI)'],
    ['en', ['a', 'b', 'sunset'], 'Generate (3)'],
    ['uk', ['a', 'sunset'], 'Згенерувати (2)'],
    ['ru', ['a', 'sunset'], 'Сгенерировать (2)'],
    ['ru', ['sunset'], 'Сгенерировать метаданные (AI)'],
  ] as const)('in %s with %j selected reads %j', (uiLanguage, selectedIds, text) => {
    setup({ uiLanguage, selectedIds: [...selectedIds] });
    expect(q('.magic-btn')).toHaveTextContent(text);
  });

  it('drafts the shown group alone, or every selected group in selection order', () => {
    const { props, rerenderWith } = setup();
    fireEvent.click(q('.magic-btn'));
    expect(props.onGenerateAI).toHaveBeenCalledWith('sunset');
    rerenderWith({ selectedIds: ['c', 'a', 'sunset'] });
    fireEvent.click(q('.magic-btn'));
    expect(props.onGenerateBatch).toHaveBeenCalledWith(['c', 'a', 'sunset']);
    expect(props.onGenerateAI).toHaveBeenCalledTimes(1);
  });
});

describe('text fields', () => {
  it.each([['titleEn'], ['titleRu'], ['descEn'], ['descRu']])('a change of %s hands the whole new text as a patch', (field) => {
    const { props } = setup({ appLanguage: 'EN_RU' });
    fireEvent.change(textarea(field), { target: { value: 'new "text"\nline' } });
    expect(props.onUpdateMetadata).toHaveBeenCalledWith('sunset', { [field]: 'new "text"\nline' });
  });
});

describe('category', () => {
  it.each([
    ['food', 'food'],
    ['auto', 'auto'],
    ['made_up_by_a_draft', 'auto'],
    [undefined, 'auto'],
  ])('a group with %j shows %j', (category, shown) => {
    setup({ selectedAsset: { ...SUNSET, category: category as string } });
    expect(q<HTMLSelectElement>('.category-dropdown').value).toBe(shown);
  });

  it('offers every category in order and hands the chosen id as a patch', () => {
    const { props } = setup();
    const options = Array.from(q<HTMLSelectElement>('.category-dropdown').options);
    expect(options).toHaveLength(23);
    expect(options[0].textContent).toBe('Auto (Smart Detection)');
    expect(options[22].textContent).toBe('Travel & Vacations (Путешествия)');
    fireEvent.change(q('.category-dropdown'), { target: { value: 'graphic_resources' } });
    expect(props.onUpdateMetadata).toHaveBeenCalledWith('sunset', { category: 'graphic_resources' });
  });
});

describe('limits box', () => {
  const slider = (setting: string) => q<HTMLInputElement>(`.panel-slider[data-setting="${setting}"]`);

  it('sliders show their settings within their ranges', () => {
    setup({ settings: { ...SETTINGS, keywordCount: 42, maxTitleLength: 150 } });
    expect([slider('keywordCount').min, slider('keywordCount').max, slider('keywordCount').step, slider('keywordCount').value]).toEqual(['10', '50', '1', '42']);
    expect([slider('maxTitleLength').min, slider('maxTitleLength').max, slider('maxTitleLength').value]).toEqual(['30', '200', '150']);
    expect(all('.limit-val').map((value) => value.textContent)).toEqual(['42 tags', '150 chars']);
  });

  it.each([
    ['keywordCount', '12', { keywordCount: 12 }],
    ['maxTitleLength', '199', { maxTitleLength: 199 }],
  ])('moving the %s slider hands the whole record with that one number changed', (setting, value, change) => {
    const { props } = setup();
    fireEvent.change(slider(setting), { target: { value } });
    expect(props.onUpdateSettings).toHaveBeenCalledWith({ ...SETTINGS, ...change });
  });

  it.each([
    [undefined, true],
    [true, true],
    [false, false],
  ])('syncTitleDesc %s: the box is checked %s, and a click hands the opposite', (syncTitleDesc, checked) => {
    const settings = { ...SETTINGS, syncTitleDesc };
    const { props } = setup({ settings });
    const box = q<HTMLInputElement>('.checkbox-label input');
    expect(box.checked).toBe(checked);
    expect(q('.checkbox-label')).toHaveAttribute('title', 'Duplicate Title into Description so titles display identically on Adobe Stock and Shutterstock');
    fireEvent.click(box);
    expect(props.onUpdateSettings).toHaveBeenCalledWith({ ...settings, syncTitleDesc: !checked });
  });
});

describe('copy buttons', () => {
  let writeText: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  });

  it('write the field text, and the keywords joined by comma and blank', () => {
    setup({ appLanguage: 'EN_RU' });
    for (const button of all('.copy-btn')) fireEvent.click(button);
    expect(writeText.mock.calls).toEqual([['Sun over sea'], ['Закат'], ['Warm light'], ['a, b, c, d'], ['море, небо']]);
  });

  it('write nothing for an empty text or an empty keyword list', () => {
    setup({ selectedAsset: { ...SUNSET, titleEn: '', keywordsEn: [] } });
    for (const button of all('.copy-btn')) fireEvent.click(button);
    expect(writeText.mock.calls).toEqual([['Warm light']]);
  });
});

describe('keywords', () => {
  const addOn = (cloud: number, text: string) => {
    const input = all('.add-tag-input')[cloud] as HTMLInputElement;
    fireEvent.change(input, { target: { value: text } });
    fireEvent.keyDown(input, { key: 'Enter' });
    return input;
  };

  it.each([
    ['sunset next to Sunset', ['Sunset'], 'sunset', ['Sunset', 'sunset']],
    ['a comma-separated pair as one keyword', ['x'], 'a, b', ['x', 'a, b']],
    ['blanks trimmed', [], '  sea  ', ['sea']],
  ])('Enter adds %s and empties the field', (_name, keywordsEn, typed, expected) => {
    const { props } = setup({ selectedAsset: { ...SUNSET, keywordsEn } });
    expect(addOn(0, typed)).toHaveValue('');
    expect(props.onUpdateMetadata).toHaveBeenCalledWith('sunset', { keywordsEn: expected });
  });

  it.each([
    ['the same text', 'sunset'],
    ['the same text with blanks around it', '  sunset '],
    ['only blanks', '   '],
  ])('Enter with %s adds nothing but empties the field', (_name, typed) => {
    const { props } = setup({ selectedAsset: { ...SUNSET, keywordsEn: ['Sunset', 'sunset'] } });
    expect(addOn(0, typed)).toHaveValue('');
    expect(props.onUpdateMetadata).not.toHaveBeenCalled();
  });

  it('adds to the second-language list under its own field', () => {
    const { props } = setup({ appLanguage: 'EN_UK' });
    addOn(1, 'хмари');
    expect(props.onUpdateMetadata).toHaveBeenCalledWith('sunset', { keywordsRu: ['море', 'небо', 'хмари'] });
  });

  it('other keys add nothing', () => {
    const { props } = setup();
    const input = all('.add-tag-input')[0];
    fireEvent.change(input, { target: { value: 'x' } });
    fireEvent.keyDown(input, { key: 'Tab' });
    expect(input).toHaveValue('x');
    expect(props.onUpdateMetadata).not.toHaveBeenCalled();
  });

  it('the cross deletes the keyword at that position', () => {
    const { props } = setup();
    fireEvent.click(pills()[1].querySelector('.tag-delete-btn')!);
    expect(props.onUpdateMetadata).toHaveBeenCalledWith('sunset', { keywordsEn: ['a', 'c', 'd'] });
  });
});

describe('dragging keywords', () => {
  /** A data transfer shared by one drag, as the web view hands it to each event. */
  function transfer(initial?: string) {
    const data = new Map<string, string>(initial === undefined ? [] : [['text/plain', initial]]);
    return {
      data,
      effectAllowed: 'all',
      dropEffect: 'none',
      setData: (type: string, value: string) => void data.set(type, value),
      getData: (type: string) => data.get(type) ?? '',
    };
  }

  function drag(from: HTMLElement, to: HTMLElement) {
    const dataTransfer = transfer();
    fireEvent.dragStart(from, { dataTransfer });
    const overAccepted = fireEvent.dragOver(to, { dataTransfer });
    fireEvent.drop(to, { dataTransfer });
    return { dataTransfer, overAccepted };
  }

  it('sets the payload and the move effect', () => {
    setup({ appLanguage: 'EN_RU' });
    const { dataTransfer, overAccepted } = drag(pills(1)[1], pills(1)[0]);
    expect(dataTransfer.data.get('text/plain')).toBe('{"index":1,"lang":"ru"}');
    expect(dataTransfer.effectAllowed).toBe('move');
    expect(dataTransfer.dropEffect).toBe('move');
    expect(overAccepted).toBe(false); // the default was prevented: the drop is accepted
  });

  it.each([
    ['a onto c lands after it', 0, 2, ['b', 'c', 'a', 'd']],
    ['d onto b lands before it', 3, 1, ['a', 'd', 'b', 'c']],
  ])('%s', (_name, from, to, expected) => {
    const { props } = setup();
    drag(pills()[from], pills()[to]);
    expect(props.onUpdateMetadata).toHaveBeenCalledTimes(1);
    expect(props.onUpdateMetadata).toHaveBeenCalledWith('sunset', { keywordsEn: expected });
  });

  it('an English keyword dropped on a second-language pill changes nothing', () => {
    const { props } = setup({ appLanguage: 'EN_RU' });
    drag(pills(0)[0], pills(1)[1]);
    drag(pills(1)[0], pills(0)[2]);
    expect(props.onUpdateMetadata).not.toHaveBeenCalled();
  });

  it('a drop on the cloud outside the pills changes nothing', () => {
    const { props } = setup();
    const { overAccepted } = drag(pills()[0], clouds()[0]);
    expect(overAccepted).toBe(false);
    expect(props.onUpdateMetadata).not.toHaveBeenCalled();
  });

  it('text dragged in from elsewhere: a console warning when it is not JSON, nothing otherwise', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { props } = setup();
    fireEvent.drop(pills()[1], { dataTransfer: transfer('sunset over the sea') });
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe('Drag drop error:');
    fireEvent.drop(pills()[1], { dataTransfer: transfer('{"x":1}') });
    fireEvent.drop(pills()[1], { dataTransfer: transfer('') });
    expect(warn).toHaveBeenCalledTimes(1);
    expect(props.onUpdateMetadata).not.toHaveBeenCalled();
  });
});

describe('renaming', () => {
  const startEditing = () => fireEvent.click(q('.icon-rename-btn'));
  const nameInput = () => q<HTMLInputElement>('.name-edit-input');

  it('the pencil shows the focused field with the name, and the save tooltip', () => {
    setup({ uiLanguage: 'uk' });
    startEditing();
    expect(nameInput()).toHaveValue('Sunset');
    expect(nameInput()).toHaveFocus();
    expect(q('.icon-save-btn')).toHaveAttribute('title', "Зберегти ім'я");
    expect(q('.name-display-bar')).toBeNull();
  });

  it.each([
    ['a new name, trimmed', '  Sea view ', 'Sea view'],
    ['a change of case only', 'SUNSET', 'SUNSET'],
    ['the same name', 'Sunset', null],
    ['the same name with blanks', ' Sunset ', null],
    ['only blanks', '   ', null],
  ])('Enter with %s', (_name, typed, renamedTo) => {
    const { props } = setup();
    startEditing();
    fireEvent.change(nameInput(), { target: { value: typed } });
    fireEvent.keyDown(nameInput(), { key: 'Enter' });
    if (renamedTo === null) expect(props.onRenameAsset).not.toHaveBeenCalled();
    else expect(props.onRenameAsset).toHaveBeenCalledWith('sunset', renamedTo);
    // Editing ends at once; the old name shows until the folder is reopened.
    expect(q('.name-edit-bar')).toBeNull();
    expect(q('.panel-asset-name')).toHaveTextContent('Sunset');
  });

  it('the save button saves as Enter does', () => {
    const { props } = setup();
    startEditing();
    fireEvent.change(nameInput(), { target: { value: 'Dawn' } });
    fireEvent.click(q('.icon-save-btn'));
    expect(props.onRenameAsset).toHaveBeenCalledWith('sunset', 'Dawn');
  });

  it('after a rename that left the name unchanged, the typed text is offered again', () => {
    setup();
    startEditing();
    fireEvent.change(nameInput(), { target: { value: 'Dawn' } });
    fireEvent.keyDown(nameInput(), { key: 'Enter' });
    startEditing();
    expect(nameInput()).toHaveValue('Dawn');
  });

  it.each([
    ['another group is shown', { selectedAsset: makeGroup({ id: 'other', baseName: 'Other' }) }, 'Other'],
    ['the group takes a new name', { selectedAsset: { ...SUNSET, baseName: 'Dawn' } }, 'Dawn'],
  ])('editing ends and the text is reset when %s', (_name, change, shownName) => {
    const { rerenderWith } = setup();
    startEditing();
    fireEvent.change(nameInput(), { target: { value: 'typed' } });
    rerenderWith(change);
    expect(q('.name-edit-bar')).toBeNull();
    startEditing();
    expect(nameInput()).toHaveValue(shownName);
  });

  it('an edit of another field keeps the name being edited', () => {
    const { rerenderWith } = setup();
    startEditing();
    fireEvent.change(nameInput(), { target: { value: 'typed' } });
    rerenderWith({ selectedAsset: { ...SUNSET, titleEn: 'changed' } });
    expect(nameInput()).toHaveValue('typed');
  });
});

describe('with the root view holding the group', () => {
  // Edits go through the group in the root view's state, as in the program.
  function Holder() {
    const [group, setGroup] = useState<AssetGroup>(SUNSET);
    return (
      <MetadataPanel
        selectedAsset={group}
        selectedIds={[group.id]}
        appLanguage="EN_ONLY"
        settings={SETTINGS}
        onUpdateSettings={() => {}}
        onUpdateMetadata={(_id, patch) => setGroup((current) => ({ ...current, ...patch }))}
        onGenerateAI={() => {}}
        onGenerateBatch={() => {}}
        onRenameAsset={() => {}}
        uiLanguage="en"
      />
    );
  }

  it('typing, adding, dragging and deleting keywords build on each other', () => {
    render(<Holder />);
    fireEvent.change(textarea('titleEn'), { target: { value: 'x'.repeat(81) } });
    expect(counterOf('titleEn')).toHaveClass('over-limit');
    const input = q<HTMLInputElement>('.add-tag-input');
    act(() => {
      fireEvent.change(input, { target: { value: 'e' } });
      fireEvent.keyDown(input, { key: 'Enter' });
    });
    expect(pillTexts()).toEqual(['a', 'b', 'c', 'd', 'e']);
    const data = new Map<string, string>();
    const dataTransfer = { setData: (t: string, v: string) => void data.set(t, v), getData: (t: string) => data.get(t) ?? '' };
    fireEvent.dragStart(pills()[4], { dataTransfer });
    fireEvent.drop(pills()[0], { dataTransfer });
    expect(pillTexts()).toEqual(['e', 'a', 'b', 'c', 'd']);
    fireEvent.click(pills()[1].querySelector('.tag-delete-btn')!);
    expect(pillTexts()).toEqual(['e', 'b', 'c', 'd']);
  });
});
