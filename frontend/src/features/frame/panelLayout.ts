import type { CSSProperties } from 'react';
import { readStoredText } from '../../shell/storage';

export const RAIL_WIDTH_COLLAPSED = 48;
export const RAIL_WIDTH_EXPANDED = 165;

export const FILE_TREE_MIN_WIDTH = 160;
export const FILE_TREE_MAX_WIDTH = 500;
export const INSPECTOR_MIN_WIDTH = 260;
export const INSPECTOR_MAX_WIDTH = 650;

export const DEFAULT_FILE_TREE_WIDTH = '220';
export const DEFAULT_INSPECTOR_WIDTH = '340';

export type ResizingSide = 'left' | 'right' | null;

export function railWidth(expanded: boolean): number {
  return expanded ? RAIL_WIDTH_EXPANDED : RAIL_WIDTH_COLLAPSED;
}

function limit(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, Math.round(value)));
}

/** The folder tree starts right of the rail, so its width is the pointer's distance from there. */
export function fileTreeWidthAt(pageX: number, currentRailWidth: number): number {
  return limit(pageX - currentRailWidth, FILE_TREE_MIN_WIDTH, FILE_TREE_MAX_WIDTH);
}

/** The inspector ends at the window's right edge. */
export function inspectorWidthAt(pageInnerWidth: number, pageX: number): number {
  return limit(pageInnerWidth - pageX, INSPECTOR_MIN_WIDTH, INSPECTOR_MAX_WIDTH);
}

/**
 * A stored width is taken as stored, without limits; a text that does not start with a number
 * gives null, and the panel then keeps its style-sheet width until a drag sets one.
 */
export function loadPanelWidth(key: string, defaultText: string): number | null {
  const text = readStoredText(key) || defaultText;
  const width = Number.parseInt(text, 10);
  return Number.isNaN(width) ? null : width;
}

/**
 * The inline style of a side panel: its width, and the narrowest the layout may squeeze it to
 * when the window leaves the workspace too little room for its toolbar. That is the resizer's
 * lower limit, or the width itself when a stored width is smaller still. Without a usable width
 * the style sheet's width and lower limit hold.
 */
export function sidePanelStyle(width: number | null, lowerLimit: number): CSSProperties | undefined {
  return width === null ? undefined : { width: `${width}px`, minWidth: `${Math.min(width, lowerLimit)}px` };
}
