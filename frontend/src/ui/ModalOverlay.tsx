import type { ReactNode } from 'react';

/** The backdrop of every dialog: a click on it closes the dialog, a click inside the box does not. */
export default function ModalOverlay({ onClose, children }: { onClose: () => void; children?: ReactNode }) {
  return (
    <div className="modal-overlay" onClick={onClose}>
      <div className="modal-box" onClick={(event) => event.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}
