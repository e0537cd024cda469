// The folder tree and the asset grid in the real program, driven by clicks as a person would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { Key } from 'webdriverio';
import { makeAssetFolder, writePicture } from './asset-folder.mjs';
import { openFolderInTree } from './folder-tree.mjs';
import { startApp, withApp, newProfile, shootWindow, sleep } from './harness.mjs';
import { card } from './page.mjs';

// What the grid shows, card by card, read from the page.
function gridState(browser) {
  return browser.execute(() => Array.from(document.querySelectorAll('.image-card'), (card) => {
    const image = card.querySelector('img.asset-thumb');
    return {
      name: card.querySelector('.file-name').textContent,
      selected: card.classList.contains('selected'),
      badges: Array.from(card.querySelectorAll('.format-badge'), (badge) => badge.textContent),
      vectorBadges: Array.from(card.querySelectorAll('.format-badge.format-eps, .format-badge.format-ai'), (badge) => badge.textContent),
      // The address without its query, which names the state the file was listed in.
      image: image && {
        src: decodeURIComponent(image.getAttribute('src').split('?')[0]),
        query: image.getAttribute('src').split('?')[1] ?? null,
        loaded: image.complete && image.naturalWidth > 0,
        lazy: image.loading,
      },
    };
  }));
}

const selectedNames = async (browser) => (await gridState(browser)).filter((card) => card.selected).map((card) => card.name);

// A click with a modifier key held, as one input sequence (key down, press, release, key up).
async function clickWith(browser, element, key) {
  await browser.actions([
    browser.action('key').down(key).pause(0).pause(0).up(key),
    browser.action('pointer').move({ origin: element }).down().up().pause(0),
  ]);
}

async function waitForPreviews(browser, count) {
  await browser.waitUntil(async () => {
    const cards = await gridState(browser);
    return cards.length === count && cards.every((entry) => entry.image?.loaded);
  }, { timeout: 15000, timeoutMsg: 'the previews did not load' });
}

test('a folder opened in the tree shows its groups with their previews; clicks select as a person expects', async () => {
  const folder = makeAssetFolder();
  try {
    await withApp(async ({ browser }) => {
      await browser.$('.welcome-hero-title').waitForExist({ timeout: 10000 });
      const node = await openFolderInTree(browser, folder.dir);
      await browser.$(`${node}/div[contains(@class,'tree-node-row') and contains(@class,'active')]`).waitForExist({ timeout: 5000 });
      await waitForPreviews(browser, folder.groups.length);

      const cards = await gridState(browser);
      assert.deepEqual(cards.map((entry) => entry.name), folder.groups.map((group) => group.baseName));
      assert.deepEqual(cards.map((entry) => entry.badges), folder.groups.map((group) => group.extensions));
      assert.deepEqual(cards.map((entry) => entry.vectorBadges), [[], ['EPS'], ['EPS'], [], []]);
      // The raster file of each group is its preview, served by the asset scheme, loaded lazily.
      assert.deepEqual(cards.map((entry) => entry.image.src),
        folder.groups.map((group) => `asset://localhost/${join(folder.dir, group.files[group.files.length - 1])}`));
      assert.ok(cards.every((entry) => entry.image.lazy === 'lazy'));
      assert.ok(cards.every((entry) => /^v=\d+-\d+$/.test(entry.image.query)), 'an address without the file\'s state');
      // Opening selects the first group; the vector-only file makes no card.
      assert.deepEqual(await selectedNames(browser), ['badge']);
      assert.equal(await browser.$('.tool-btn').getText(), 'Select All (5)');
      assert.equal(await browser.$('.selection-count').getText(), 'Selected: 1');
      await sleep(300);
      shootWindow('grid-opened.png');

      // A plain click selects one; Shift-click adds the range from it.
      await (await card(browser, 'forest')).click();
      assert.deepEqual(await selectedNames(browser), ['forest']);
      await clickWith(browser, await card(browser, 'Лиса'), Key.Shift);
      assert.deepEqual(await selectedNames(browser), ['forest', 'Mountain Lake', 'river', 'Лиса']);
      assert.equal(await browser.$('.selection-count').getText(), 'Selected: 4');

      // Ctrl-click takes one out and anchors there; a Shift-click upwards ranges from it.
      await clickWith(browser, await card(browser, 'river'), Key.Ctrl);
      assert.deepEqual(await selectedNames(browser), ['forest', 'Mountain Lake', 'Лиса']);
      await clickWith(browser, await card(browser, 'badge'), Key.Shift);
      assert.deepEqual(await selectedNames(browser), folder.groups.map((group) => group.baseName));
      assert.equal(await browser.$('.tool-btn').getAttribute('title'), 'Deselect All');

      // The checkbox adds or removes its group alone; the draft button changes no selection.
      await (await card(browser, 'Mountain Lake')).$('.card-select-checkbox').click();
      assert.deepEqual(await selectedNames(browser), ['badge', 'forest', 'river', 'Лиса']);
      await (await card(browser, 'badge')).click();
      await (await card(browser, 'river')).$('.card-select-checkbox').click();
      assert.deepEqual(await selectedNames(browser), ['badge', 'river']);
      await sleep(300);
      shootWindow('grid-selection.png');
      await (await card(browser, 'forest')).$('.card-gen-btn').click();
      assert.deepEqual(await selectedNames(browser), ['badge', 'river']);
      // Without a key, asking for a draft opens the key dialog.
      const overlay = await browser.$('.modal-overlay');
      assert.ok(await overlay.isExisting());
      // A click on the backdrop, away from the dialog box in its middle, closes it.
      const { width, height } = await overlay.getSize();
      await overlay.click({ x: -Math.floor(width / 2) + 8, y: -Math.floor(height / 2) + 8 });
      await browser.waitUntil(async () => !(await browser.$('.modal-overlay').isExisting()), { timeout: 5000 });

      // Select all twice: everything, then nothing.
      await browser.$('.tool-btn').click();
      assert.equal((await selectedNames(browser)).length, 5);
      await browser.$('.tool-btn').click();
      assert.deepEqual(await selectedNames(browser), []);
      assert.equal(await browser.$('.selection-count').isExisting(), false);
    });
  } finally {
    rmSync(folder.dir, { recursive: true, force: true });
  }
});

