import { invokeSafe } from './bridge';

// Failures the page cannot show on its own go to the shell, which prints them on its console.
// Nothing waits for a report and a failed report is dropped (invokeSafe never rejects).

export function reportToShell(message: string): void {
  void invokeSafe('log_frontend_error', { message });
}

export function describeWindowError(event: ErrorEvent): string {
  const error: unknown = event.error;
  const stack = error instanceof Object ? (error as { stack?: unknown }).stack : undefined;
  if (typeof stack === 'string' && stack) return stack;
  if (event.message) return event.message;
  return String(event);
}

export function describeRejection(event: PromiseRejectionEvent): string {
  const reason: unknown = event.reason;
  const stack = reason instanceof Object ? (reason as { stack?: unknown }).stack : undefined;
  let detail: string;
  if (typeof stack === 'string' && stack) detail = stack;
  else if (reason !== undefined && reason !== null && String(reason) !== '') detail = String(reason);
  else detail = String(event);
  return `Unhandled Promise Rejection: ${detail}`;
}

export function describeRenderError(error: unknown, componentStack: string | null | undefined): string {
  return `${String(error)}\nComponent Stack:\n${componentStack ?? ''}`;
}

/** Installs the two window listeners; returns a function that removes them again. */
export function installErrorReporting(target: Window = window): () => void {
  const onError = (event: ErrorEvent) => reportToShell(describeWindowError(event));
  const onRejection = (event: PromiseRejectionEvent) => reportToShell(describeRejection(event));
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}
