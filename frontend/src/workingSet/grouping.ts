// Turns the file records of one folder into asset groups: every file whose base name is the same
// after lower-casing and trimming belongs to one group, so a JPEG preview and the EPS or AI file
// it was exported from are edited, drafted and written together.

import type { AssetGroup } from '../types';

const RASTER_EXTENSIONS: ReadonlySet<string> = new Set(['jpg', 'jpeg', 'png', 'webp']);

/** Whether a file of this extension can be shown as a preview (any case). */
export function isRasterExtension(extension: string): boolean {
  return RASTER_EXTENSIONS.has(extension.toLowerCase());
}

/** The name up to its last dot; a name without a dot, or whose only dot comes first, is kept whole. */
export function baseNameOf(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(0, dot) : fileName;
}

/** The group a file name belongs to. */
export function groupKeyOf(baseName: string): string {
  return baseName.toLowerCase().trim();
}

function textField(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function listField(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

/** The listing's address of a file's picture; only one of the host's asset scheme is taken. */
function previewAddress(value: unknown): string | undefined {
  return typeof value === 'string' && value.startsWith('asset://localhost/') ? value : undefined;
}

interface Building {
  group: AssetGroup;
  hasRaster: boolean;
}

/**
 * The asset groups of a `get_folder_assets` answer, in the order of their first files. Groups
 * without a JPEG, PNG or WebP file have nothing to show and are left out. Anything that is not
 * a list gives no groups.
 */
export function groupAssets(records: unknown): AssetGroup[] {
  if (!Array.isArray(records)) return [];
  const byKey = new Map<string, Building>();
  for (const record of records) {
    if (typeof record !== 'object' || record === null) continue;
    const fields = record as Record<string, unknown>;
    const baseName = baseNameOf(textField(fields.file_name));
    const key = groupKeyOf(baseName);
    const path = textField(fields.file_path);
    const previewUrl = previewAddress(fields.preview_url);
    const extension = textField(fields.extension);
    const upper = extension.toUpperCase();
    const raster = isRasterExtension(extension);
    const title = textField(fields.title_en);
    const description = textField(fields.desc_en);
    const keywords = listField(fields.keywords_en);

    const existing = byKey.get(key);
    if (!existing) {
      byKey.set(key, {
        hasRaster: raster,
        group: {
          id: key,
          baseName,
          filePaths: [path],
          extensions: [upper],
          imagePreviewPath: path,
          ...(raster && previewUrl ? { imagePreviewUrl: previewUrl } : {}),
          status: 'idle',
          category: 'auto',
          titleEn: title,
          descEn: description,
          keywordsEn: keywords,
          titleRu: '',
          descRu: '',
          keywordsRu: [],
        },
      });
      continue;
    }
    const { group } = existing;
    if (!group.filePaths.includes(path)) group.filePaths.push(path);
    if (!group.extensions.includes(upper)) group.extensions.push(upper);
    if (!group.titleEn && title) group.titleEn = title;
    if (!group.descEn && description) group.descEn = description;
    if (group.keywordsEn.length === 0 && keywords.length > 0) group.keywordsEn = keywords;
    if (raster) {
      group.imagePreviewPath = path;
      if (previewUrl) group.imagePreviewUrl = previewUrl;
      else delete group.imagePreviewUrl;
      existing.hasRaster = true;
    }
  }
  return Array.from(byKey.values(), ({ group, hasRaster }) => (hasRaster ? group : null)).filter(
    (group): group is AssetGroup => group !== null,
  );
}
