import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { APP_VERSION } from '../appInfo';
import ApiKeyDialog from '../features/drafts/ApiKeyDialog';
import { useDrafts } from '../features/drafts/useDrafts';
import MetadataPanel from '../features/editor/MetadataPanel';
import { renameAsset as renameAssetFiles } from '../features/editor/renameAsset';
import { exportCsv as exportCsvSheet, oneCallAtATime, writeMetadata as writeGroupMetadata } from '../features/export/outputActions';
import FileTreePanel from '../features/folders/FileTreePanel';
import NavRail from '../features/frame/NavRail';
import { PanelResizer } from '../features/frame/PanelResizer';
import TitleBar from '../features/frame/TitleBar';
import { FILE_TREE_MIN_WIDTH, INSPECTOR_MIN_WIDTH, sidePanelStyle } from '../features/frame/panelLayout';
import { usePanelWidths } from '../features/frame/usePanelWidths';
import Workspace from '../features/grid/Workspace';
import SettingsDialog from '../features/settings/SettingsDialog';
import { loadSettings, saveSettings } from '../features/settings/settingsStore';
import { activeThemeColors, applyThemeAttribute, applyThemeColors } from '../features/settings/themes';
import UpdateDialog from '../features/update/UpdateDialog';
import { checkForUpdate } from '../features/update/updateCheck';
import { invoke } from '../shell/bridge';
import { appMessage, FALLBACK_LANGUAGE, interfaceLanguage, viewText } from '../texts';
import type { AppSettings, SettingsTab, UpdateInfo } from '../types';
import { Toast } from '../ui/Toast';
import { useToast } from '../ui/useToast';
import { readLastFolder } from '../workingSet/folderOpening';
import { selectedAssetOf } from '../workingSet/workingSet';
import { useWorkingSet } from './useWorkingSet';

