// The page talks to the native shell only through the object the host injects before the page
// loads. Its absence means the page runs in an ordinary browser (development server, tests).

import type { CommandAnswer, CommandArgsParam, CommandName } from './commands';

export interface TovrinHost {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __TOVRIN_HOST__?: TovrinHost;
  }
}

export const OUTSIDE_SHELL_ERROR = 'The Tovrin shell is not available';

function host(): TovrinHost | undefined {
  return typeof window === 'undefined' ? undefined : window.__TOVRIN_HOST__;
}

export function isInsideShell(): boolean {
  return host() !== undefined;
}

/**
 * Calls a command and hands its failure to the caller: the promise rejects with the command's
 * error text exactly as the shell sent it.
 */
export function invoke<N extends CommandName>(name: N, ...[args = {}]: CommandArgsParam<N>): Promise<CommandAnswer<N>> {
  const bridge = host();
  if (!bridge) return Promise.reject(OUTSIDE_SHELL_ERROR);
  try {
    return bridge.invoke(name, args) as Promise<CommandAnswer<N>>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Calls a command where a failure is of no interest to the caller (window buttons, error
 * reports, opening web pages). Never rejects; yields null outside the shell or on failure.
 */
export async function invokeSafe<N extends CommandName>(
  name: N,
  ...[args = {}]: CommandArgsParam<N>
): Promise<CommandAnswer<N> | null> {
  const bridge = host();
  if (!bridge) return null;
  try {
    return (await bridge.invoke(name, args)) as CommandAnswer<N>;
  } catch (error) {
    console.warn(`Command "${name}" failed:`, error);
    return null;
  }
}

export function openExternalUrl(url: string | null | undefined): void {
  if (!url) return;
  if (isInsideShell()) {
    void invokeSafe('open_url', { url });
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}
