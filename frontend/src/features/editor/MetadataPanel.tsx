import type { CSSProperties } from 'react';
import type { AppLanguage, LanguageCode } from '../../texts';
import type { AppSettings, AssetGroup } from '../../types';

export interface MetadataPanelProps {
  selectedAsset: AssetGroup | undefined;
  selectedIds: string[];
  appLanguage: AppLanguage | undefined;
  settings: AppSettings;
  onUpdateSettings: (next: AppSettings) => void;
  onUpdateMetadata: (id: string, patch: Partial<AssetGroup>) => void;
  onGenerateAI: (id: string) => void;
  onGenerateBatch: (ids: string[]) => void;
  onRenameAsset: (id: string, newBaseName: string) => void;
  uiLanguage: LanguageCode;
  style?: CSSProperties;
}

// The metadata editor comes with its own view; the frame only gives it its place and width.
export default function MetadataPanel({ style }: MetadataPanelProps) {
  return <div className="metadata-panel" style={style} />;
}
