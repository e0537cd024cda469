// The front-end frame in the real window: title-bar menus, window buttons, resizers, themes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import {
  startApp, withApp, appWindowId, windowGeometry, windowProperty, waitFor, sleep, newProfile, artifactsDir, centreOf,
  pointerDrag,
} from './harness.mjs';

// The driver's own screenshot hangs in this WebKit build, so the window is grabbed from X.
function shoot(id, file) {
  const run = spawnSync('import', ['-window', id, file], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.ok(statSync(file).size > 1000, `${file} is empty`);
}

async function ready(browser) {
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.custom-titlebar .menu-item')),
    { timeout: 10000, timeoutMsg: 'the title bar did not render' });
}

test('the Window menu maximises and restores the window', () => withApp(async (app) => {
  const { browser } = app;
  await ready(browser);
  const id = appWindowId();
  const maximised = () => /_NET_WM_STATE_MAXIMIZED_VERT/.test(windowProperty(id, '_NET_WM_STATE'));
  const chooseMaximize = async () => {
    await browser.$('.menu-item[data-menu="window"]').click();
    const items = await browser.$$('.dropdown-menu[data-menu="window"] .dropdown-item');
    await items[1].click();
    await browser.waitUntil(async () => (await browser.$$('.dropdown-menu').length) === 0,
      { timeout: 3000, timeoutMsg: 'the menu stayed open' });
  };
  await chooseMaximize();
  await waitFor(maximised, 5000, 'maximised');
  await chooseMaximize();
  await waitFor(() => !maximised(), 5000, 'restored');
}));

test('File > Exit closes the window and ends the program with exit code 0', () => withApp(async (app) => {
  const { browser } = app;
  await ready(browser);
  await browser.$('.menu-item[data-menu="file"]').click();
  const exit = await browser.$('.dropdown-menu[data-menu="file"] .dropdown-item.danger');
  exit.click().catch(() => {});
  assert.equal(await app.waitForExit(), 0);
}));

test('pressing the window buttons or the menu titles does not move the window', () => withApp(async (app) => {
  const { browser } = app;
  await ready(browser);
  const id = appWindowId();
  const before = windowGeometry(id);
  await pointerDrag(id, await centreOf(browser, '.menu-item[data-menu="view"]'), 80, 60);
  await browser.execute(() => document.body.click());  // close the menu the press opened
  await pointerDrag(id, await centreOf(browser, '.win-ctrl-btn'), -80, 60);
  const after = windowGeometry(id);
  assert.deepEqual({ x: after.x, y: after.y }, { x: before.x, y: before.y });
}));

test('a panel width set by dragging its resizer survives a restart', async () => {
  const profile = newProfile();
  const first = await startApp({ profile });
  let stored;
  try {
    const { browser } = first;
    await ready(browser);
    const id = appWindowId();
    const handle = await centreOf(browser, '.panel-resizer');
    await pointerDrag(id, handle, 60, 0);
    stored = await browser.execute(() => localStorage.getItem('tovrin_filetree_width'));
    assert.match(stored ?? '', /^\d+$/);
    first.browser.execute(() => { window.__TOVRIN_HOST__.invoke('window_close', {}); }).catch(() => {});
    assert.equal(await first.waitForExit(), 0);
  } finally {
    await first.close();
  }
  const second = await startApp({ profile });
  try {
    const { browser } = second;
    await ready(browser);
    assert.equal(await browser.execute(() => localStorage.getItem('tovrin_filetree_width')), stored);
    const width = await browser.execute(() => {
      const resizer = document.querySelector('.panel-resizer');
      return Math.round(resizer.previousElementSibling.getBoundingClientRect().width);
    });
    assert.equal(width, Number(stored));
  } finally {
    await second.close();
  }
});

test('screenshots of the empty frame in the dark and the light theme', () => withApp(async (app) => {
  const { browser } = app;
  await ready(browser);
  mkdirSync(artifactsDir, { recursive: true });
  // The theme is applied by an effect after the first drawing, which can come after the title bar.
  await browser.waitUntil(() => browser.execute(() => document.documentElement.dataset.theme === 'dark'),
    { timeout: 5000, timeoutMsg: 'the dark theme was not applied' });
  await sleep(300);
  shoot(appWindowId(), join(artifactsDir, 'frame-dark.png'));
  await browser.execute(() => {
    const settings = JSON.parse(localStorage.getItem('tovrin_app_settings') || '{}');
    localStorage.setItem('tovrin_app_settings', JSON.stringify({ ...settings, theme: 'light' }));
    location.reload();
  });
  await ready(browser);
  await browser.waitUntil(() => browser.execute(() => document.documentElement.dataset.theme === 'light'),
    { timeout: 5000 });
  const background = await browser.execute(() => getComputedStyle(document.body).backgroundColor);
  assert.notEqual(background, 'rgb(16, 16, 16)');
  await sleep(300);
  shoot(appWindowId(), join(artifactsDir, 'frame-light.png'));
}));
