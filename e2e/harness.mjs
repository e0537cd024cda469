// Starts the real program under WebKitWebDriver and hands the tests a webdriverio session.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { remote } from 'webdriverio';
import { running } from './process-tree.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, '..');
export const appBinary = process.env.TOVRIN_BIN ?? join(root, 'build', 'tovrin');
// The generation service's address that program was built to talk to (its page may reach no
// other); the user's build in build/ has the default one.
export const serviceBase = process.env.TOVRIN_SERVICE_URL ?? 'http://127.0.0.1:8737';
export const artifactsDir = join(here, 'artifacts');

async function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// A profile folder for one test: XDG data and cache homes, so nothing touches the user's own.
// Whatever a test file leaves of them is removed when its process ends.
const profiles = [];
process.once('exit', () => {
  for (const profile of profiles) {
    try { rmSync(profile, { recursive: true, force: true }); } catch { /* a program still writing there */ }
  }
});
export function newProfile() {
  const profile = mkdtempSync(join(tmpdir(), 'tovrin-e2e-profile-'));
  profiles.push(profile);
  return profile;
}

async function waitFor(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const value = await check();
    if (value) return value;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Starts driver + app. Returns { browser, runDir, profile, exitCode(), stderr(), close() }.
// `binary` is the program to start; `env` adds to or overrides its environment (HOME, XDG
// folders, ...).
export async function startApp({ profile: givenProfile, binary = appBinary, env: extraEnv = {} } = {}) {
  // A profile made here is removed again on close; one handed in is the caller's.
  const profile = givenProfile ?? newProfile();
  const port = await freePort();
  const runDir = mkdtempSync(join(tmpdir(), 'tovrin-e2e-run-'));
  const env = {
    ...process.env,
    XDG_DATA_HOME: join(profile, 'data'),
    XDG_CACHE_HOME: join(profile, 'cache'),
    TOVRIN_BIN: binary,
    TOVRIN_RUN_DIR: runDir,
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    ...extraEnv,
  };
  mkdirSync(env.XDG_DATA_HOME, { recursive: true });
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let driverLog = '';
  driver.stderr.on('data', (d) => { driverLog += d; });
  await waitFor(async () => {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`);
      return r.ok;
    } catch { return false; }
  }, 10000, 'WebKitWebDriver');

  const startedAt = Date.now();
  const browser = await remote({
    hostname: '127.0.0.1',
    port,
    logLevel: 'silent',
    connectionRetryCount: 0,
    capabilities: {
      'webkitgtk:browserOptions': { binary: join(here, 'launch-app.sh'), args: [] },
    },
  });
  await browser.waitUntil(async () => (await browser.execute(() => document.readyState)) === 'complete',
    { timeout: 15000, interval: 50 });

  const exitCode = () => {
    const file = join(runDir, 'exit-code');
    return existsSync(file) ? Number(readFileSync(file, 'utf8').trim()) : null;
  };
  const stderr = () => {
    const file = join(runDir, 'stderr.log');
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  };
  const waitForExit = (timeoutMs = 10000) =>
    waitFor(() => { const c = exitCode(); return c === null ? null : { code: c }; }, timeoutMs, 'the program to end')
      .then((r) => r.code);
  const appPid = () => {
    const file = join(runDir, 'app-pid');
    return existsSync(file) ? Number(readFileSync(file, 'utf8').trim()) : null;
  };
  let closed = false;
  const close = async () => {
    if (closed) return;
    closed = true;
    try { await browser.deleteSession(); } catch { /* the program may already be gone */ }
    driver.kill('SIGTERM');
    await new Promise((r) => { if (driver.exitCode !== null) r(); else driver.once('exit', r); });
    const pid = appPid();
    if (pid && running(pid)) {
      try { process.kill(pid, 'SIGTERM'); } catch { /* gone meanwhile */ }
      try {
        await waitFor(() => !running(pid), 5000, 'the program to end');
      } catch {
        try { process.kill(pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
      }
    }
    // WebKit's web and network processes can outlive the program by a moment and still write
    // into the profile (caches, local storage); a removal that meets such a new entry tries again.
    const removal = { recursive: true, force: true, maxRetries: 20, retryDelay: 100 };
    rmSync(runDir, removal);
    if (!givenProfile) rmSync(profile, removal);
  };
  return { browser, runDir, profile, exitCode, waitForExit, stderr, close, startedAt, appPid, driverLog: () => driverLog };
}

// Runs `body` with a freshly started program and always ends the program afterwards.
export async function withApp(body, options) {
  const app = await startApp(options);
  try {
    return await body(app);
  } finally {
    await app.close();
  }
}

// Calls a command through the page's bridge; resolves { ok, value } or { ok: false, rejection } (a key named error would read as a driver error).
export async function invoke(browser, name, args) {
  return browser.executeAsync((name, args, done) => {
    window.__TOVRIN_HOST__.invoke(name, args).then(
      (value) => done({ ok: true, value }),
      (error) => done({ ok: false, rejection: typeof error === 'string' ? error : `not a string: ${String(error)}` }));
  }, name, args);
}

// The X window of the program (the one with the configured size, not GTK's leader window).
export function appWindowId() {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Tovrin$'], { encoding: 'utf8' })
    .trim().split('\n').filter(Boolean);
  if (!ids.length) throw new Error('no visible Tovrin window');
  return ids[ids.length - 1];
}

// The X window's own geometry; where GTK draws the frame's shadow it includes the shadow's margins.
export function xWindowGeometry(id) {
  const out = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
  const values = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
  return { x: Number(values.X), y: Number(values.Y), width: Number(values.WIDTH), height: Number(values.HEIGHT) };
}

// The shadow's margins inside the X window ({ left, right, top, bottom }), or null when it has none.
export function frameExtents(id) {
  const m = /=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/.exec(windowProperty(id, '_GTK_FRAME_EXTENTS'));
  return m ? { left: Number(m[1]), right: Number(m[2]), top: Number(m[3]), bottom: Number(m[4]) } : null;
}

// The window as the user sees it (and the page's corner), without the shadow's margins.
export function windowGeometry(id) {
  const outer = xWindowGeometry(id);
  const margins = frameExtents(id) ?? { left: 0, right: 0, top: 0, bottom: 0 };
  return {
    x: outer.x + margins.left, y: outer.y + margins.top,
    width: outer.width - margins.left - margins.right, height: outer.height - margins.top - margins.bottom,
  };
}

export function windowProperty(id, name) {
  try {
    return execFileSync('xprop', ['-id', id, name], { encoding: 'utf8' }).trim();
  } catch { return ''; }
}

export function screenSize() {
  const out = execFileSync('xdotool', ['getdisplaygeometry'], { encoding: 'utf8' }).trim().split(/\s+/);
  return { width: Number(out[0]), height: Number(out[1]) };
}

export const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });

// The centre of the first element matching `selector`, in page coordinates.
export async function centreOf(browser, selector) {
  return browser.execute((selector) => {
    const r = document.querySelector(selector).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, selector);
}

// A real pointer press, move by (dx, dy) in ten steps, and release, through the X server;
// `from` is relative to the window's corner.
export async function pointerDrag(windowId, from, dx, dy) {
  const origin = windowGeometry(windowId);
  xdotool('mousemove', origin.x + from.x, origin.y + from.y);
  await sleep(150);
  xdotool('mousedown', 1);
  await sleep(250);
  for (let step = 1; step <= 10; step++) {
    xdotool('mousemove', origin.x + from.x + (dx * step) / 10, origin.y + from.y + (dy * step) / 10);
    await sleep(40);
  }
  xdotool('mouseup', 1);
  await sleep(300);
}

// Drags the page's title bar by (dx, dy) with the real pointer and waits until the window has
// moved that far (within a few pixels of the window manager's rounding).
export async function dragTitleBar(browser, id, dx, dy) {
  const before = windowGeometry(id);
  await pointerDrag(id, await centreOf(browser, '.custom-titlebar'), dx, dy);
  await waitFor(() => {
    const now = windowGeometry(id);
    return Math.abs(now.x - before.x - dx) <= 8 && Math.abs(now.y - before.y - dy) <= 8;
  }, 5000, `the window to move by ${dx},${dy} from ${JSON.stringify(before)} (now ${JSON.stringify(windowGeometry(id))})`);
}

export { waitFor, sleep };

// The driver's own screenshot hangs in this WebKit build, so the program's window (or another
// X window, 'root' for the whole screen) is grabbed from X into e2e/artifacts/`name`; fails
// when nothing was written. Returns the file written.
export function shootWindow(name, window = appWindowId()) {
  const file = grabWindow(name, window);
  if (!pictureDrawn(file)) throw new Error(`${file} is empty`);
  return file;
}

// Grabs the X window into the artifacts folder under `name`.
export function grabWindow(name, window) {
  mkdirSync(artifactsDir, { recursive: true });
  const file = join(artifactsDir, name);
  execFileSync('import', ['-window', window, file]);
  return file;
}

// Whether the picture shows something: a window that has not drawn yet is one flat colour
// (its size in bytes tells nothing, a flat picture of a large window is kilobytes).
export function pictureDrawn(file) {
  return Number(execFileSync('identify', ['-format', '%k', file], { encoding: 'utf8' })) > 8;
}
