import {
  memo,
  useCallback,
  useState,
  type ChangeEvent,
  type CSSProperties,
  type DragEvent,
  type KeyboardEvent,
} from 'react';
import { Check, ChevronDown, Copy, Folder, Pencil, Sparkles, Tag, X } from 'lucide-react';
import { CATEGORY_OPTIONS, isCategoryOption } from '../../categories';
import { generateCountText, translate, viewText, type AppLanguage, type LanguageCode, type TranslationKey } from '../../texts';
import type { AppSettings, AssetGroup } from '../../types';
import { addKeyword, dropKeyword, keywordDragPayload, removeKeyword, type KeywordListLanguage } from './keywords';
import './MetadataPanel.css';

export interface MetadataPanelProps {
  selectedAsset: AssetGroup | undefined;
  selectedIds: string[];
  appLanguage: AppLanguage | undefined;
  settings: AppSettings;
  onUpdateSettings: (next: AppSettings) => void;
  onUpdateMetadata: (id: string, patch: Partial<AssetGroup>) => void;
  onGenerateAI: (id: string) => void;
  onGenerateBatch: (ids: string[]) => void;
  onRenameAsset: (id: string, newBaseName: string) => void;
  uiLanguage: LanguageCode;
  style?: CSSProperties;
}

export const DEFAULT_KEYWORD_COUNT = 30;
export const DEFAULT_MAX_TITLE_LENGTH = 80;

type TextFieldName = 'titleEn' | 'titleRu' | 'descEn' | 'descRu';
type KeywordFieldName = 'keywordsEn' | 'keywordsRu';

const textOf = (value: unknown) => (typeof value === 'string' ? value : '');
const listOf = (value: unknown): string[] => (Array.isArray(value) ? value : []);
const numberOr = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

/** A failed write is left to the page's error reporting; the user is not told. */
function copyToClipboard(text: string): void {
  if (text === '') return;
  void navigator.clipboard.writeText(text);
}

interface TextFieldProps {
  field: TextFieldName;
  label: string;
  counter: string;
  overLimit: boolean;
  copyTip: string;
  placeholder: string;
  value: string;
  isTitle: boolean;
  isSubField: boolean;
  onChange: (field: TextFieldName, value: string) => void;
}

const TextField = memo(function TextField({
  field,
  label,
  counter,
  overLimit,
  copyTip,
  placeholder,
  value,
  isTitle,
  isSubField,
  onChange,
}: TextFieldProps) {
  return (
    <div className={isSubField ? 'input-group sub-field' : 'input-group'}>
      <div className="label-bar">
        <span className="input-label">{label}</span>
        <div className="label-actions">
          <span className={overLimit ? 'tag-count-badge over-limit' : 'tag-count-badge'}>{counter}</span>
          <button type="button" className="copy-btn" title={copyTip} onClick={() => copyToClipboard(value)}>
            <Copy size={13} />
          </button>
        </div>
      </div>
      <textarea
        className={isTitle ? 'textarea-input title-textarea' : 'textarea-input'}
        data-field={field}
        rows={2}
        placeholder={placeholder}
        value={value}
        onChange={(event: ChangeEvent<HTMLTextAreaElement>) => onChange(field, event.target.value)}
      />
    </div>
  );
});

interface KeywordCloudProps {
  field: KeywordFieldName;
  lang: KeywordListLanguage;
  label: string;
  counter: string;
  copyTip: string;
  pillTip: string;
  placeholder: string;
  keywords: string[];
  isSubField: boolean;
  onChange: (field: KeywordFieldName, keywords: string[]) => void;
}

// The event goes no further, so a drop on a pill is not seen again by the cloud around it.
function acceptMove(event: DragEvent) {
  event.preventDefault();
  event.stopPropagation();
  event.dataTransfer.dropEffect = 'move';
}

const KeywordCloud = memo(function KeywordCloud({
  field,
  lang,
  label,
  counter,
  copyTip,
  pillTip,
  placeholder,
  keywords,
  isSubField,
  onChange,
}: KeywordCloudProps) {
  const onAddKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    const input = event.currentTarget;
    const next = addKeyword(keywords, input.value);
    input.value = '';
    if (next) onChange(field, next);
  };
  const onDropOnPill = (event: DragEvent, target: number) => {
    event.preventDefault();
    event.stopPropagation();
    const drop = dropKeyword(keywords, lang, target, event.dataTransfer.getData('text/plain'));
    if (drop.kind === 'unreadable') console.warn('Drag drop error:', drop.failure);
    else if (drop.kind === 'moved') onChange(field, drop.list);
  };
  return (
    <div className={isSubField ? 'input-group sub-field' : 'input-group'}>
      <div className="label-bar">
        <span className="input-label">
          <Tag size={12} />
          {label}
        </span>
        <div className="label-actions keyword-actions">
          <button type="button" className="copy-btn" title={copyTip} onClick={() => copyToClipboard(keywords.join(', '))}>
            <Copy size={13} />
          </button>
          <span className="tag-count-badge">{counter}</span>
        </div>
      </div>
      <div
        className="tag-cloud"
        data-lang={lang}
        onDragOver={acceptMove}
        onDrop={(event) => {
          event.preventDefault();
          event.stopPropagation();
        }}
      >
        {keywords.map((keyword, index) => (
          <span
            key={`${index}:${keyword}`}
            className="tag-pill"
            draggable
            title={pillTip}
            onDragStart={(event) => {
              event.dataTransfer.setData('text/plain', keywordDragPayload(index, lang));
              event.dataTransfer.effectAllowed = 'move';
            }}
            onDragOver={acceptMove}
            onDrop={(event) => onDropOnPill(event, index)}
          >
            <span className="tag-index">{index + 1}</span>
            <span className="tag-text">{keyword}</span>
            <button type="button" className="tag-delete-btn" onClick={() => onChange(field, removeKeyword(keywords, index))}>
              <X size={10} />
            </button>
          </span>
        ))}
      </div>
      <div className="add-tag-bar">
        <input type="text" className="add-tag-input" placeholder={placeholder} onKeyDown={onAddKey} />
      </div>
    </div>
  );
});

