// Waiting in tests. A wait ends when what it waits for has happened, never when a clock runs out:
// on a busy machine the fake host's answers, fetch's answers and React's renders come late, not
// wrong, and a deadline per wait turns that lateness into a failure. A wait whose event never
// comes is ended by the runner's timeout for the whole test (a guard against hangs, far beyond any
// run), and the hook in test-setup.ts then names what the test was still waiting for.
import { getConfig } from '@testing-library/react';

type Wait = { lastFailure: unknown; abandoned: boolean; ended?: Promise<unknown> };
const open = new Set<Wait>();

/**
 * Runs `check` after each turn of the event loop (where answers arrive, timers fire and React
 * renders) until it returns instead of throwing, and gives what it returned. Needs real timers:
 * faking only `Date` is fine.
 */
export function until<T>(check: () => T | Promise<T>): Promise<T> {
  const wait: Wait = { lastFailure: undefined, abandoned: false };
  open.add(wait);
  // React's own wrapper for waits: outside act() while waiting, so renders happen as answers come.
  const ended = getConfig().asyncWrapper(async () => {
    try {
      for (;;) {
        if (wait.abandoned) throw new Error('abandoned: the test ended while waiting');
        try {
          return await check();
        } catch (failure) {
          wait.lastFailure = failure;
        }
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    } finally {
      open.delete(wait);
    }
  }) as Promise<T>;
  wait.ended = ended.catch(() => {});
  return ended;
}

/**
 * Ends every wait still running (a test that ran out of time leaves its wait behind, which would
 * go on re-checking, and later switch React's act() environment back, in the next tests) and
 * gives the last failure of each once they have all stopped.
 */
export async function abandonWaits(): Promise<unknown[]> {
  const waits = [...open];
  for (const wait of waits) wait.abandoned = true;
  await Promise.all(waits.map((wait) => wait.ended));
  return waits.map((wait) => wait.lastFailure);
}
