// Closing the window while a long command runs: a download stuck on its server ends with the
// program at once, a metadata write finishes the file it is writing, and the program exits 0.
// SIGTERM and SIGINT close the window the same way; a program killed outright takes its
// children with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  chmodSync, closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readSync, readdirSync, rmSync,
  statSync, writeFileSync, writeSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withApp, waitFor } from './harness.mjs';
import { running } from './process-tree.mjs';
import { writePicture } from './asset-folder.mjs';
import { holdExiftool } from './held-exiftool.mjs';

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
  mkdirSync(folder);
  writePicture(join(folder, 'first.jpg'), { from: '#14532d', to: '#84cc16' });
  writePicture(join(folder, 'second.jpg'), { from: '#0c4a6e', to: '#e0f2fe' });
  const secondBefore = readFileSync(join(folder, 'second.jpg'));
  // ExifTool as the program's search finds it on the search path: the real one, held at its
  // start until the test lets it go, so the close lands while it writes.
  const standIn = holdExiftool(top);

  await withApp(async (app) => {
    const { browser } = app;
    await browser.execute((files) => {
      window.__TOVRIN_HOST__.invoke('write_asset_metadata', {
        filePaths: files, titleEn: 'Written while closing', descEn: 'A green gradient', keywordsEn: ['green', 'close'],
      }).catch(() => {});
    }, [join(folder, 'first.jpg'), join(folder, 'second.jpg')]);
    await waitFor(standIn.started, 15000, 'ExifTool to start on the first file');
    const pid = app.appPid();

    closeWindow(browser);
    await waitFor(() => windowsOf(pid).length === 0, 10000, 'the window to go');
    assert.ok(running(pid), 'the program ended while ExifTool was writing');
    standIn.release();
    assert.equal(await app.waitForExit(15000), 0);
  }, { env: standIn.env });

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

// How the program is ended from outside, and the exit code launch-app.sh then records.
const endings = [
  { signal: 'SIGTERM', code: 0, closes: true },
  { signal: 'SIGINT', code: 0, closes: true },
  { signal: 'SIGKILL', code: 128 + 9, closes: false },
];

for (const { signal, code, closes } of endings) {
  test(`${signal} during a download stuck on its server ends the program, curl with it${closes ? ', and leaves no installer file' : ''}`, async (t) => {
    const server = await startSilentServer();
    t.after(server.close);
    const temp = mkdtempSync(join(tmpdir(), 'tovrin-e2e-signal-'));
    t.after(() => rmSync(temp, { recursive: true, force: true }));
    const address = `127.0.0.1:${server.port}/Tovrin_Setup.exe`;
    await withApp(async (app) => {
      await app.browser.execute((url) => {
        window.__TOVRIN_HOST__.invoke('download_and_run_update', { installerUrl: url }).catch(() => {});
      }, `http://${address}`);
      await waitFor(() => server.connections.some((c) => c.request.startsWith('GET /Tovrin_Setup.exe ')), 15000,
        'the request at the server');
      assert.equal(processesWith(address).length, 1, 'one curl waits on the server');
      assert.ok(existsSync(join(temp, 'Tovrin_Update_Setup.exe')), 'the download writes into the test\'s folder');

      process.kill(app.appPid(), signal);
      assert.equal(await app.waitForExit(15000), code);
      await waitFor(() => server.connections.every((c) => c.closed), 10000, 'curl to hang up on the server');
      assert.deepEqual(processesWith(address), [], 'a curl outlived the program');
      if (closes) {
        assert.deepEqual(readdirSync(temp), [], 'the download left its file behind');
        assert.doesNotMatch(app.stderr(), /CRITICAL|assert/i);
      }
    }, { env: { TMPDIR: temp } });
  });
}

