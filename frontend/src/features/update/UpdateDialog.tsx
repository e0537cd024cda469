import { useEffect, useRef, useState } from 'react';
import { Check, CircleCheck, Download, RefreshCw, Rocket, Sparkles, X } from 'lucide-react';
import { FALLBACK_LANGUAGE, translate, viewText, type LanguageCode, type TranslationKey } from '../../texts';
import type { ToastType, UpdateInfo } from '../../types';
import ModalOverlay from '../../ui/ModalOverlay';
import './UpdateDialog.css';
import {
  DOWNLOAD_ERROR_LOG,
  downloadUpdate,
  errorText,
  installerAddress,
  nextProgress,
  noteItems,
  PROGRESS_START,
  PROGRESS_TICK_MS,
  RELAUNCH_ERROR_LOG,
  relaunchApp,
  releaseDateOf,
} from './updateSteps';

export interface UpdateDialogProps {
  updateInfo: UpdateInfo;
  onClose: () => void;
  uiLanguage?: LanguageCode;
  onShowToast: (message: string, type?: ToastType) => void;
  currentVersion: string;
}

// Set on the button itself once the installer is ready.
const RELAUNCH_BUTTON_STYLE = { background: '#10b981', color: '#ffffff' };

/**
 * The offered update with its notes; downloads and checks the installer, then restarts the
 * program with it. Its state lives only while it is shown.
 */
export default function UpdateDialog({
  updateInfo,
  onClose,
  uiLanguage = FALLBACK_LANGUAGE,
  onShowToast,
  currentVersion,
}: UpdateDialogProps) {
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState(0);
  const [finished, setFinished] = useState(false);
  const timer = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  // Guards against a second press before the first one's state has been drawn.
  const downloadStarted = useRef(false);
  const relaunching = useRef(false);
  const t = (key: TranslationKey) => translate(key, uiLanguage);

  const stopTimer = () => {
    clearInterval(timer.current);
    timer.current = undefined;
  };
  // Closing the dialog discards its state; a download under way goes on and still shows its toast.
  useEffect(() => stopTimer, []);

  const startUpdate = async () => {
    if (downloadStarted.current) return;
    downloadStarted.current = true;
    setDownloading(true);
    setProgress(PROGRESS_START);
    let value = PROGRESS_START;
    timer.current = setInterval(() => {
      value = nextProgress(value, Math.random());
      setProgress(value);
    }, PROGRESS_TICK_MS);
    try {
      await downloadUpdate(installerAddress(updateInfo));
      stopTimer();
      setDownloading(false);
      setFinished(true);
      onShowToast(viewText('updateInstalledToast'), 'success');
    } catch (error) {
      stopTimer();
      console.error(DOWNLOAD_ERROR_LOG, error);
      setDownloading(false);
      downloadStarted.current = false;
      onShowToast(viewText('updateFailedToastPrefix') + errorText(error), 'error');
    }
  };

  const relaunchAfterUpdate = async () => {
    if (relaunching.current) return;
    relaunching.current = true;
    try {
      await relaunchApp();
    } catch (error) {
      console.error(RELAUNCH_ERROR_LOG, error);
      onShowToast(viewText('relaunchFailedToastPrefix') + errorText(error), 'error');
    } finally {
      relaunching.current = false;
    }
  };

  let primary;
  if (finished) {
    primary = (
      <button type="button" className="primary-update-btn" style={RELAUNCH_BUTTON_STYLE} onClick={relaunchAfterUpdate}>
        <RefreshCw size={16} />
        <span>{t('relaunchNow')}</span>
      </button>
    );
  } else {
    primary = (
      <button type="button" className="primary-update-btn" disabled={downloading} onClick={startUpdate}>
        {downloading ? <RefreshCw size={16} className="spin-icon" /> : <Download size={16} />}
        <span>{downloading ? `${t('installing')} ${progress}%` : `${t('updateNow')} (v${updateInfo.version})`}</span>
      </button>
    );
  }

  return (
    <ModalOverlay onClose={onClose} boxClassName="update-modal-box">
      <div className="update-modal-header">
        <div className="update-modal-title">
          <Rocket size={22} className="rocket-icon" />
          <span>{t('updateModalTitle')}</span>
        </div>
        <button type="button" className="close-btn" onClick={onClose}>
          <X size={16} />
        </button>
      </div>
      <div className="update-modal-body">
        <div className="update-version-card">
          <div className="version-pill-group">
            <span className="current-ver">v{currentVersion}</span>
            <span className="arrow-sep">➔</span>
            <span className="new-ver">v{updateInfo.version}</span>
          </div>
          <span className="release-date">{releaseDateOf(updateInfo)}</span>
        </div>
        <div className="notes-section">
          <div className="notes-section-title">
            <Sparkles size={16} />
            <span>{t('whatsNew')}</span>
          </div>
          <ul className="notes-list">
            {noteItems(updateInfo).map((note, index) => (
              <li key={index}>
                {note.checked && <Check size={14} className="note-check-icon" />}
                <span>{note.text}</span>
              </li>
            ))}
          </ul>
        </div>
        {downloading && (
          <div className="download-progress-box">
            <div className="progress-info">
              <span>{t('downloadingPackage')}</span>
              <span>{progress}%</span>
            </div>
            <div className="progress-track">
              <div className="progress-fill" style={{ width: `${progress}%` }} />
            </div>
          </div>
        )}
        {finished && (
          <div className="update-success-banner">
            <CircleCheck size={20} />
            <span>{t('updateCompletedMsg')}</span>
          </div>
        )}
      </div>
      <div className="update-modal-footer">
        <button type="button" className="secondary-action-btn" onClick={onClose}>
          {finished ? t('close') : t('later')}
        </button>
        {primary}
      </div>
    </ModalOverlay>
  );
}
