import ModalOverlay from '../../ui/ModalOverlay';
import type { AppSettings, ModelEntry, SettingsTab } from '../../types';

export interface SettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
  settings: AppSettings;
  onUpdateSettings: (next: AppSettings) => void;
  availableModels: ModelEntry[];
  rpdUsed: number;
  initialTab: SettingsTab;
}

// The settings pages come with their own view; the frame only opens and closes the dialog.
export default function SettingsDialog({ isOpen, onClose }: SettingsDialogProps) {
  if (!isOpen) return null;
  return <ModalOverlay onClose={onClose} />;
}
