import { useCallback, useEffect, useRef, useState } from 'react';
import type { ToastType } from '../types';

export interface ToastState {
  visible: boolean;
  message: string;
  type: ToastType;
}

export const TOAST_DURATION_MS = 4500;

const HIDDEN_TOAST: ToastState = { visible: false, message: '', type: 'success' };

/**
 * One toast at a time. A newer toast replaces the shown one at once and gets its own full
 * duration: the timer of the replaced toast must not hide the newer one.
 */
export function useToast(): [ToastState, (message: string, type?: ToastType) => void] {
  const [toast, setToast] = useState<ToastState>(HIDDEN_TOAST);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const showToast = useCallback((message: string, type: ToastType = 'success') => {
    clearTimeout(timer.current);
    setToast({ visible: true, message, type });
    timer.current = setTimeout(() => {
      timer.current = undefined;
      setToast((shown) => ({ ...shown, visible: false }));
    }, TOAST_DURATION_MS);
  }, []);

  useEffect(() => () => clearTimeout(timer.current), []);

  return [toast, showToast];
}
