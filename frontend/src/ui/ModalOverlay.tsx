import type { ReactNode } from 'react';

/**
 * The backdrop of every dialog: a click on it closes the dialog, a click inside the box does not.
 * The box is a `modal-box` unless the dialog draws a box of its own.
 */
export default function ModalOverlay({
  onClose,
  boxClassName = 'modal-box',
  children,
}: {
  onClose: () => void;
  boxClassName?: string;
  children?: ReactNode;
}) {
  return (
    <div className="modal-overlay" onClick={onClose}>
      <div className={boxClassName} onClick={(event) => event.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}
