// The program as a whole: its window, the bridge, the window commands and its profile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, copyFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  startApp, withApp, invoke, appWindowId, windowGeometry, windowProperty, screenSize, waitFor, sleep, root, newProfile,
  dragTitleBar,
} from './harness.mjs';

test('window opens frameless, centred at 1280x820, and shows the page', () => withApp(async (app) => {
  const { browser } = app;
  assert.equal(await browser.getTitle(), 'Tovrin — Metadata & EXIF Embedder');
  await browser.waitUntil(() => browser.execute(() => document.getElementById('root').childElementCount > 0),
    { timeout: 10000 });
  const id = appWindowId();
  const geometry = windowGeometry(id);
  assert.equal(geometry.width, 1280);
  assert.equal(geometry.height, 820);
  const screen = screenSize();
  assert.ok(Math.abs(geometry.x - (screen.width - 1280) / 2) <= 2, `x ${geometry.x}`);
  assert.ok(Math.abs(geometry.y - (screen.height - 820) / 2) <= 40, `y ${geometry.y}`);
  // No system decorations: Motif hints with the decorations flag and no decorations.
  assert.match(windowProperty(id, '_MOTIF_WM_HINTS'), /0x2, 0x0, 0x0/);
  assert.match(windowProperty(id, 'WM_NAME'), /"Tovrin"/);
  assert.match(windowProperty(id, '_NET_WM_ICON'), /Icon \(32 x 32\)/);
}));

