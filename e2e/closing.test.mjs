// Closing the window while a long command runs: a download stuck on its server ends with the
// program at once, a metadata write finishes the file it is writing, and the program exits 0.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withApp, waitFor } from './harness.mjs';
import { running } from './process-tree.mjs';
import { writePicture } from './asset-folder.mjs';

// The running processes whose command line holds `text`.
function processesWith(text) {
  return readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(text) && running(pid);
    } catch { return false; }
  });
}

function windowsOf(pid) {
  const run = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' });
  return run.stdout.trim().split('\n').filter(Boolean);
}

// The page's own close control; the call is not answered, the process ends first.
function closeWindow(browser) {
  browser.execute(() => { window.__TOVRIN_HOST__.invoke('window_close', {}); }).catch(() => {});
}

// A server that takes every connection and its request and never answers.
async function startSilentServer() {
  const connections = [];
  const server = createServer((socket) => {
    const connection = { request: '', closed: false, socket };
    connections.push(connection);
    socket.on('data', (chunk) => { connection.request += chunk; });
    socket.on('close', () => { connection.closed = true; });
    socket.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const close = () => {
    for (const { socket } of connections) socket.destroy();
    server.close();
  };
  return { connections, port: server.address().port, close };
}

test('closing the window during a download stuck on its server ends the program at once, curl with it', async (t) => {
  const server = await startSilentServer();
  t.after(server.close);
  const address = `127.0.0.1:${server.port}/Tovrin_Setup.exe`;
  await withApp(async (app) => {
    const { browser } = app;
    await browser.execute((url) => {
      window.__TOVRIN_HOST__.invoke('download_and_run_update', { installerUrl: url }).catch(() => {});
    }, `http://${address}`);
    await waitFor(() => server.connections.some((c) => c.request.startsWith('GET /Tovrin_Setup.exe ')), 15000,
      'the request at the server');
    assert.equal(processesWith(address).length, 1, 'one curl waits on the server');
    const pid = app.appPid();

    const closedAt = Date.now();
    closeWindow(browser);
    await waitFor(() => !running(pid), 15000, 'the program to end after the close');
    const took = Date.now() - closedAt;
    t.diagnostic(`the program ended ${took} ms after the close`);
    assert.ok(took < 2000, `the program ended ${took} ms after the close`);
    assert.equal(await app.waitForExit(), 0);
    await waitFor(() => server.connections.every((c) => c.closed), 5000, 'curl to hang up on the server');
    assert.deepEqual(processesWith(address), [], 'a curl outlived the program');
  });
});

test('closing the window during a metadata write finishes the file being written, then exits 0', async (t) => {
  const top = mkdtempSync(join(tmpdir(), 'tovrin-e2e-closing-'));
  t.after(() => rmSync(top, { recursive: true, force: true }));
  const folder = join(top, 'photos');
  const marks = join(top, 'marks');
  const bin = join(top, 'bin');
  for (const made of [folder, marks, bin]) mkdirSync(made);
  writePicture(join(folder, 'first.jpg'), { from: '#14532d', to: '#84cc16' });
  writePicture(join(folder, 'second.jpg'), { from: '#0c4a6e', to: '#e0f2fe' });
  const secondBefore = readFileSync(join(folder, 'second.jpg'));
  // ExifTool as the program's search finds it on the search path: the real one, held at its
  // start until the test lets it go, so the close lands while it writes.
  writeFileSync(join(bin, 'exiftool'), [
    '#!/bin/sh',
    '[ "$1" = -ver ] && exec /usr/bin/exiftool -ver',
    `touch '${marks}/started'`,
    `while [ ! -e '${marks}/release' ]; do sleep 0.05; done`,
    'exec /usr/bin/exiftool "$@"',
    '',
  ].join('\n'));
  chmodSync(join(bin, 'exiftool'), 0o755);

  await withApp(async (app) => {
    const { browser } = app;
    await browser.execute((files) => {
      window.__TOVRIN_HOST__.invoke('write_asset_metadata', {
        filePaths: files, titleEn: 'Written while closing', descEn: 'A green gradient', keywordsEn: ['green', 'close'],
      }).catch(() => {});
    }, [join(folder, 'first.jpg'), join(folder, 'second.jpg')]);
    await waitFor(() => existsSync(join(marks, 'started')), 15000, 'ExifTool to start on the first file');
    const pid = app.appPid();

    closeWindow(browser);
    await waitFor(() => windowsOf(pid).length === 0, 10000, 'the window to go');
    assert.ok(running(pid), 'the program ended while ExifTool was writing');
    writeFileSync(join(marks, 'release'), '');
    assert.equal(await app.waitForExit(15000), 0);
  }, { env: { PATH: `${bin}:${process.env.PATH}` } });

  const [first] = JSON.parse(execFileSync('/usr/bin/exiftool',
    ['-j', '-charset', 'iptc=UTF8', '-FileType', '-Title', '-Keywords', join(folder, 'first.jpg')], { encoding: 'utf8' }));
  assert.equal(first.FileType, 'JPEG');
  assert.equal(first.Title, 'Written while closing');
  assert.deepEqual(first.Keywords, ['green', 'close']);
  assert.equal(Number(execFileSync('identify', ['-format', '%w', join(folder, 'first.jpg')], { encoding: 'utf8' })), 320,
    'the picture is whole');
  // Nothing half done: no temporary file beside it, the file after it untouched.
  assert.deepEqual(readdirSync(folder).sort(), ['first.jpg', 'second.jpg']);
  assert.deepEqual(readFileSync(join(folder, 'second.jpg')), secondBefore);
});
