import { useState } from 'react';
import { Check, ExternalLink, KeyRound, X } from 'lucide-react';
import { openExternalUrl } from '../../shell/bridge';
import { FALLBACK_LANGUAGE, translate, viewText, type LanguageCode } from '../../texts';
import ModalOverlay from '../../ui/ModalOverlay';
import './ApiKeyDialog.css';

/** Google's page where a user creates a Gemini API key. */
export const GEMINI_KEY_PAGE_URL = 'https://aistudio.google.com/app/apikey';

export interface ApiKeyDialogProps {
  isOpen: boolean;
  onClose: () => void;
  userApiKey: string;
  onSaveAuth: (key: string) => void;
  uiLanguage?: LanguageCode;
}

export default function ApiKeyDialog({ isOpen, onClose, userApiKey, onSaveAuth, uiLanguage = FALLBACK_LANGUAGE }: ApiKeyDialogProps) {
  // The field keeps its own text from one opening to the next; closing does not reset it. It
  // starts as the key held, which the credential store hands over shortly after the start, so
  // it follows the key held until the user types.
  const [typed, setTyped] = useState<string | null>(null);
  const field = typed ?? userApiKey;
  const t = (key: Parameters<typeof translate>[0]) => translate(key, uiLanguage);

  if (!isOpen) return null;

  const save = () => {
    onSaveAuth(field.trim());
    onClose();
  };

  return (
    <ModalOverlay onClose={onClose}>
      <div className="modal-header">
        <span className="modal-title">
          <KeyRound size={16} />
          {t('authTitle')}
        </span>
        <button type="button" className="modal-close-btn" onClick={onClose}>
          <X size={16} />
        </button>
      </div>
      <div className="modal-body">
        <div className="setting-row-card">
          <label className="setting-title" htmlFor="api-key-input">
            {viewText('apiKeyLabel')}
          </label>
          <div className="setting-desc">{t('authSubtitle')}</div>
          <input
            id="api-key-input"
            className="modal-input"
            type="password"
            autoComplete="off"
            spellCheck={false}
            placeholder={viewText('apiKeyPlaceholder')}
            value={field}
            onChange={(event) => setTyped(event.target.value)}
          />
        </div>
        <button type="button" className="get-api-key-btn" onClick={() => openExternalUrl(GEMINI_KEY_PAGE_URL)}>
          <ExternalLink size={14} />
          {t('getKeyBtn')}
        </button>
      </div>
      <div className="modal-footer">
        <button type="button" className="modal-btn secondary" onClick={onClose}>
          {t('cancel')}
        </button>
        <button type="button" className="modal-btn primary" onClick={save}>
          <Check size={14} />
          {t('saveKey')}
        </button>
      </div>
    </ModalOverlay>
  );
}