/** The root view: it owns every piece of working state and hands state and callbacks down. */
export default function App() {
  const [settings, setSettings] = useState<AppSettings>(loadSettings);
  const [settingsTab, setSettingsTab] = useState<SettingsTab>('appearance');
  const [isApiKeyDialogOpen, setApiKeyDialogOpen] = useState(false);
  const [isSettingsOpen, setSettingsOpen] = useState(false);
  const [navExpanded, setNavExpanded] = useState(false);
  const [toast, showToast] = useToast();
  const { fileTreeWidth, inspectorWidth, resizingSide, startLeftResize, startRightResize } =
    usePanelWidths(navExpanded);

  // The open folder, its asset groups and the selection, with the actions that change them.
  const { workingSet, selectFolder, selectAsset, toggleSelectAll, updateAsset, updateAssets } = useWorkingSet();
  const { currentFolder, assets, selectedIds } = workingSet;

  // Working state of the update views.
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [isUpdateDialogOpen, setUpdateDialogOpen] = useState(false);

  const uiLanguage = interfaceLanguage(settings);
  // Read by callbacks that keep their identity and answer later than they were called.
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  // What the actions below read when they run: the state of the latest render, so the actions
  // keep their identity and still never work on a list captured long ago.
  const latest = useRef({ workingSet, uiLanguage });
  latest.current = { workingSet, uiLanguage };
  // Metadata writes take turns across runs: a second Write Metadata started while one runs
  // never writes a file alongside it.
  const [writeInvoke] = useState(() => oneCallAtATime(invoke));

  // Every callback keeps its identity, so the memoised views below are not drawn again by them.
  const openSettings = useCallback((tab: SettingsTab = 'appearance') => {
    setSettingsTab(tab);
    setSettingsOpen(true);
  }, []);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  const openApiKeyDialog = useCallback(() => setApiKeyDialogOpen(true), []);
  const closeApiKeyDialog = useCallback(() => setApiKeyDialogOpen(false), []);
  const closeUpdateDialog = useCallback(() => setUpdateDialogOpen(false), []);
  const toggleNav = useCallback(() => setNavExpanded((expanded) => !expanded), []);
  const updateSettings = useCallback((next: AppSettings) => setSettings(next), []);

  const renameAsset = useCallback(
    (id: string, newBaseName: string) => {
      void renameAssetFiles({
        assets: latest.current.workingSet.assets,
        id,
        newBaseName,
        currentFolder: () => latest.current.workingSet.currentFolder,
        invoke,
        selectFolder,
        showToast,
      });
    },
    [selectFolder, showToast],
  );
  // The toolbar may hand over its click event; the actions take nothing.
  const exportCsv = useCallback(() => {
    const { workingSet: set, uiLanguage: language } = latest.current;
    void exportCsvSheet({
      assets: set.assets,
      selectedIds: set.selectedIds,
      currentFolder: set.currentFolder,
      invoke,
      showToast,
      uiLanguage: language,
    });
  }, [showToast]);
  const writeMetadata = useCallback(() => {
    const { workingSet: set, uiLanguage: language } = latest.current;
    void writeGroupMetadata({
      assets: set.assets,
      selectedIds: set.selectedIds,
      fileTexts: set.fileTexts,
      invoke: writeInvoke,
      showToast,
      uiLanguage: language,
    });
  }, [showToast, writeInvoke]);

  // The Version menu's check: the dialog opens for another version, else a toast tells why not.
  const checkUpdate = useCallback(async () => {
    const outcome = await checkForUpdate(APP_VERSION, settingsRef.current.uiLanguage || FALLBACK_LANGUAGE);
    const language = interfaceLanguage(settingsRef.current);
    if (outcome.kind === 'failed') {
      showToast(appMessage('updateError', language), 'error');
      return;
    }
    if (outcome.info) setUpdateInfo(outcome.info);
    if (outcome.kind === 'offer') setUpdateDialogOpen(true);
    else showToast(appMessage('latestVersion', language, APP_VERSION), 'success');
  }, [showToast]);

  // After the first render and after every replacement: store the whole record, then derive
  // the active family's colours. A record found only under the former prefix is copied here.
  useEffect(() => {
    saveSettings(settings);
    const { bg, fg, accent } = activeThemeColors(settings);
    applyThemeColors(bg, fg, accent);
  }, [settings]);

  // Once, after the settings are saved: the folder opened last is opened again.
  useEffect(() => {
    const lastFolder = readLastFolder();
    if (lastFolder) void selectFolder(lastFolder);
  }, [selectFolder]);

  // The key held, the model list and today's count, with the drafting actions; after the last
  // folder, the key is read from the credential store and the model list fetched for it.
  const { userApiKey, availableModels, rpdUsed, saveApiKey, generateSingle, generateBatch } = useDrafts({
    settings,
    uiLanguage,
    assets,
    updateAssets,
    openApiKeyDialog,
    showToast,
  });

  const { theme, darkBg, darkFg, darkAccent, lightBg, lightFg, lightAccent, grayBg, grayFg, grayAccent } = settings;
  useEffect(() => {
    applyThemeAttribute({ theme, darkBg, darkFg, darkAccent, lightBg, lightFg, lightAccent, grayBg, grayFg, grayAccent });
  }, [theme, darkBg, darkFg, darkAccent, lightBg, lightFg, lightAccent, grayBg, grayFg, grayAccent]);

  const selectedAsset = selectedAssetOf(workingSet);
  // Kept while the width stays, so the memoised panels are not drawn again by every render here.
  const fileTreeStyle = useMemo(() => sidePanelStyle(fileTreeWidth, FILE_TREE_MIN_WIDTH), [fileTreeWidth]);
  const inspectorStyle = useMemo(() => sidePanelStyle(inspectorWidth, INSPECTOR_MIN_WIDTH), [inspectorWidth]);

  return (
    <div className="app-wrapper">
      <TitleBar
        onOpenAuth={openApiKeyDialog}
        onOpenSettings={openSettings}
        onCheckUpdate={checkUpdate}
        uiLanguage={uiLanguage}
        appVersion={APP_VERSION}
      />
      <div className="app-layout" data-theme={settings.theme}>
        <NavRail
          isExpanded={navExpanded}
          onToggleExpand={toggleNav}
          onOpenAuth={openApiKeyDialog}
          onOpenSettings={openSettings}
          uiLanguage={uiLanguage}
        />
        <FileTreePanel
          currentFolder={currentFolder}
          onSelectFolder={selectFolder}
          uiLanguage={uiLanguage}
          style={fileTreeStyle}
        />
        <PanelResizer active={resizingSide === 'left'} title={viewText('fileTreeResizerTip')} onMouseDown={startLeftResize} />
        <Workspace
          assets={assets}
          selectedIds={selectedIds}
          onSelectAsset={selectAsset}
          onSelectAll={toggleSelectAll}
          onGenerateSingle={generateSingle}
          onExportCSV={exportCsv}
          onWriteEXIF={writeMetadata}
          uiLanguage={uiLanguage}
        />
        <PanelResizer active={resizingSide === 'right'} title={viewText('inspectorResizerTip')} onMouseDown={startRightResize} />
        <MetadataPanel
          selectedAsset={selectedAsset}
          selectedIds={selectedIds}
          appLanguage={settings.appLanguage}
          settings={settings}
          onUpdateSettings={updateSettings}
          onUpdateMetadata={updateAsset}
          onGenerateAI={generateSingle}
          onGenerateBatch={generateBatch}
          onRenameAsset={renameAsset}
          uiLanguage={uiLanguage}
          style={inspectorStyle}
        />
        <ApiKeyDialog
          isOpen={isApiKeyDialogOpen}
          onClose={closeApiKeyDialog}
          userApiKey={userApiKey}
          onSaveAuth={saveApiKey}
          uiLanguage={uiLanguage}
        />
        <SettingsDialog
          isOpen={isSettingsOpen}
          onClose={closeSettings}
          settings={settings}
          onUpdateSettings={updateSettings}
          availableModels={availableModels}
          rpdUsed={rpdUsed}
          initialTab={settingsTab}
        />
        {isUpdateDialogOpen && updateInfo && (
          <UpdateDialog
            updateInfo={updateInfo}
            onClose={closeUpdateDialog}
            uiLanguage={uiLanguage}
            onShowToast={showToast}
            currentVersion={APP_VERSION}
          />
        )}
        <Toast toast={toast} />
      </div>
    </div>
  );
}
