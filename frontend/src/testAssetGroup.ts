import type { AssetGroup } from './types';

/** An asset group for tests: one JPEG with an English title and one keyword, unless told otherwise. */
export function makeGroup(fields: Partial<AssetGroup> = {}): AssetGroup {
  const id = fields.id ?? 'sunset';
  const baseName = fields.baseName ?? id;
  const path = `/photos/${baseName}.jpg`;
  return {
    id,
    baseName,
    filePaths: [path],
    extensions: ['JPG'],
    imagePreviewPath: path,
    status: 'idle',
    category: 'auto',
    titleEn: `${baseName} title`,
    descEn: '',
    keywordsEn: ['sky'],
    titleRu: '',
    descRu: '',
    keywordsRu: [],
    ...fields,
  };
}
