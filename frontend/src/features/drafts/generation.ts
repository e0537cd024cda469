// Drafting asset groups: one group from a card or the editor, several from the editor in pairs.
// The groups live in the root view; everything here reads and changes them through the
// root view's functions, always on the latest list, so overlapping drafts lose nothing.

import { invoke } from '../../shell/bridge';
import type { AppSettings, AssetGroup } from '../../types';
import { DRAFT_ERROR_PREFIX, requestMetadataDraft } from './draftRequest';
import { isDraft, mergeDraft } from './mergeDraft';
import { hideKey } from './secrets';

/** The pause between two pairs of a batch. */
export const BATCH_PAUSE_MS = 1000;
/** How many drafts of a batch are asked for at the same time. */
export const BATCH_PAIR_SIZE = 2;

export interface DraftingDeps {
  /** The group as the list holds it now. */
  findAsset(id: string): AssetGroup | undefined;
  /**
   * One update of the latest list: each listed group that is still there gets the patch
   * `makePatch` makes from its current record; undefined leaves that group as it is.
   */
  patchAssets(ids: readonly string[], makePatch: (group: AssetGroup) => Partial<AssetGroup> | undefined): void;
  settings(): AppSettings;
  /** The key held; empty when there is none. */
  apiKey(): string;
  /** One more draft merged today. */
  countDraft(): void;
  openApiKeyDialog(): void;
  /** The service said yes but sent no draft; the group stays in `processing`. */
  onEmptyAnswer(group: AssetGroup): void;
}

export interface Drafting {
  generateOne(id: string): Promise<void>;
  generateSingle(id: string): Promise<void>;
  generateBatch(ids: readonly string[]): Promise<void>;
}

function pause(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

export function createDrafting(deps: DraftingDeps): Drafting {
  // A draft belongs to the picture it was made from. The list may have been replaced while the
  // request ran (another folder opened, with a group of the same name): such a group is not
  // the one drafted and keeps its own state.
  const patchDrafted = (group: AssetGroup, patch: (current: AssetGroup) => Partial<AssetGroup>) =>
    deps.patchAssets([group.id], (current) =>
      current.imagePreviewPath === group.imagePreviewPath ? patch(current) : undefined,
    );

  async function generateOne(id: string): Promise<void> {
    const group = deps.findAsset(id);
    if (!group) return;
    const key = deps.apiKey();
    try {
      const imageBase64 = await invoke('get_file_thumbnail', { filePath: group.imagePreviewPath });
      const settings = deps.settings();
      const sync = settings.syncTitleDesc !== false;
      const answer = await requestMetadataDraft({
        userApiKey: key,
        imageBase64,
        params: {
          keywordCount: settings.keywordCount,
          maxTitleLength: settings.maxTitleLength,
          appLanguage: settings.appLanguage,
          category: group.category || 'auto',
          modelPreference: settings.modelPreference,
          syncTitleDesc: sync,
        },
      });
      if (!isDraft(answer.data)) {
        deps.onEmptyAnswer(group);
        return;
      }
      const draft = answer.data;
      patchDrafted(group, (current) => mergeDraft(current, draft, sync));
      deps.countDraft();
    } catch (error) {
      const message = hideKey(messageOf(error), key);
      console.error(DRAFT_ERROR_PREFIX, message);
      invoke('log_frontend_error', { message: `Generation failed for ${id}: ${message}` }).catch(() => {});
      patchDrafted(group, () => ({ status: 'error' }));
    }
  }

  async function generateSingle(id: string): Promise<void> {
    if (!deps.apiKey()) {
      deps.openApiKeyDialog();
      return;
    }
    deps.patchAssets([id], () => ({ status: 'processing' }));
    await generateOne(id);
  }

  async function generateBatch(ids: readonly string[]): Promise<void> {
    if (ids.length === 0) return;
    if (!deps.apiKey()) {
      deps.openApiKeyDialog();
      return;
    }
    deps.patchAssets(ids, () => ({ status: 'processing' }));
    for (let start = 0; start < ids.length; start += BATCH_PAIR_SIZE) {
      if (start > 0) await pause(BATCH_PAUSE_MS);
      await Promise.all(ids.slice(start, start + BATCH_PAIR_SIZE).map(generateOne));
    }
  }

  return { generateOne, generateSingle, generateBatch };
}
