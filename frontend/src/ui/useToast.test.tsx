import { act, render, screen } from '@testing-library/react';
import type { ToastType } from '../types';
import { Toast } from './Toast';
import { TOAST_DURATION_MS, useToast } from './useToast';

let show: (message: string, type?: ToastType) => void;

function Harness() {
  const [toast, showToast] = useToast();
  show = showToast;
  return <Toast toast={toast} />;
}

const shown = () => document.querySelector('.toast-notification');

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it('hides a toast 4,500 ms after it was shown', () => {
  render(<Harness />);
  expect(shown()).toBeNull();
  act(() => show('Saved'));
  expect(shown()).toHaveClass('toast-notification', 'toast-success');
  act(() => vi.advanceTimersByTime(TOAST_DURATION_MS - 1));
  expect(screen.getByText('Saved')).toBeInTheDocument();
  act(() => vi.advanceTimersByTime(1));
  expect(shown()).toBeNull();
  expect(TOAST_DURATION_MS).toBe(4500);
});

it('a newer toast replaces the shown one and keeps its own full time', () => {
  render(<Harness />);
  act(() => show('first', 'warning'));
  act(() => vi.advanceTimersByTime(3000));
  act(() => show('second', 'error'));
  expect(screen.queryByText('first')).toBeNull();
  expect(shown()).toHaveClass('toast-error');
  // The first toast's timer would have hidden it at 4.5 s.
  act(() => vi.advanceTimersByTime(4499));
  expect(screen.getByText('second')).toBeInTheDocument();
  act(() => vi.advanceTimersByTime(1));
  expect(shown()).toBeNull();
});

it('showToast keeps its identity across renders, while shown and after hiding', () => {
  const { rerender } = render(<Harness />);
  const first = show;
  act(() => show('Saved'));
  rerender(<Harness />);
  act(() => vi.advanceTimersByTime(TOAST_DURATION_MS));
  expect(shown()).toBeNull();
  expect(show).toBe(first);
});

it.each<ToastType>(['success', 'warning', 'error'])('a %s toast shows the same check-mark icon', (type) => {
  render(<Harness />);
  act(() => show('text', type));
  expect(shown()).toHaveClass(`toast-${type}`);
  expect(shown()!.querySelector('svg.lucide-check')).not.toBeNull();
});
