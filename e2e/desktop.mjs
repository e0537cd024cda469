// A desktop of a test's own: an X server of its own with a window manager and, when asked, a
// compositor, so a test can show how the window looks and behaves on desktops other than the
// run's (which has no compositor) and start and stop the compositor without touching anyone else.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor } from './harness.mjs';

function started(child, what) {
  return new Promise((resolve, reject) => {
    child.once('spawn', resolve);
    child.once('error', (error) => reject(new Error(`${what} did not start: ${error.message}`)));
  });
}

function ended(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once('exit', () => resolve());
  });
}

async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  await Promise.race([ended(child), new Promise((r) => setTimeout(r, 5000))]);
  if (child.exitCode === null && child.signalCode === null) {
    child.kill('SIGKILL');
    await ended(child);
  }
}

// The display number Xvfb writes to the descriptor it is given once it accepts clients.
function displayNumber(xvfb) {
  return new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended with ${code} before it took a display`)));
  });
}

// `windowManager`: 'openbox' or 'xfwm4' (xfwm4's own compositor stays off; `compositor` starts
// xcompmgr beside either). Returns { display, env, startCompositor(), stopCompositor(), close() }.
export async function startDesktop({ windowManager, compositor }) {
  const home = mkdtempSync(join(tmpdir(), 'tovrin-e2e-desktop-'));
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let wm = null;
  let xcompmgr = null;
  const close = async () => {
    await stop(xcompmgr);
    await stop(wm);
    await stop(xvfb);
    rmSync(home, { recursive: true, force: true });
  };
  try {
    await started(xvfb, 'Xvfb');
    const display = await displayNumber(xvfb);
    // The window manager gets no session bus: xfwm4 would start a settings daemon on the tests'
    // bus, which outlives it. Its settings then are its defaults.
    const env = { ...process.env, DISPLAY: display, HOME: home };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    const x = (command, ...args) => {
      try { return execFileSync(command, args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }); } catch { return ''; }
    };
    wm = spawn(windowManager, windowManager === 'xfwm4' ? ['--compositor=off'] : [], { env, stdio: 'ignore' });
    await started(wm, windowManager);
    await waitFor(() => /window id #/.test(x('xprop', '-root', '_NET_SUPPORTING_WM_CHECK')), 10000,
      `${windowManager} to manage the display`);
    const compositorRuns = () => x('xdotool', 'search', '--name', '^xcompmgr$').trim() !== '';
    const desktop = {
      display,
      env: { DISPLAY: display },
      async startCompositor() {
        xcompmgr = spawn('xcompmgr', [], { env, stdio: 'ignore' });
        await started(xcompmgr, 'xcompmgr');
        await waitFor(compositorRuns, 10000, 'xcompmgr to composite the display');
      },
      async stopCompositor() {
        await stop(xcompmgr);
        xcompmgr = null;
        await waitFor(() => !compositorRuns(), 10000, 'xcompmgr to let the display go');
      },
      close,
    };
    if (compositor) await desktop.startCompositor();
    return desktop;
  } catch (error) {
    await close();
    throw error;
  }
}

// Runs `body` with the harness's X tools (xdotool, xprop, import) pointed at `desktop`.
export async function onDesktop(desktop, body) {
  const before = process.env.DISPLAY;
  process.env.DISPLAY = desktop.display;
  try {
    return await body();
  } finally {
    process.env.DISPLAY = before;
  }
}