test('the folder opened last opens again after a restart, with the tree opened down to it', async () => {
  const folder = makeAssetFolder();
  const profile = newProfile();
  try {
    const first = await startApp({ profile });
    try {
      const { browser } = first;
      await openFolderInTree(browser, folder.dir);
      await waitForPreviews(browser, folder.groups.length);
      // The window's own close button ends the program.
      await browser.$('.win-ctrl-btn.close-btn').click().catch(() => {});
      assert.equal(await first.waitForExit(), 0);
    } finally {
      await first.close();
    }

    const second = await startApp({ profile });
    try {
      const { browser } = second;
      await waitForPreviews(browser, folder.groups.length);
      assert.deepEqual((await gridState(browser)).map((entry) => entry.name), folder.groups.map((group) => group.baseName));
      assert.deepEqual(await selectedNames(browser), ['badge']);
      const active = await browser.$('.tree-node-row.active');
      await active.waitForExist({ timeout: 10000 });
      assert.equal(await active.$('.node-label').getProperty('textContent'), basename(folder.dir));
      assert.equal(await browser.execute(() => localStorage.getItem('tovrin_last_folder')), folder.dir);
      await sleep(300);
      shootWindow('grid-reopened.png');
    } finally {
      await second.close();
    }
  } finally {
    rmSync(folder.dir, { recursive: true, force: true });
    rmSync(profile, { recursive: true, force: true });
  }
});

test('a folder and files whose names are not valid UTF-8 open from the tree with their previews', async () => {
  const top = mkdtempSync(join(tmpdir(), 'tovrin-e2e-latin1-'));
  // Names as an old archive in Latin-1 brings them: "Archiv é" holding "café.jpg" and "plain.png".
  const latin1 = (...parts) => Buffer.concat(parts.map((part) => Buffer.from(part)));
  const folder = latin1(`${top}/Archiv `, [0xe9]);
  mkdirSync(folder);
  writePicture(join(top, 'cafe.jpg'));
  renameSync(join(top, 'cafe.jpg'), latin1(folder, '/caf', [0xe9], '.jpg'));
  writePicture(join(top, 'plain.png'), { from: '#065f46', to: '#fde68a' });
  renameSync(join(top, 'plain.png'), latin1(folder, '/plain.png'));
  const lossyFolder = `${top}/Archiv \uFFFD`;
  try {
    await withApp(async ({ browser }) => {
      await browser.$('.welcome-hero-title').waitForExist({ timeout: 10000 });
      await openFolderInTree(browser, lossyFolder);
      await waitForPreviews(browser, 2);
      const cards = await gridState(browser);
      assert.deepEqual(cards.map((entry) => entry.name), ['caf\uFFFD', 'plain']);
      assert.deepEqual(cards.map((entry) => entry.image.src),
        [`asset://localhost/${lossyFolder}/caf\uFFFD.jpg`, `asset://localhost/${lossyFolder}/plain.png`]);
      await sleep(300);
      shootWindow('grid-latin1-names.png');
    });
  } finally {
    rmSync(top, { recursive: true, force: true });
  }
});
