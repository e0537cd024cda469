import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { abandonWaits } from './testUntil';

// A test that ran out of time while waiting says what it was waiting for. Its page is taken down
// here first, as the library's own clean-up would have done, so the next test starts on an empty
// document.
afterEach(async () => {
  const unmet = await abandonWaits();
  if (unmet.length) {
    cleanup();
    const text = unmet.map((failure) => (failure instanceof Error ? failure.message : String(failure))).join('\n---\n');
    throw new Error(`The test ended while waiting for this to hold:\n${text}`);
  }
});
