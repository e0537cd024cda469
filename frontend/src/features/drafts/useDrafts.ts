// The root view's drafting state (the key held, the model list, today's count) and its actions.
// The state is the root view's own (this hook runs in it); the actions keep their identity for
// the view's whole life and read the latest state through refs.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { viewText, type LanguageCode } from '../../texts';
import type { AppSettings, AssetGroup, ModelEntry, ToastType } from '../../types';
import { readApiKey, storeApiKey } from './apiKeyStore';
import { readDailyCount, writeDailyCount } from './dailyCount';
import { createDrafting } from './generation';
import { fetchModelList } from './modelList';

export interface DraftsHost {
  settings: AppSettings;
  uiLanguage: LanguageCode;
  assets: readonly AssetGroup[];
  /** A functional update of the latest group list. */
  updateAssets(change: (assets: AssetGroup[]) => AssetGroup[]): void;
  openApiKeyDialog(): void;
  showToast(message: string, type?: ToastType): void;
}

export interface DraftsState {
  userApiKey: string;
  availableModels: ModelEntry[];
  rpdUsed: number;
  saveApiKey(key: string): void;
  generateSingle(id: string): void;
  generateBatch(ids: string[]): void;
}

/**
 * The list with the patch `makePatch` makes for each listed group laid over it. Groups without
 * a patch stay the same record, and a change that changes nothing keeps the same list.
 */
export function patchGroups(
  assets: AssetGroup[],
  ids: readonly string[],
  makePatch: (group: AssetGroup) => Partial<AssetGroup> | undefined,
): AssetGroup[] {
  const wanted = new Set(ids);
  let changed = false;
  const next = assets.map((group) => {
    if (!wanted.has(group.id)) return group;
    const patch = makePatch(group);
    if (!patch) return group;
    changed = true;
    return { ...group, ...patch };
  });
  return changed ? next : assets;
}

export function useDrafts(host: DraftsHost): DraftsState {
  const [userApiKey, setUserApiKey] = useState('');
  const [availableModels, setAvailableModels] = useState<ModelEntry[]>([]);
  const [rpdUsed, setRpdUsed] = useState(() => readDailyCount(new Date()));

  const latest = useRef(host);
  latest.current = host;
  const keyRef = useRef('');
  const countRef = useRef(rpdUsed);
  const toldNoStore = useRef(false);
  // Stores run one after the other, so the entry ends as the last save left it.
  const storing = useRef<Promise<unknown>>(Promise.resolve());

  const holdKey = useCallback((key: string) => {
    keyRef.current = key;
    setUserApiKey(key);
  }, []);

  const tellNoStoreOnce = useCallback(() => {
    if (toldNoStore.current) return;
    toldNoStore.current = true;
    latest.current.showToast(viewText('apiKeyStoreUnavailable', latest.current.uiLanguage), 'warning');
  }, []);

  useEffect(() => {
    let live = true;
    void readApiKey().then(({ key, persistent }) => {
      if (!live || keyRef.current) return;
      holdKey(key);
      if (key && !persistent) tellNoStoreOnce();
    });
    return () => {
      live = false;
    };
  }, [holdKey, tellNoStoreOnce]);

  // The list keeps its last value when a fetch yields nothing, and only the fetch for the key
  // held now may replace it.
  useEffect(() => {
    if (!userApiKey) return;
    let live = true;
    void fetchModelList(userApiKey).then((models) => {
      if (live && models.length > 0) setAvailableModels(models);
    });
    return () => {
      live = false;
    };
  }, [userApiKey]);

  const saveApiKey = useCallback(
    (key: string) => {
      holdKey(key);
      storing.current = storing.current.then(async () => {
        if (!(await storeApiKey(key))) tellNoStoreOnce();
      });
    },
    [holdKey, tellNoStoreOnce],
  );

  const drafting = useMemo(
    () =>
      createDrafting({
        findAsset: (id) => latest.current.assets.find((group) => group.id === id),
        patchAssets: (ids, makePatch) => latest.current.updateAssets((assets) => patchGroups(assets, ids, makePatch)),
        settings: () => latest.current.settings,
        apiKey: () => keyRef.current,
        countDraft: () => {
          countRef.current += 1;
          writeDailyCount(countRef.current, new Date());
          setRpdUsed(countRef.current);
        },
        openApiKeyDialog: () => latest.current.openApiKeyDialog(),
        onEmptyAnswer: (group) => {
          console.warn(`The generation service answered without a draft for "${group.id}".`);
          latest.current.showToast(
            viewText('draftAnswerEmpty', latest.current.uiLanguage).replace('{name}', group.baseName),
            'warning',
          );
        },
      }),
    [],
  );

  const generateSingle = useCallback((id: string) => void drafting.generateSingle(id), [drafting]);
  const generateBatch = useCallback((ids: string[]) => void drafting.generateBatch(ids), [drafting]);

  return { userApiKey, availableModels, rpdUsed, saveApiKey, generateSingle, generateBatch };
}
