import { memo, useState, type MouseEvent } from 'react';
import { AlertCircle, Check, Clock } from 'lucide-react';
import { assetUrl } from '../../shell/assetUrl';
import { invokeSafe } from '../../shell/bridge';
import { translate, viewText, type LanguageCode } from '../../texts';
import type { AssetGroup, AssetStatus, SelectModifiers } from '../../types';

export interface AssetCardProps {
  asset: AssetGroup;
  isSelected: boolean;
  onSelect: (id: string, modifiers?: SelectModifiers) => void;
  onGenerateSingle: (id: string) => void;
  uiLanguage: LanguageCode;
}

/** What the card shows as its picture, for the preview path and address it was made for. */
interface Preview {
  path: string;
  address: string | null;
  src: string | null;
  fallbackTried: boolean;
}

// The listing's address of the file as it was listed; a file changed since then has another
// one, so the web view, which keeps what an address answered, loads it again.
function previewFor(path: string, listedAddress: string | undefined): Preview {
  const address = path ? (listedAddress ?? assetUrl(path)) : null;
  return { path, address, src: address, fallbackTried: false };
}

function StatusBadge({ status, uiLanguage }: { status: AssetStatus; uiLanguage: LanguageCode }) {
  if (status === 'completed') {
    return (
      <span className="status-badge done">
        <Check size={12} /> {translate('ready', uiLanguage)}
      </span>
    );
  }
  if (status === 'processing') {
    return (
      <span className="status-badge processing">
        <Clock size={12} /> {translate('analyzing', uiLanguage)}
      </span>
    );
  }
  if (status === 'error') {
    return (
      <span className="status-badge error">
        <AlertCircle size={12} /> {translate('error', uiLanguage)}
      </span>
    );
  }
  return null;
}

/**
 * One asset group in the grid. Memoised: it is drawn again only when its group record, its
 * selected state or the language changes; the callbacks it is given keep their identity and
 * always act on the root view's current state.
 */
function AssetCard({ asset, isSelected, onSelect, onGenerateSingle, uiLanguage }: AssetCardProps) {
  const { id, baseName, imagePreviewPath, imagePreviewUrl, extensions, status } = asset;
  const [stored, setPreview] = useState(() => previewFor(imagePreviewPath, imagePreviewUrl));
  // A new preview path or address starts over: its own picture, and its own single thumbnail
  // attempt.
  let preview = stored;
  const wanted = previewFor(imagePreviewPath, imagePreviewUrl);
  if (stored.path !== wanted.path || stored.address !== wanted.address) {
    preview = wanted;
    setPreview(preview);
  }

  // The host could not serve the file (unreadable, or a format the web view cannot draw): ask
  // the native side once for a small JPEG of it instead.
  const onImageError = () => {
    if (preview.fallbackTried || !imagePreviewPath) return;
    const path = imagePreviewPath;
    const { address } = preview;
    const same = (current: Preview) => current.path === path && current.address === address;
    setPreview((current) => (same(current) ? { ...current, fallbackTried: true } : current));
    void invokeSafe('get_file_thumbnail', { filePath: path }).then((url) => {
      if (url) setPreview((current) => (same(current) ? { ...current, src: url } : current));
    });
  };

  const onCardClick = (event: MouseEvent) => {
    onSelect(id, { ctrlKey: event.ctrlKey, metaKey: event.metaKey, shiftKey: event.shiftKey });
  };
  // The box adds or removes this group alone, as a Ctrl-click would.
  const onCheckboxClick = (event: MouseEvent) => {
    event.stopPropagation();
    onSelect(id, { ctrlKey: true });
  };
  const onDraftClick = (event: MouseEvent) => {
    event.stopPropagation();
    onGenerateSingle(id);
  };

  return (
    <div className={isSelected ? 'image-card selected' : 'image-card'} onClick={onCardClick}>
      <div className="card-preview">
        <div
          className={isSelected ? 'card-select-checkbox checked' : 'card-select-checkbox'}
          role="checkbox"
          aria-checked={isSelected}
          title={viewText('cardCheckboxTip', uiLanguage)}
          onClick={onCheckboxClick}
        >
          {isSelected && <Check size={12} />}
        </div>
        {preview.src ? (
          <img
            className="asset-thumb"
            loading="lazy"
            decoding="async"
            alt={baseName || viewText('previewAlt', uiLanguage)}
            src={preview.src}
            onError={onImageError}
          />
        ) : (
          <div className="no-preview">{extensions.join(' · ')}</div>
        )}
        <div className="format-badges-group">
          {extensions.map((extension) => (
            <span key={extension} className={`format-badge format-${extension.toLowerCase()}`}>
              {extension}
            </span>
          ))}
        </div>
        {status !== 'idle' && (
          <div className="status-badge-overlay">
            <StatusBadge status={status} uiLanguage={uiLanguage} />
          </div>
        )}
      </div>
      <div className="card-info">
        <span className="file-name" title={baseName}>
          {baseName}
        </span>
        {/* Its sparkles icon comes from the style sheet. */}
        <button type="button" className="card-gen-btn" title={translate('generateAI', uiLanguage)} onClick={onDraftClick} />
      </div>
    </div>
  );
}

export default memo(AssetCard);
