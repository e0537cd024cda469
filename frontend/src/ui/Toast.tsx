import { Check } from 'lucide-react';
import type { ToastState } from './useToast';

export function Toast({ toast }: { toast: ToastState }) {
  if (!toast.visible) return null;
  return (
    <div className={`toast-notification toast-${toast.type}`} role="status">
      <Check size={16} />
      <span>{toast.message}</span>
    </div>
  );
}
