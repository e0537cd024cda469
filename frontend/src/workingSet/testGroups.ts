import type { AssetGroup } from '../types';

/** An asset group as grouping makes it for one JPEG in /f, with `fields` laid over it (tests only). */
export function testGroup(id: string, fields: Partial<AssetGroup> = {}): AssetGroup {
  return {
    id,
    baseName: id,
    filePaths: [`/f/${id}.jpg`],
    extensions: ['JPG'],
    imagePreviewPath: `/f/${id}.jpg`,
    status: 'idle',
    category: 'auto',
    titleEn: '',
    descEn: '',
    keywordsEn: [],
    titleRu: '',
    descRu: '',
    keywordsRu: [],
    ...fields,
  };
}