/**
 * The name being edited: offered again after a failed rename, and reset, with editing ended,
 * whenever another group or another name is shown.
 */
function useNameEdit(id: string | undefined, baseName: string) {
  const shownKey = id === undefined ? '' : `${id}\u0000${baseName}`;
  const [state, setState] = useState({ shownKey, text: baseName, editing: false });
  if (state.shownKey !== shownKey) {
    const reset = { shownKey, text: baseName, editing: false };
    setState(reset);
    return { ...reset, setState };
  }
  return { ...state, setState };
}

function MetadataPanel({
  selectedAsset,
  selectedIds = [],
  appLanguage,
  settings,
  onUpdateSettings,
  onUpdateMetadata,
  onGenerateAI,
  onGenerateBatch,
  onRenameAsset,
  uiLanguage,
  style,
}: MetadataPanelProps) {
  const id = selectedAsset?.id;
  const baseName = textOf(selectedAsset?.baseName);
  const name = useNameEdit(id, baseName);
  const { setState: setNameState } = name;

  const updateText = useCallback(
    (field: TextFieldName, value: string) => {
      if (id !== undefined) onUpdateMetadata(id, { [field]: value });
    },
    [id, onUpdateMetadata],
  );
  const updateKeywords = useCallback(
    (field: KeywordFieldName, keywords: string[]) => {
      if (id !== undefined) onUpdateMetadata(id, { [field]: keywords });
    },
    [id, onUpdateMetadata],
  );

  if (!selectedAsset || id === undefined) {
    return (
      <div className="metadata-panel empty" style={style}>
        <Folder size={36} strokeWidth={1.2} />
        <p>{translate('selectAssetPrompt', uiLanguage)}</p>
      </div>
    );
  }

  const t = (key: TranslationKey) => translate(key, uiLanguage);
  const showSecondLanguage = appLanguage !== 'EN_ONLY';
  const keywordCount = numberOr(settings.keywordCount, DEFAULT_KEYWORD_COUNT);
  const maxTitleLength = numberOr(settings.maxTitleLength, DEFAULT_MAX_TITLE_LENGTH);
  const syncTitleDesc = settings.syncTitleDesc !== false;
  const titleEn = textOf(selectedAsset.titleEn);
  const titleRu = textOf(selectedAsset.titleRu);
  const descEn = textOf(selectedAsset.descEn);
  const descRu = textOf(selectedAsset.descRu);
  const keywordsEn = listOf(selectedAsset.keywordsEn);
  const keywordsRu = listOf(selectedAsset.keywordsRu);
  const extensions = listOf(selectedAsset.extensions);
  const category = isCategoryOption(selectedAsset.category) ? selectedAsset.category : CATEGORY_OPTIONS[0].id;
  const chars = t('symbolsCount');

  const saveName = () => {
    const trimmed = name.text.trim();
    if (trimmed !== '' && trimmed !== baseName) onRenameAsset(id, trimmed);
    setNameState((state) => ({ ...state, editing: false }));
  };

  return (
    <div className="metadata-panel" style={style}>
      <div className="panel-header">
        <div className="asset-title-group">
          {name.editing ? (
            <div className="name-edit-bar">
              <input
                type="text"
                className="name-edit-input"
                value={name.text}
                autoFocus
                onChange={(event) => {
                  const text = event.target.value;
                  setNameState((state) => ({ ...state, text }));
                }}
                onKeyDown={(event) => {
                  if (event.key === 'Enter' && !event.nativeEvent.isComposing) saveName();
                }}
              />
              <button type="button" className="icon-save-btn" title={viewText('saveNameTip', uiLanguage)} onClick={saveName}>
                <Check size={14} />
              </button>
            </div>
          ) : (
            <div className="name-display-bar">
              <span className="panel-asset-name" title={baseName}>
                {baseName}
              </span>
              <button
                type="button"
                className="icon-rename-btn"
                title={viewText('renameFilesTip', uiLanguage)}
                onClick={() => setNameState((state) => ({ ...state, editing: true }))}
              >
                <Pencil size={13} />
              </button>
            </div>
          )}
          <div className="panel-badges-row">
            {extensions.map((extension) => (
              <span key={extension} className={`panel-asset-version format-${extension.toLowerCase()}`}>
                {extension}
              </span>
            ))}
          </div>
        </div>
        <button
          type="button"
          className="magic-btn"
          onClick={() => (selectedIds.length > 1 ? onGenerateBatch(selectedIds) : onGenerateAI(id))}
        >
          <Sparkles size={16} />
          <span>{selectedIds.length > 1 ? generateCountText(selectedIds.length, uiLanguage) : t('generateAI')}</span>
        </button>
      </div>

      <div className="panel-scroll-area">
        <div className="input-group">
          <span className="input-label">{t('categoryAI')}</span>
          <div className="dropdown-wrapper">
            <select
              className="category-dropdown"
              value={category}
              onChange={(event) => onUpdateMetadata(id, { category: event.target.value })}
            >
              {CATEGORY_OPTIONS.map((option) => (
                <option key={option.id} value={option.id}>
                  {option.label}
                </option>
              ))}
            </select>
            <ChevronDown size={14} className="dropdown-chevron" />
          </div>
        </div>

        <div className="limits-box">
          <div className="limit-row">
            <span className="limit-title">{t('targetTagCount')}:</span>
            <span className="limit-val">
              {keywordCount} {t('tagsCount')}
            </span>
          </div>
          <input
            type="range"
            className="panel-slider"
            data-setting="keywordCount"
            min={10}
            max={50}
            step={1}
            value={keywordCount}
            onChange={(event) => onUpdateSettings({ ...settings, keywordCount: Number(event.target.value) })}
          />
          <div className="limit-row limit-row-spaced">
            <span className="limit-title">{t('maxTitleLen')}:</span>
            <span className="limit-val">
              {maxTitleLength} {chars}
            </span>
          </div>
          <input
            type="range"
            className="panel-slider"
            data-setting="maxTitleLength"
            min={30}
            max={200}
            step={1}
            value={maxTitleLength}
            onChange={(event) => onUpdateSettings({ ...settings, maxTitleLength: Number(event.target.value) })}
          />
          <div className="limit-row checkbox-row">
            <label className="checkbox-label" title={t('syncTitleDescDesc')}>
              <input
                type="checkbox"
                checked={syncTitleDesc}
                onChange={(event) => onUpdateSettings({ ...settings, syncTitleDesc: event.target.checked })}
              />
              <span>{t('syncTitleDesc')}</span>
            </label>
          </div>
        </div>

        <TextField
          field="titleEn"
          label={t('titleEN')}
          counter={`${titleEn.length} / ${maxTitleLength} ${chars}`}
          overLimit={titleEn.length > maxTitleLength}
          copyTip={viewText('copyTitleEnTip')}
          placeholder={viewText('titleEnPlaceholder')}
          value={titleEn}
          isTitle
          isSubField={false}
          onChange={updateText}
        />
        {showSecondLanguage && (
          <TextField
            field="titleRu"
            label={t('titleRU')}
            counter={`${titleRu.length} ${chars}`}
            overLimit={false}
            copyTip={viewText('copyTitleRuTip')}
            placeholder={viewText('titleRuPlaceholder')}
            value={titleRu}
            isTitle
            isSubField
            onChange={updateText}
          />
        )}
        <TextField
          field="descEn"
          label={t('descriptionEN')}
          counter={`${descEn.length} ${chars}`}
          overLimit={false}
          copyTip={viewText('copyDescEnTip')}
          placeholder={viewText('descEnPlaceholder')}
          value={descEn}
          isTitle={false}
          isSubField={false}
          onChange={updateText}
        />
        {showSecondLanguage && (
          <TextField
            field="descRu"
            label={t('descriptionRU')}
            counter={`${descRu.length} ${chars}`}
            overLimit={false}
            copyTip={viewText('copyDescRuTip')}
            placeholder={viewText('descRuPlaceholder')}
            value={descRu}
            isTitle={false}
            isSubField
            onChange={updateText}
          />
        )}
        <KeywordCloud
          field="keywordsEn"
          lang="en"
          label={t('keywordsEN')}
          counter={`${keywordsEn.length} / ${keywordCount} ${t('tags')}`}
          copyTip={viewText('copyAllKeywordsEnTip', uiLanguage)}
          pillTip={viewText('dragKeywordEnTip', uiLanguage)}
          placeholder={t('addTagPlaceholder')}
          keywords={keywordsEn}
          isSubField={false}
          onChange={updateKeywords}
        />
        {showSecondLanguage && (
          <KeywordCloud
            field="keywordsRu"
            lang="ru"
            label={t('keywordsRU')}
            counter={`${keywordsRu.length} ${t('tags')}`}
            copyTip={viewText('copyAllKeywordsRuTip')}
            pillTip={viewText('dragKeywordRuTip')}
            placeholder={t('addTagPlaceholder')}
            keywords={keywordsRu}
            isSubField
            onChange={updateKeywords}
          />
        )}
      </div>
    </div>
  );
}

export default memo(MetadataPanel);
