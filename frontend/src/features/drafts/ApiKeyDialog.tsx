import ModalOverlay from '../../ui/ModalOverlay';
import type { LanguageCode } from '../../texts';

export interface ApiKeyDialogProps {
  isOpen: boolean;
  onClose: () => void;
  userApiKey: string;
  onSaveAuth: (key: string) => void;
  uiLanguage: LanguageCode;
}

// The key form comes with its own view; the frame only opens and closes the dialog.
export default function ApiKeyDialog({ isOpen, onClose }: ApiKeyDialogProps) {
  if (!isOpen) return null;
  return <ModalOverlay onClose={onClose} />;
}
