import { memo, useEffect, useState, type CSSProperties } from 'react';
import { invoke } from '../../shell/bridge';
import type { DriveEntry } from '../../shell/commands';
import { translate, type LanguageCode } from '../../texts';
import FolderTreeNode from './FolderTreeNode';

export interface FileTreePanelProps {
  currentFolder: string;
  onSelectFolder: (path: string) => void;
  uiLanguage: LanguageCode;
  style?: CSSProperties;
}

/** The left-hand folder tree: one root node per drive, asked for once while the window lives. */
function FileTreePanel({ currentFolder, onSelectFolder, uiLanguage, style }: FileTreePanelProps) {
  const [drives, setDrives] = useState<DriveEntry[]>([]);

  useEffect(() => {
    invoke('get_drives').then(
      (answer) => setDrives(Array.isArray(answer) ? answer : []),
      (error: unknown) => console.error('Failed to load drives:', error),
    );
  }, []);

  return (
    <div className="file-tree-container" style={style}>
      <div className="file-tree-header">{translate('fileExplorer', uiLanguage)}</div>
      <div className="file-tree-scroll">
        {drives.map((drive, index) => (
          <FolderTreeNode
            key={index}
            item={drive}
            level={0}
            currentFolder={currentFolder}
            onSelectFolder={onSelectFolder}
            isDrive
            uiLanguage={uiLanguage}
          />
        ))}
      </div>
    </div>
  );
}

export default memo(FileTreePanel);
