import { vi } from 'vitest';

/** Installs a fake host bridge that answers every command with `answer` and records the calls. */
export function installFakeHost(answer: (name: string, args: Record<string, unknown>) => Promise<unknown> = () => Promise.resolve(null)) {
  const invoke = vi.fn(answer);
  window.__TOVRIN_HOST__ = { invoke };
  return invoke;
}

export function removeFakeHost() {
  delete window.__TOVRIN_HOST__;
}
