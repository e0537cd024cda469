import type { ToastType, UpdateInfo } from '../../types';
import ModalOverlay from '../../ui/ModalOverlay';
import type { LanguageCode } from '../../texts';

export interface UpdateDialogProps {
  updateInfo: UpdateInfo;
  onClose: () => void;
  uiLanguage: LanguageCode;
  onShowToast: (message: string, type?: ToastType) => void;
  currentVersion: string;
}

// The update steps come with their own view; the frame only places the dialog.
export default function UpdateDialog({ onClose }: UpdateDialogProps) {
  return <ModalOverlay onClose={onClose} />;
}