// A stand-in ExifTool that fails for every file, so the metadata run appends its XMP packet,
// copying the file into a hidden temporary file beside it. The signal lands during that copy.
test('SIGTERM while a large file is copied for its appended packet leaves the file whole and no temporary file', async (t) => {
  const top = mkdtempSync(join(tmpdir(), 'tovrin-e2e-signal-append-'));
  t.after(() => rmSync(top, { recursive: true, force: true }));
  const folder = join(top, 'photos');
  const bin = join(top, 'bin');
  for (const made of [folder, bin]) mkdirSync(made);
  writeFileSync(join(bin, 'exiftool'), '#!/bin/sh\n[ "$1" = -ver ] && { echo 12.57; exit 0; }\nexit 1\n');
  chmodSync(join(bin, 'exiftool'), 0o755);
  // A picture followed by 512 MiB of other data: long enough to copy that the signal finds the
  // copy under way.
  const big = join(folder, 'big.jpg');
  writePicture(big);
  const filler = Buffer.alloc(8 << 20, 'tovrin ');
  const fd = openSync(big, 'a');
  for (let i = 0; i < 64; i++) writeSync(fd, filler);
  closeSync(fd);
  const originalSize = statSync(big).size;
  const originalHash = hashOf(big, originalSize);

  await withApp(async (app) => {
    app.browser.execute((file) => {
      window.__TOVRIN_HOST__.invoke('write_asset_metadata', {
        filePaths: [file], titleEn: 'Ended while copying', descEn: 'A big file', keywordsEn: ['big'],
      }).catch(() => {});
    }, big).catch(() => {});
    const temporary = () => readdirSync(folder).filter((name) => name.startsWith('.'));
    await waitFor(() => temporary().length > 0, 30000, 'the copy into a temporary file to start');

    process.kill(app.appPid(), 'SIGTERM');
    assert.equal(await app.waitForExit(120000), 0);
  }, { env: { PATH: `${bin}:${process.env.PATH}` } });

  assert.deepEqual(readdirSync(folder), ['big.jpg'], 'something was left beside the file');
  // The file as it was, and after it either nothing or one whole packet: never a part of one.
  assert.equal(hashOf(big, originalSize), originalHash, 'the file lost its own bytes');
  const tail = readTail(big, originalSize);
  if (tail.length > 0) {
    assert.match(tail, /^<\?xpacket begin=/);
    assert.match(tail, /Ended while copying/);
    assert.ok(tail.endsWith('<?xpacket end="w"?>\n'), 'the packet is cut short');
    assert.equal(tail.split('<?xpacket begin=').length, 2, 'more than one packet');
  }
});

// SIGKILL leaves the program no code of its own to run: ExifTool, still working for it, is
// ended with it all the same.
test('a program killed outright during a metadata write takes ExifTool with it', async (t) => {
  const top = mkdtempSync(join(tmpdir(), 'tovrin-e2e-kill-exiftool-'));
  t.after(() => rmSync(top, { recursive: true, force: true }));
  const folder = join(top, 'photos');
  mkdirSync(folder);
  writePicture(join(folder, 'only.jpg'));
  const standIn = holdExiftool(top, { endless: true });
  await withApp(async (app) => {
    app.browser.execute((files) => {
      window.__TOVRIN_HOST__.invoke('write_asset_metadata', {
        filePaths: files, titleEn: 'Never written', descEn: '', keywordsEn: [],
      }).catch(() => {});
    }, [join(folder, 'only.jpg')]).catch(() => {});
    await waitFor(standIn.started, 15000, 'ExifTool to start');
    assert.equal(processesWith(standIn.path).length, 1, 'one ExifTool runs');
    process.kill(app.appPid(), 'SIGKILL');
    assert.equal(await app.waitForExit(15000), 128 + 9);
    await waitFor(() => processesWith(standIn.path).length === 0, 10000, 'ExifTool to end with the program');
  }, { env: standIn.env });
});

// SHA-256 of the first `length` bytes of a file, read a piece at a time.
function hashOf(file, length) {
  const hash = createHash('sha256');
  const fd = openSync(file, 'r');
  const piece = Buffer.alloc(8 << 20);
  for (let done = 0; done < length;) {
    const got = readSync(fd, piece, 0, Math.min(piece.length, length - done), done);
    if (got === 0) break;
    hash.update(piece.subarray(0, got));
    done += got;
  }
  closeSync(fd);
  return hash.digest('hex');
}

// The bytes of a file after its first `from`, as text.
function readTail(file, from) {
  const size = statSync(file).size;
  const fd = openSync(file, 'r');
  const tail = Buffer.alloc(Math.max(0, size - from));
  readSync(fd, tail, 0, tail.length, from);
  closeSync(fd);
  return tail.toString('utf8');
}
