// The programs the drafting tests start besides the app, when the generation service cannot
// start: the test fails at once and leaves nothing listening. An open server would keep the test
// file's process, and the whole run after it, from ever ending; so the attempt runs in a process
// of its own here, which has to end by itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

const attempt = `
  import { withDrafting } from './drafting.mjs';
  withDrafting({ key: 'k', port: Number(process.argv[1]) }, async () => console.log('the body ran'))
    .then(() => console.log('started'), (error) => console.log(error.message));
`;

test('a service whose port is taken fails the test, and its process then ends by itself', async () => {
  const holder = createServer();
  await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
  try {
    const child = spawn(process.execPath, ['--input-type=module', '-e', attempt, String(holder.address().port)],
      { cwd: import.meta.dirname, stdio: ['ignore', 'pipe', 'inherit'] });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    const [code, signal] = await new Promise((resolve) => child.once('exit', (...end) => resolve(end)));
    assert.deepEqual([code, signal], [0, null]);
    assert.match(output, /^the generation service did not start:\n.*Address already in use/);
  } finally {
    await new Promise((resolve) => holder.close(resolve));
  }
});
