import type { AssetGroup, SelectModifiers } from '../../types';
import type { LanguageCode } from '../../texts';

export interface WorkspaceProps {
  assets: AssetGroup[];
  selectedIds: string[];
  onSelectAsset: (id: string, modifiers?: SelectModifiers) => void;
  onSelectAll: () => void;
  onGenerateSingle: (id: string) => void;
  onExportCSV: () => void;
  onWriteEXIF: () => void;
  uiLanguage: LanguageCode;
}

// The asset grid comes with its own view; the frame only gives it the remaining width.
export default function Workspace(_props: WorkspaceProps) {
  return <div className="workspace-container" />;
}
