// Records that the root view holds for the folder, grid, editor, drafting and update views.

export type AssetStatus = 'idle' | 'processing' | 'completed' | 'error';

export interface AssetGroup {
  id: string;
  baseName: string;
  filePaths: string[];
  extensions: string[];
  imagePreviewPath: string;
  status: AssetStatus;
  category: string;
  titleEn: string;
  descEn: string;
  keywordsEn: string[];
  titleRu: string;
  descRu: string;
  keywordsRu: string[];
}

export interface SelectModifiers {
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
}

export interface ModelEntry {
  id: string;
  display_name: string;
}

export interface UpdateInfo {
  version: string;
  notes?: string | string[];
  release_date?: string;
  download_url?: string;
}