test('commands answer through the bridge; unknown names and bad arguments reject', () => withApp(async (app) => {
  const { browser } = app;
  assert.deepEqual(await invoke(browser, 'log_frontend_error', { message: 'e2e report' }), { ok: true, value: null });
  await waitFor(() => app.stderr().includes('e2e report'), 5000, 'the report on stderr');
  assert.match(app.stderr(), /\x1b\[31;1m\[REACT FRONTEND ERROR\]\x1b\[0m e2e report\n\n/);
  // Half an emoji (a lone surrogate) in the arguments costs only that character.
  // (Made in the page: the driver's own JSON would mend it on the way.)
  assert.equal(await browser.executeAsync((done) => {
    const half = '\ud83e\udd8a'.slice(0, 1);
    window.__TOVRIN_HOST__.invoke('log_frontend_error', { message: `cut ${half} emoji` }).then(
      (value) => done(value === null ? 'null' : `answered ${value}`), (error) => done(`rejected: ${error}`));
  }), 'null');
  await waitFor(() => app.stderr().includes('cut \ufffd emoji'), 5000, 'the report with U+FFFD on stderr');

  const unknown = await invoke(browser, 'no_such_command', {});
  assert.equal(unknown.ok, false);
  assert.match(unknown.rejection, /no_such_command/);
  const badArgs = await invoke(browser, 'get_subfolders', { path: null });
  assert.equal(badArgs.ok, false);
  assert.match(badArgs.rejection, /`path`.*`get_subfolders`/);
  // Asynchronous command: decoding fails inside the task, after dispatch returned.
  const asyncBad = await invoke(browser, 'write_asset_metadata', { filePaths: [], titleEn: '', descEn: '' });
  assert.equal(asyncBad.ok, false);
  assert.match(asyncBad.rejection, /`keywordsEn`/);
  // Host operations follow the grants: a size query is granted, a drag or a title change is not.
  const size = await invoke(browser, 'plugin:window|inner_size', {});
  assert.equal(size.ok, true);
  assert.equal(size.value.width, 1280);
  assert.equal((await invoke(browser, 'plugin:window|start_dragging', {})).ok, false);
  assert.equal((await invoke(browser, 'plugin:window|set_title', { title: 'x' })).ok, false);
}));

test('page zoom keys do nothing and navigation away from the app is refused', () => withApp(async (app) => {
  const { browser } = app;
  const width = await browser.execute(() => window.innerWidth);
  await browser.keys(['Control', '=']);
  await browser.keys(['Control', '+']);
  await browser.keys(['Control', '-']);
  // Ctrl with the wheel, through the X server.
  const geometry = windowGeometry(appWindowId());
  spawnSync('xdotool', ['mousemove', String(geometry.x + 640), String(geometry.y + 400)]);
  spawnSync('xdotool', ['keydown', 'ctrl', 'click', '4', 'click', '4', 'click', '5', 'keyup', 'ctrl']);
  await sleep(300);
  assert.equal(await browser.execute(() => window.innerWidth), width);
  await browser.execute(() => { window.location.href = 'https://example.invalid/'; });
  await sleep(500);
  assert.match(await browser.execute(() => window.location.href), /^tovrin:\/\/localhost\//);
}));

test('local files load through the asset scheme; folders are not listed', (t) => withApp(async (app) => {
  const { browser } = app;
  // An upper-case extension still gets its media type (an SVG loads only with the right one).
  const folder = mkdtempSync(join(tmpdir(), 'tovrin-e2e-assets-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  copyFileSync(join(root, 'frontend', 'public', 'favicon.svg'), join(folder, 'LOGO.SVG'));
  const svg = await browser.executeAsync((path, done) => {
    const img = new Image();
    img.onload = () => done(img.naturalWidth > 0 ? 'loaded' : 'empty');
    img.onerror = () => done('error');
    img.src = 'asset://localhost/' + encodeURIComponent(path);
  }, join(folder, 'LOGO.SVG'));
  assert.equal(svg, 'loaded');
  const icon = join(root, 'icons', '128x128.png');
  const size = await browser.executeAsync((path, done) => {
    const img = new Image();
    img.onload = () => done(`${img.naturalWidth}x${img.naturalHeight}`);
    img.onerror = () => done('error');
    img.src = 'asset://localhost/' + encodeURIComponent(path);
  }, icon);
  assert.equal(size, '128x128');
  // A file whose name is not valid UTF-8 is asked for by the lossy text it is listed under.
  copyFileSync(icon, Buffer.concat([Buffer.from(`${folder}/caf`), Buffer.from([0xe9]), Buffer.from('.png')]));
  const lossy = await browser.executeAsync((path, done) => {
    const img = new Image();
    img.onload = () => done(`${img.naturalWidth}x${img.naturalHeight}`);
    img.onerror = () => done('error');
    img.src = 'asset://localhost/' + encodeURIComponent(path);
  }, join(folder, 'caf\uFFFD.png'));
  assert.equal(lossy, '128x128');
  const listing = await browser.executeAsync((path, done) => {
    fetch('asset://localhost/' + encodeURIComponent(path)).then((r) => done(`status ${r.status}`), () => done('refused'));
  }, join(root, 'icons'));
  assert.equal(listing, 'refused');
  const post = await browser.executeAsync((path, done) => {
    fetch('asset://localhost/' + encodeURIComponent(path), { method: 'POST', body: 'x' })
      .then((r) => done(`status ${r.status}`), () => done('refused'));
  }, icon);
  assert.equal(post, 'refused');
  const otherHost = await browser.executeAsync((path, done) => {
    fetch('asset://elsewhere/' + encodeURIComponent(path)).then((r) => done(`status ${r.status}`), () => done('refused'));
  }, icon);
  assert.equal(otherHost, 'refused');
}));

test('window_toggle_maximize maximises, then restores', () => withApp(async (app) => {
  const { browser } = app;
  const id = appWindowId();
  const state = () => windowProperty(id, '_NET_WM_STATE');
  assert.doesNotMatch(state(), /MAXIMIZED/);
  assert.deepEqual(await invoke(browser, 'window_toggle_maximize', {}), { ok: true, value: null });
  await waitFor(() => /_NET_WM_STATE_MAXIMIZED_VERT/.test(state()), 5000, 'maximised');
  assert.deepEqual(await invoke(browser, 'window_toggle_maximize', {}), { ok: true, value: null });
  await waitFor(() => !/MAXIMIZED/.test(state()), 5000, 'restored');
  await waitFor(() => windowGeometry(id).width === 1280, 5000, 'the normal size again');
}));

test('window_close ends the program with exit code 0; local storage survives a restart', async () => {
  const profile = newProfile();
  const first = await startApp({ profile });
  try {
    await first.browser.execute(() => localStorage.setItem('tovrin_e2e_probe', 'kept'));
    // The window's own close: the call may not be answered before the process ends.
    first.browser.execute(() => { window.__TOVRIN_HOST__.invoke('window_close', {}); }).catch(() => {});
    assert.equal(await first.waitForExit(), 0);
  } finally {
    await first.close();
  }
  const second = await startApp({ profile });
  try {
    assert.equal(await second.browser.execute(() => localStorage.getItem('tovrin_e2e_probe')), 'kept');
    assert.ok(existsSync(join(profile, 'data', 'com.hollowmere.tovrin')), 'profile folder named after the identifier');
  } finally {
    await second.close();
  }
});

test('a context builder that fails ends the program with 101 before any window', () => {
  const failing = process.env.TOVRIN_FAILING_BIN ?? join(root, 'build-failing-context', 'tovrin');
  assert.ok(existsSync(failing), `missing ${failing}`);
  // A display that does not exist: had the program got as far as the toolkit (and so a
  // window), it would have said it cannot open it.
  const env = { ...process.env, XDG_DATA_HOME: newProfile(), DISPLAY: ':4097' };
  const run = spawnSync(failing, [], { encoding: 'utf8', timeout: 20000, env });
  assert.equal(run.status, 101);
  const lines = run.stderr.trim().split('\n');
  assert.equal(lines.length, 2, run.stderr);
  assert.doesNotMatch(run.stderr, /display/i);
  assert.match(lines[0], /context builder was made to fail/);
  assert.equal(lines[1], 'the application context failed while it was being created');
});

test('dragging the title bar moves the window', () => withApp(async (app) => {
  const { browser } = app;
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.custom-titlebar')), { timeout: 10000 });
  const id = appWindowId();
  await dragTitleBar(browser, id, 120, 90);
}));

test('the window manager\'s close command (Alt+F4) ends the program with exit code 0', () => withApp(async (app) => {
  const id = appWindowId();
  spawnSync('xdotool', ['windowactivate', '--sync', id]);
  spawnSync('xdotool', ['key', 'alt+F4']);
  assert.equal(await app.waitForExit(), 0);
}));

test('no frame but the app page itself reaches the host', () => withApp(async (app) => {
  const { browser } = app;
  const seen = await browser.executeAsync((done) => {
    const result = { mainWorldHandlers: !!(window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.tovrin) };
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    const child = frame.contentWindow;
    result.frameHost = typeof child.__TOVRIN_HOST__;
    result.frameHandlers = !!(child.webkit && child.webkit.messageHandlers && child.webkit.messageHandlers.tovrin);
    // The frame runs no text as script: the page's content policy, which it inherits, forbids it.
    try {
      child.eval('1');
      result.frameEval = 'ran';
    } catch {
      result.frameEval = 'refused';
    }
    // A message from the frame posing as the page: it must not be taken for a call.
    window.dispatchEvent(new MessageEvent('message', { source: child, origin: location.origin, data: {
      __tovrin_bridge__: 'call', id: 999,
      text: JSON.stringify({ name: 'log_frontend_error', args: { message: 'sent by a frame' } }) } }));
    const srcdoc = document.createElement('iframe');
    srcdoc.srcdoc = '<p>inline</p>';
    document.body.appendChild(srcdoc);
    setTimeout(() => {
      result.srcdocLoaded = !!(srcdoc.contentDocument && srcdoc.contentDocument.body &&
        srcdoc.contentDocument.body.textContent.includes('inline'));
      done(result);
    }, 700);
  });
  assert.deepEqual(seen, {
    mainWorldHandlers: false, frameHost: 'undefined', frameHandlers: false, frameEval: 'refused', srcdocLoaded: false,
  });
  assert.doesNotMatch(app.stderr(), /sent by a frame/);
  // The page's own bridge still works afterwards.
  assert.deepEqual(await invoke(browser, 'log_frontend_error', { message: 'page still heard' }), { ok: true, value: null });
  await waitFor(() => app.stderr().includes('page still heard'), 5000, 'the page report');
}));
