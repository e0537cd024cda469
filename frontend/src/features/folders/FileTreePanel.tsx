import type { CSSProperties } from 'react';
import type { LanguageCode } from '../../texts';

export interface FileTreePanelProps {
  currentFolder: string;
  onSelectFolder: (path: string) => void;
  uiLanguage: LanguageCode;
  style?: CSSProperties;
}

// The folder tree itself comes with its own view; the frame only gives it its place and width.
export default function FileTreePanel({ style }: FileTreePanelProps) {
  return <div className="file-tree-container" style={style} />;
}
