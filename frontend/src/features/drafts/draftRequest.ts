// One draft request to the maker's generation service.

import { SERVICE_BASE_URL } from '../../appInfo';
import type { AppLanguage } from '../../texts';
import { hideKey } from './secrets';

/** A draft as the service answers it; every field may be missing or of another type. */
export interface MetadataDraft {
  title_en?: unknown;
  title?: unknown;
  title_ru?: unknown;
  description_en?: unknown;
  description_ru?: unknown;
  keywords_en?: unknown;
  keywords?: unknown;
  keywords_ru?: unknown;
  category?: unknown;
}

/** The request body, in the key order the service reads it. */
export interface MetadataDraftRequest {
  user_gemini_key: string;
  image_base64: string;
  params: {
    keyword_count: number;
    max_title_length: number;
    output_language: AppLanguage | string;
    category: string;
    model_preference: string;
    syncTitleDesc: boolean;
  };
}

export interface DraftParams {
  keywordCount?: unknown;
  maxTitleLength?: unknown;
  appLanguage?: string;
  category?: string;
  modelPreference?: string;
  syncTitleDesc?: unknown;
}

/** The whole answer of a successful request: `data` is read only when `success` is true. */
export interface DraftAnswer {
  success: true;
  data?: unknown;
  [field: string]: unknown;
}

export const DRAFT_FAILED_TEXT = 'Failed to generate metadata.';
export const DRAFT_ERROR_PREFIX = 'Metadata Generation Error:';

/** A positive number of the settings, else `fallback` (absent, empty, zero or no number). */
function countOr(value: unknown, fallback: number): number {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(number) && number !== 0 ? number : fallback;
}

/**
 * The request for one draft. A stored record without `appLanguage` asks for English and
 * Russian (not English only, the default of a fresh record); `syncTitleDesc` is on unless it
 * is exactly false.
 */
export function buildDraftRequest(userApiKey: string, imageBase64: string, params: DraftParams): MetadataDraftRequest {
  return {
    user_gemini_key: userApiKey,
    image_base64: imageBase64,
    params: {
      keyword_count: countOr(params.keywordCount, 30),
      max_title_length: countOr(params.maxTitleLength, 80),
      output_language: params.appLanguage || 'EN_RU',
      category: params.category || 'auto',
      model_preference: params.modelPreference || 'auto',
      syncTitleDesc: params.syncTitleDesc !== false,
    },
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Sends one draft request and yields the service's whole answer. Fails with the service's
 * `error` (or a general text) when the status is not 2xx or `success` is not true, and with
 * the underlying error when the network fails or the body is not JSON. Every failure is also
 * written to the console, with the key kept out of it.
 */
export async function requestMetadataDraft({
  userApiKey,
  imageBase64,
  params,
}: {
  userApiKey: string;
  imageBase64: string;
  params: DraftParams;
}): Promise<DraftAnswer> {
  try {
    const response = await fetch(`${SERVICE_BASE_URL}/api/generate`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(buildDraftRequest(userApiKey, imageBase64, params)),
    });
    const answer: unknown = JSON.parse(await response.text());
    if (response.ok && isObject(answer) && answer.success === true) return answer as DraftAnswer;
    const error = isObject(answer) && typeof answer.error === 'string' ? answer.error : '';
    throw new Error(error || DRAFT_FAILED_TEXT);
  } catch (error) {
    // A new error, so that nothing of the original (its cause, a request address) can carry the key.
    const failure = new Error(hideKey(error instanceof Error ? error.message : String(error), userApiKey));
    if (error instanceof Error && error.name !== failure.name) failure.name = error.name;
    console.error(DRAFT_ERROR_PREFIX, failure.message);
    throw failure;
  }
}
