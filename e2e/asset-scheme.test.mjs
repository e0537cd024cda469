// The asset scheme in the real window: a picture changed on disk shows as it is now when its
// folder is opened again and after the page is reloaded; the page can show the folder's
// pictures through the scheme but can neither run nor read any other file on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { writePicture } from './asset-folder.mjs';
import { openFolderInTree } from './folder-tree.mjs';
import { appWindowId, grabWindow, sleep, waitFor, withApp } from './harness.mjs';

const assetAddress = (path) => `asset://localhost/${encodeURIComponent(path)}`;

// The colour of the middle of the card's picture as the screen shows it: [r, g, b].
async function cardColour(browser, name, shot) {
  const centre = await browser.execute((name) => {
    const card = Array.from(document.querySelectorAll('.image-card'))
      .find((c) => c.querySelector('.file-name')?.textContent === name);
    const image = card?.querySelector('img.asset-thumb');
    if (!image || !image.complete || image.naturalWidth === 0) return null;
    const r = image.getBoundingClientRect();
    return { x: Math.round((r.left + r.width / 2) * devicePixelRatio), y: Math.round((r.top + r.height / 2) * devicePixelRatio) };
  }, name);
  if (!centre) return null;
  const file = grabWindow(shot, appWindowId());
  const out = execFileSync('convert', [file, '-crop', `1x1+${centre.x}+${centre.y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' });
  const hex = /#([0-9A-F]{2})([0-9A-F]{2})([0-9A-F]{2})/i.exec(out);
  return hex ? hex.slice(1, 4).map((h) => parseInt(h, 16)) : null;
}

const colours = {
  red: { hex: '#dc2626', is: ([r, g, b]) => r > 150 && g < 90 && b < 90 },
  blue: { hex: '#2563eb', is: ([r, g, b]) => b > 150 && r < 90 && g < 150 },
  green: { hex: '#16a34a', is: ([r, g, b]) => g > 110 && r < 90 && b < 110 },
};

// Waits until the card shows `colour` on the screen; fails naming what it shows instead.
async function waitForCardColour(browser, name, colour, shot) {
  let seen = null;
  try {
    await waitFor(async () => {
      seen = await cardColour(browser, name, shot);
      return seen && colours[colour].is(seen);
    }, 20000, `the card to show ${colour}`);
  } catch {
    assert.fail(`the card of ${name} shows rgb(${seen}) where the file on disk is ${colour}`);
  }
}

// The file replaced by one of another colour under the same name, written a little later than
// the one before (as an editor saving it would).
let written = Date.now() / 1000;
function repaint(path, colour) {
  writePicture(path, { from: colours[colour].hex, to: colours[colour].hex });
  written += 10;
  utimesSync(path, written, written);
}

test('a picture changed on disk shows its new colour when the folder is opened again and after a reload', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'tovrin-e2e-stale-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const sea = join(dir, 'sea.jpg');
  repaint(sea, 'red');
  await withApp(async ({ browser }) => {
    await browser.$('.welcome-hero-title').waitForExist({ timeout: 10000 });
    await openFolderInTree(browser, dir);
    await waitForCardColour(browser, 'sea', 'red', 'stale-1-red.png');

    repaint(sea, 'blue');
    await openFolderInTree(browser, dir);
    await waitForCardColour(browser, 'sea', 'blue', 'stale-2-blue-reopened.png');

    // A reload opens the folder opened last again.
    repaint(sea, 'green');
    await browser.execute(() => window.location.reload());
    await browser.$('.image-card').waitForExist({ timeout: 15000 });
    await waitForCardColour(browser, 'sea', 'green', 'stale-3-green-reloaded.png');
  });
});

// What the page may reach through the asset scheme: a file anywhere on disk as a script module,
// a classic script, a JSON module or fetched data, and a "picture" that holds a script. Every
// attempt fails and runs nothing, while the picture next to them still loads.
test('the page cannot run or read a file on disk through the asset scheme; pictures still show', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'tovrin-e2e-scheme-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  writeFileSync(join(dir, 'module.js'), 'window.__ranFromDisk = "module"; export default 42;\n');
  writeFileSync(join(dir, 'classic.js'), 'window.__ranFromDisk = "classic";\n');
  writeFileSync(join(dir, 'disguised.jpg'), 'window.__ranFromDisk = "disguised"; export default 7;\n');
  writeFileSync(join(dir, 'secrets.json'), '{"secret": 7}\n');
  writePicture(join(dir, 'photo.jpg'));
  await withApp(async ({ browser }) => {
    await browser.$('.welcome-hero-title').waitForExist({ timeout: 10000 });
    const outcome = await browser.executeAsync((addresses, done) => {
      const settle = (promise) => promise.then((value) => `loaded ${JSON.stringify(value)}`, () => 'refused');
      const classic = new Promise((resolve) => {
        const script = document.createElement('script');
        script.onload = () => resolve('loaded');
        script.onerror = () => resolve('refused');
        script.src = addresses.classic;
        document.head.appendChild(script);
      });
      const picture = new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve(`loaded ${image.naturalWidth}x${image.naturalHeight}`);
        image.onerror = () => resolve('refused');
        image.src = addresses.photo;
      });
      Promise.all([
        settle(import(addresses.module).then((m) => m.default)),
        settle(import(addresses.disguised).then((m) => m.default)),
        settle(import(addresses.json, { with: { type: 'json' } }).then((m) => m.default)),
        settle(fetch(addresses.json).then((r) => r.text())),
        classic,
        picture,
      ]).then(([module, disguised, jsonModule, fetched, classicScript, photo]) => done({
        module, disguised, jsonModule, fetched, classicScript, photo, ran: window.__ranFromDisk ?? null,
      }));
    }, {
      module: assetAddress(join(dir, 'module.js')),
      classic: assetAddress(join(dir, 'classic.js')),
      disguised: assetAddress(join(dir, 'disguised.jpg')),
      json: assetAddress(join(dir, 'secrets.json')),
      photo: assetAddress(join(dir, 'photo.jpg')),
    });
    assert.deepEqual(outcome, {
      module: 'refused', disguised: 'refused', jsonModule: 'refused', fetched: 'refused', classicScript: 'refused',
      photo: 'loaded 320x240', ran: null,
    });

    // The grid shows the folder's pictures through the scheme as before.
    await openFolderInTree(browser, dir);
    await browser.waitUntil(() => browser.execute(() => {
      const images = Array.from(document.querySelectorAll('.image-card img.asset-thumb'));
      return images.length === 2 && images.every((image) => image.complete);
    }), { timeout: 20000, timeoutMsg: 'the cards did not load' });
    const shown = await browser.execute(() => Object.fromEntries(Array.from(document.querySelectorAll('.image-card'),
      (card) => [card.querySelector('.file-name').textContent, card.querySelector('img.asset-thumb').naturalWidth])));
    assert.equal(shown.photo, 320, 'the picture is shown');
    await sleep(300);
  });
});
