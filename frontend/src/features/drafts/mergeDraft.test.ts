import type { AssetGroup } from '../../types';
import type { MetadataDraft } from './draftRequest';
import { isDraft, mergeDraft } from './mergeDraft';

const OLD: AssetGroup = {
  id: 'sunset',
  baseName: 'Sunset',
  filePaths: ['/p/Sunset.jpg'],
  extensions: ['JPG'],
  imagePreviewPath: '/p/Sunset.jpg',
  status: 'processing',
  category: 'landscapes',
  titleEn: 'Old title',
  descEn: 'Old description',
  keywordsEn: ['old'],
  titleRu: 'Старый заголовок',
  descRu: 'Старое описание',
  keywordsRu: ['старый'],
};

const EMPTY: AssetGroup = { ...OLD, category: '', titleEn: '', descEn: '', keywordsEn: [], titleRu: '', descRu: '', keywordsRu: [] };

describe('mergeDraft', () => {
  it.each<[string, AssetGroup, MetadataDraft, boolean, Partial<AssetGroup>]>([
    [
      'a full draft replaces every field',
      OLD,
      { title_en: 'Fox', title_ru: 'Лиса', description_en: 'A fox', description_ru: 'Лиса в лесу', keywords_en: ['fox'], keywords_ru: ['лиса'], category: 'animals' },
      true,
      { titleEn: 'Fox', titleRu: 'Лиса', descEn: 'A fox', descRu: 'Лиса в лесу', keywordsEn: ['fox'], keywordsRu: ['лиса'], category: 'animals' },
    ],
    ['sync on, no description: the new title and " for design."', OLD, { title_en: 'Fox' }, true, { titleEn: 'Fox', descEn: 'Fox for design.' }],
    ['sync off, no description: the earlier one stays', OLD, { title_en: 'Fox' }, false, { titleEn: 'Fox', descEn: 'Old description' }],
    ['sync on, no title anywhere: an empty description', EMPTY, {}, true, { titleEn: '', descEn: '' }],
    ['sync on, no new title: the old title is synced', OLD, {}, true, { titleEn: 'Old title', descEn: 'Old title for design.' }],
    ['title_en and title both given: title_en', OLD, { title_en: 'Fox', title: 'Wolf' }, true, { titleEn: 'Fox', descEn: 'Fox for design.' }],
    ['keywords_en and keywords both given: keywords_en', OLD, { keywords_en: ['fox', 'den'], keywords: ['wolf'] }, true, { keywordsEn: ['fox', 'den'] }],
    ['an empty keywords_en beside keywords: the empty list', OLD, { keywords_en: [], keywords: ['wolf'] }, true, { keywordsEn: [] }],
    ['title read from "title" when title_en is empty', OLD, { title_en: '', title: 'Fox' }, false, { titleEn: 'Fox' }],
    ['an empty text counts as absent', OLD, { title_en: '', title: '', description_en: '', category: '' }, false, { titleEn: 'Old title', descEn: 'Old description', category: 'landscapes' }],
    ['a title that is no text counts as absent', OLD, { title_en: 42 }, false, { titleEn: 'Old title' }],
    ['second language: sync on, no description_ru: the new second-language title', OLD, { title_ru: 'Лиса' }, true, { titleRu: 'Лиса', descRu: 'Лиса' }],
    ['second language: sync on, no title anywhere: the old description stays', { ...OLD, titleRu: '' }, {}, true, { titleRu: '', descRu: 'Старое описание' }],
    ['second language: sync off keeps the old description', OLD, { title_ru: 'Лиса' }, false, { titleRu: 'Лиса', descRu: 'Старое описание' }],
    ['keywords from "keywords" when keywords_en is no list', OLD, { keywords_en: 'fox, den', keywords: ['fox', 'den'] }, true, { keywordsEn: ['fox', 'den'] }],
    ['neither keyword field a list: the old keywords stay', OLD, { keywords_en: 'fox', keywords: null }, true, { keywordsEn: ['old'] }],
    ['an empty keyword list is a list', OLD, { keywords_en: [], keywords_ru: [] }, true, { keywordsEn: [], keywordsRu: [] }],
    ['entries that are no texts are left out', OLD, { keywords_en: ['fox', 3, null, 'den'] }, true, { keywordsEn: ['fox', 'den'] }],
    ['second-language keywords no list: the old ones stay', OLD, { keywords_ru: 'лиса' }, true, { keywordsRu: ['старый'] }],
    ['no category anywhere: auto', EMPTY, {}, true, { category: 'auto' }],
  ])('%s', (_case, old, draft, sync, expected) => {
    const patch = mergeDraft(old, draft, sync);
    expect(patch).toMatchObject({ ...expected, status: 'completed' });
  });

  it('gives exactly the fields a draft sets, and leaves the group record alone', () => {
    const before = structuredClone(OLD);
    const patch = mergeDraft(OLD, { title_en: 'Fox' }, true);
    expect(Object.keys(patch).sort()).toEqual(['category', 'descEn', 'descRu', 'keywordsEn', 'keywordsRu', 'status', 'titleEn', 'titleRu']);
    expect(OLD).toEqual(before);
  });
});

describe('isDraft', () => {
  it.each([
    [{ title_en: 'x' }, true],
    [{}, true],
    [null, false],
    [undefined, false],
    ['{"title_en":"x"}', false],
    [[{ title_en: 'x' }], false],
  ])('%j is a draft: %s', (value, expected) => {
    expect(isDraft(value)).toBe(expected);
  });
});
