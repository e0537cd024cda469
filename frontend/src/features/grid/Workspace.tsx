import { memo, useMemo } from 'react';
import { Download, FileText, ListChecks } from 'lucide-react';
import { translate, viewText, type LanguageCode } from '../../texts';
import type { AssetGroup, SelectModifiers } from '../../types';
import AssetCard from './AssetCard';
import WelcomeScreen from './WelcomeScreen';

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

/** The middle column: the toolbar for the whole folder and the grid of its asset groups. */
function Workspace({
  assets = [],
  selectedIds = [],
  onSelectAsset,
  onSelectAll,
  onGenerateSingle,
  onExportCSV,
  onWriteEXIF,
  uiLanguage,
}: WorkspaceProps) {
  const selected = useMemo(() => new Set(selectedIds), [selectedIds]);
  const hasAssets = assets.length > 0;
  const allSelected = hasAssets && selectedIds.length === assets.length;

  return (
    <div className="workspace-container">
      <div className="batch-toolbar">
        <div className="toolbar-left">
          <button
            type="button"
            className="tool-btn"
            title={viewText(allSelected ? 'deselectAllTip' : 'selectAllTip', uiLanguage)}
            onClick={() => onSelectAll()}
          >
            <ListChecks size={14} />
            {`${translate('selectAllBtn', uiLanguage)} (${assets.length})`}
          </button>
          {selectedIds.length > 0 && (
            <span className="selection-count">{`${translate('selected', uiLanguage)}: ${selectedIds.length}`}</span>
          )}
        </div>
        <div className="toolbar-right">
          <button type="button" className="action-btn secondary-btn" disabled={!hasAssets} onClick={() => onExportCSV()}>
            <Download size={14} />
            {translate('exportCSV', uiLanguage)}
          </button>
          <button type="button" className="action-btn secondary-btn" disabled={!hasAssets} onClick={() => onWriteEXIF()}>
            <FileText size={14} />
            {translate('writeEXIF', uiLanguage)}
          </button>
        </div>
      </div>
      <div className="grid-scroll-area">
        {hasAssets ? (
          <div className="asset-grid">
            {assets.map((asset) => (
              <AssetCard
                key={asset.id}
                asset={asset}
                isSelected={selected.has(asset.id)}
                onSelect={onSelectAsset}
                onGenerateSingle={onGenerateSingle}
                uiLanguage={uiLanguage}
              />
            ))}
          </div>
        ) : (
          <WelcomeScreen uiLanguage={uiLanguage} />
        )}
      </div>
    </div>
  );
}

export default memo(Workspace);
