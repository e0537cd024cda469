import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { ChevronDown, ChevronRight, Folder, FolderOpen, HardDrive } from 'lucide-react';
import { invoke } from '../../shell/bridge';
import type { DriveEntry, FolderEntry } from '../../shell/commands';
import { translate, viewText, type LanguageCode } from '../../texts';
import { treePlaceOf } from './treePaths';

export interface FolderTreeNodeProps {
  item: DriveEntry | FolderEntry;
  level: number;
  currentFolder: string;
  onSelectFolder: (path: string) => void;
  isDrive?: boolean;
  uiLanguage?: LanguageCode;
}

function labelOf(item: DriveEntry | FolderEntry): string {
  return ('label' in item && item.label) || ('name' in item ? item.name : '') || '';
}

/**
 * One drive or folder of the tree. It keeps its own subfolder list, asked for only when it is
 * expanded or lies on the way to the open folder; collapsing drops the nodes below with their
 * state, so expanding again shows the folders as they are now one level down.
 */
export default function FolderTreeNode({
  item,
  level,
  currentFolder,
  onSelectFolder,
  isDrive = false,
  uiLanguage,
}: FolderTreeNodeProps) {
  const [expanded, setExpanded] = useState(false);
  const [subfolders, setSubfolders] = useState<FolderEntry[]>([]);
  const [loading, setLoading] = useState(false);
  // A click and the automatic opening may want the list at the same moment: they share one
  // request. Resolves to null when the request failed.
  const pending = useRef<Promise<FolderEntry[] | null> | null>(null);
  const path = item.path;

  const requestSubfolders = useCallback((): Promise<FolderEntry[] | null> => {
    if (!pending.current) {
      setLoading(true);
      pending.current = invoke('get_subfolders', { path })
        .then(
          (answer) => (Array.isArray(answer) ? answer : []),
          (error: unknown) => {
            console.error(`Failed to load subfolders of ${path}:`, error);
            return null;
          },
        )
        .finally(() => {
          pending.current = null;
          setLoading(false);
        });
    }
    return pending.current;
  }, [path]);

  // A click expands the node once its list is there, even when the request failed.
  const loadAndExpand = async () => {
    if (subfolders.length === 0) setSubfolders((await requestSubfolders()) ?? []);
    setExpanded(true);
  };

  const place = treePlaceOf(path, currentFolder);
  const onOpenPath = place !== 'other';
  const listEmpty = subfolders.length === 0;
  useEffect(() => {
    if (!onOpenPath || expanded || !listEmpty) return;
    void requestSubfolders().then((list) => {
      // A failed request leaves the node collapsed.
      if (list === null) return;
      setSubfolders(list);
      setExpanded(true);
    });
  }, [onOpenPath, expanded, listEmpty, requestSubfolders, currentFolder]);

  const onRowClick = (event: MouseEvent) => {
    event.stopPropagation();
    onSelectFolder(path);
    if (!expanded) void loadAndExpand();
  };

  const onArrowClick = (event: MouseEvent) => {
    event.stopPropagation();
    if (expanded) setExpanded(false);
    else void loadAndExpand();
  };

  const label = labelOf(item);
  const Icon = isDrive ? HardDrive : expanded ? FolderOpen : Folder;
  const Chevron = expanded ? ChevronDown : ChevronRight;
  return (
    <div className="tree-node-wrapper">
      <div
        className={place === 'open' ? 'tree-node-row active' : 'tree-node-row'}
        style={{ paddingLeft: `${level * 12 + 4}px` }}
        onClick={onRowClick}
      >
        <span
          className="node-arrow"
          title={viewText(expanded ? 'collapseNode' : 'expandNode', uiLanguage)}
          onClick={onArrowClick}
        >
          <Chevron size={14} className="chevron-icon" />
        </span>
        <Icon size={15} className="mono-tree-icon" />
        <span className="node-label" title={label}>
          {label}
        </span>
      </div>
      {expanded && (
        <div className="tree-children">
          {loading ? (
            <div className="tree-loading" style={{ paddingLeft: `${(level + 1) * 12 + 20}px` }}>
              {translate('loading', uiLanguage)}
            </div>
          ) : (
            // By position: names that are not valid UTF-8 reach the page with U+FFFD in them, so
            // two folders can come with the same path text. A node's list never changes in place.
            subfolders.map((folder, index) => (
              <FolderTreeNode
                key={index}
                item={folder}
                level={level + 1}
                currentFolder={currentFolder}
                onSelectFolder={onSelectFolder}
                uiLanguage={uiLanguage}
              />
            ))
          )}
        </div>
      )}
    </div>
  );
}
