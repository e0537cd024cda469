import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { STORAGE_KEYS, writeStoredText } from '../../shell/storage';
import {
  DEFAULT_FILE_TREE_WIDTH,
  DEFAULT_INSPECTOR_WIDTH,
  fileTreeWidthAt,
  inspectorWidthAt,
  loadPanelWidth,
  railWidth,
  type ResizingSide,
} from './panelLayout';

export interface PanelWidths {
  fileTreeWidth: number | null;
  inspectorWidth: number | null;
  resizingSide: ResizingSide;
  startLeftResize: (event: ReactMouseEvent) => void;
  startRightResize: (event: ReactMouseEvent) => void;
}

/** Widths of the two side panels and the drag of their resizers. */
export function usePanelWidths(navExpanded: boolean): PanelWidths {
  const [fileTreeWidth, setFileTreeWidth] = useState(() =>
    loadPanelWidth(STORAGE_KEYS.fileTreeWidth, DEFAULT_FILE_TREE_WIDTH),
  );
  const [inspectorWidth, setInspectorWidth] = useState(() =>
    loadPanelWidth(STORAGE_KEYS.inspectorWidth, DEFAULT_INSPECTOR_WIDTH),
  );
  const [resizingSide, setResizingSide] = useState<ResizingSide>(null);

  // Read at every move, so that flipping the rail during a drag takes effect at the next move.
  const currentRailWidth = useRef(railWidth(navExpanded));
  useEffect(() => {
    currentRailWidth.current = railWidth(navExpanded);
  }, [navExpanded]);

  const startLeftResize = useCallback((event: ReactMouseEvent) => {
    event.preventDefault();
    setResizingSide('left');
  }, []);
  const startRightResize = useCallback((event: ReactMouseEvent) => {
    event.preventDefault();
    setResizingSide('right');
  }, []);

  useEffect(() => {
    if (!resizingSide) return;
    const body = document.body;
    body.style.cursor = 'col-resize';
    body.style.setProperty('-webkit-user-select', 'none');
    body.style.userSelect = 'none';

    const onMove = (event: MouseEvent) => {
      if (resizingSide === 'left') {
        const width = fileTreeWidthAt(event.pageX, currentRailWidth.current);
        setFileTreeWidth(width);
        writeStoredText(STORAGE_KEYS.fileTreeWidth, String(width));
      } else {
        const width = inspectorWidthAt(window.innerWidth, event.pageX);
        setInspectorWidth(width);
        writeStoredText(STORAGE_KEYS.inspectorWidth, String(width));
      }
    };
    const onUp = () => setResizingSide(null);

    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      body.style.cursor = '';
      body.style.removeProperty('-webkit-user-select');
      body.style.userSelect = '';
    };
  }, [resizingSide]);

  return { fileTreeWidth, inspectorWidth, resizingSide, startLeftResize, startRightResize };
}
