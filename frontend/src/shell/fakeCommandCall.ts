import { vi } from 'vitest';
import type { CommandCall } from './commandCall';

type Answer = (name: string, args: Record<string, unknown>) => Promise<unknown>;

/** A stand-in for the direct command call that answers through `answer` and records every call. */
export function fakeCommandCall(answer: Answer = () => Promise.resolve(null)) {
  const mock = vi.fn<Answer>(answer);
  return { call: mock as unknown as CommandCall, mock };
}
