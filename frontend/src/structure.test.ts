/// <reference types="vite/client" />
// Guards the source tree's layering: a feature folder may use ui/, shell/, texts/ and the shared
// files at the top of src/, never another feature or the root view; the shared layers use no
// feature at all. Only app/ puts features together.

const SOURCES = import.meta.glob<string>(['./**/*.{ts,tsx}', '!./structure.test.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

const SPECIFIER_PATTERNS = [
  /\bfrom\s*['"]([^'"]+)['"]/g,
  /\bimport\s*['"]([^'"]+)['"]/g,
  /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g,
  /\bvi\.(?:mock|doMock|importActual)\s*(?:<[^>]*>)?\s*\(\s*['"]([^'"]+)['"]/g,
];

function specifiers(source: string): string[] {
  return SPECIFIER_PATTERNS.flatMap((pattern) => Array.from(source.matchAll(pattern), (match) => match[1]));
}

/** `target` seen from the file `from`, both as paths below src/ without a leading "./". */
function resolve(from: string, target: string): string {
  const parts = from.split('/').slice(0, -1);
  for (const part of target.split('/')) {
    if (part === '..') parts.pop();
    else if (part !== '.') parts.push(part);
  }
  return parts.join('/');
}

/** The layer a path below src/ belongs to: "features/<name>", "app", "ui", ... or "" for top files. */
function layerOf(path: string): string {
  const parts = path.split('/');
  if (parts.length === 1) return '';
  if (parts[0] === 'features') return parts.length > 2 ? `features/${parts[1]}` : 'features';
  return parts[0];
}

/** The imports of `file` (a path below src/) that break the layering, as "file -> target". */
function layeringFaults(file: string, source: string): string[] {
  const own = layerOf(file);
  return specifiers(source)
    .filter((specifier) => specifier.startsWith('.'))
    .map((specifier) => resolve(file, specifier))
    .filter((target) => {
      const layer = layerOf(target);
      if (own === 'app') return false;
      if (layer === 'app') return true;
      if (!layer.startsWith('features')) return false;
      return layer !== own;
    })
    .map((target) => `${file} -> ${target}`);
}

const files = Object.entries(SOURCES).map(([key, source]) => [key.slice(2), source] as const);

describe('layering check', () => {
  it.each([
    ['a feature using another feature', 'features/grid/Workspace.tsx', "import MetadataPanel from '../editor/MetadataPanel';", ['features/grid/Workspace.tsx -> features/editor/MetadataPanel']],
    ['a feature test mocking another feature', 'features/grid/Workspace.test.tsx', "vi.mock('../../features/editor/MetadataPanel', () => ({}));", ['features/grid/Workspace.test.tsx -> features/editor/MetadataPanel']],
    ['a feature using the root view', 'features/frame/TitleBar.tsx', "import App from '../../app/App';", ['features/frame/TitleBar.tsx -> app/App']],
    ['a type-only import of another feature', 'features/editor/MetadataPanel.tsx', "import type { ThemeColors } from '../settings/themes';", ['features/editor/MetadataPanel.tsx -> features/settings/themes']],
    ['a re-export of another feature', 'features/update/index.ts', "export { Toast } from '../frame/TitleBar';", ['features/update/index.ts -> features/frame/TitleBar']],
    ['a dynamic import of another feature', 'features/drafts/ApiKeyDialog.tsx', "const m = await import('../update/UpdateDialog');", ['features/drafts/ApiKeyDialog.tsx -> features/update/UpdateDialog']],
    ['a shared layer using a feature', 'ui/ModalOverlay.tsx', "import { x } from '../features/frame/panelLayout';", ['ui/ModalOverlay.tsx -> features/frame/panelLayout']],
    ['a top file using a feature', 'types.ts', "import type { ThemeColors } from './features/settings/themes';", ['types.ts -> features/settings/themes']],
    ['a feature using its own files and the shared layers', 'features/frame/NavRail.tsx',
      "import { translate } from '../../texts';\nimport { invokeSafe } from '../../shell/bridge';\nimport ModalOverlay from '../../ui/ModalOverlay';\nimport type { AppSettings } from '../../types';\nimport { railWidth } from './panelLayout';\nimport { memo } from 'react';", []],
    ['the root view using every feature', 'app/App.tsx', "import TitleBar from '../features/frame/TitleBar';\nimport Workspace from '../features/grid/Workspace';", []],
  ])('finds %s', (_name, file, source, expected) => {
    expect(layeringFaults(file, source)).toEqual(expected);
  });
});

describe('the source tree', () => {
  it('reads every feature folder', () => {
    const featureFolders = new Set(files.map(([file]) => layerOf(file)).filter((layer) => layer.startsWith('features/')));
    expect([...featureFolders].sort()).toEqual(
      expect.arrayContaining(['features/drafts', 'features/editor', 'features/folders', 'features/frame', 'features/grid', 'features/settings', 'features/update']),
    );
  });

  it('keeps every feature to itself and the shared layers', () => {
    expect(files.flatMap(([file, source]) => layeringFaults(file, source))).toEqual([]);
  });
});
