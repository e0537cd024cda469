// The metadata editor, metadata writing and the CSV sheet in the real program, driven by clicks
// and typing as a person would; what reaches the files is read back with ExifTool.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { makeAssetFolder } from './asset-folder.mjs';
import { holdExiftool } from './held-exiftool.mjs';
import { openFolderInTree } from './folder-tree.mjs';
import { invoke, withApp, shootWindow, sleep, waitFor } from './harness.mjs';
import { card, cardNames, toolbarButton, typeOver } from './page.mjs';

const HEADER = 'Filename,Title,Keywords,Category';

// The whole screen, as a person sees it.
function exiftool(...files) {
  return JSON.parse(execFileSync('exiftool', ['-j', '-charset', 'iptc=UTF8', '-Title', '-Description', '-Keywords',
    '-Subject', '-XPTitle', '-ImageDescription', ...files], { encoding: 'utf8' }));
}

const pillTexts = (browser) =>
  browser.execute(() => Array.from(document.querySelectorAll('.tag-cloud')[0].querySelectorAll('.tag-text'), (pill) => pill.textContent));
// The name is cut with an ellipsis by the style sheet, which the driver's visible text does not see.
const shownName = async (browser) => browser.$('.panel-asset-name').getProperty('textContent');

async function openFolder(browser, folder) {
  await openFolderInTree(browser, folder.dir);
  await browser.waitUntil(async () => (await cardNames(browser)).length === folder.groups.length,
    { timeout: 15000, timeoutMsg: 'the grid did not show the folder' });
}

async function addKeyword(browser, text) {
  await browser.$('.add-tag-input').click();
  await browser.keys(text);
  await browser.keys(Key.Enter);
}

async function toastSays(browser, text) {
  const toast = browser.$('.toast-notification');
  await browser.waitUntil(async () => (await toast.isExisting()) && (await toast.getText()) === text,
    { timeout: 20000, timeoutMsg: `no toast "${text}" (last: ${await toast.isExisting() ? await toast.getText() : 'none'})` });
  return toast;
}

// A folder root itself cannot write to: a read-only bind mount over it (for root, permission
// bits do not count), or no write permission for anyone else.
function makeReadOnly(dir) {
  if (process.getuid() !== 0) {
    chmodSync(dir, 0o555);
    return () => chmodSync(dir, 0o755);
  }
  execFileSync('mount', ['--bind', dir, dir]);
  try {
    execFileSync('mount', ['-o', 'remount,bind,ro', dir]);
  } catch (error) {
    execFileSync('umount', [dir]);
    throw error;
  }
  return () => execFileSync('umount', [dir]);
}

test('a click shows the group; its edited title and keywords are written into every file of it and into the sheet', async () => {
  const folder = makeAssetFolder();
  try {
    await withApp(async ({ browser }) => {
      await openFolder(browser, folder);
      // Opening selects the first group, which the editor shows.
      assert.equal(await shownName(browser), 'badge');

      await (await card(browser, 'forest')).click();
      await browser.waitUntil(async () => (await shownName(browser)) === 'forest', { timeout: 5000 });
      assert.deepEqual(await browser.$$('.panel-badges-row span').map((badge) => badge.getText()), ['EPS', 'JPG']);

      const title = browser.$('textarea.title-textarea');
      await typeOver(browser, title, 'Forest at "dawn", misty');
      assert.equal(await title.getValue(), 'Forest at "dawn", misty');
      const titleCounter = browser.$('.input-group:has(> textarea.title-textarea) .tag-count-badge');
      assert.equal(await titleCounter.getText(), '23 / 80 chars');
      await addKeyword(browser, 'pine');
      await addKeyword(browser, '  mist  ');
      await addKeyword(browser, 'pine');
      assert.deepEqual(await pillTexts(browser), ['pine', 'mist']);
      assert.equal(await browser.$('.add-tag-input').getValue(), '');
      await browser.$('.category-dropdown').selectByVisibleText('Landscapes & Nature (Пейзажи)');
      await sleep(300);
      shootWindow('editor-edited.png', 'root');

      await (await toolbarButton(browser, 'Write Metadata')).click();
      await toastSays(browser, 'Metadata successfully embedded into 1 of 1 files!');
      const [eps, jpg] = exiftool(join(folder.dir, 'forest.eps'), join(folder.dir, 'forest.jpg'));
      // The description was left empty, so the title stands in for it.
      for (const file of [eps, jpg]) {
        assert.equal(file.Title, 'Forest at "dawn", misty', file.SourceFile);
        assert.equal(file.XPTitle, 'Forest at "dawn", misty', file.SourceFile);
        assert.equal(file.ImageDescription, 'Forest at "dawn", misty', file.SourceFile);
        assert.deepEqual(file.Keywords, ['pine', 'mist'], file.SourceFile);
      }
      assert.equal(jpg.Description, 'Forest at "dawn", misty');
      // Only the group shown was a target.
      const [other] = exiftool(join(folder.dir, 'Mountain Lake.jpg'));
      assert.equal(other.Title, undefined);

      await (await toolbarButton(browser, 'Export CSV')).click();
      await toastSays(browser, 'CSV exported for Adobe Stock: forest.csv');
      assert.equal(readFileSync(join(folder.dir, 'forest.csv'), 'utf8'), [
        HEADER,
        '"forest.eps","Forest at ""dawn"", misty","pine, mist","11"',
        '"forest.jpg","Forest at ""dawn"", misty","pine, mist","11"',
      ].join('\r\n'));
      await sleep(200);
      shootWindow('editor-written.png', 'root');
    });
  } finally {
    rmSync(folder.dir, { recursive: true, force: true });
  }
});

test('a rename gives every file of the group the new name and opens the folder again; a clash is reported', async () => {
  const folder = makeAssetFolder();
  try {
    await withApp(async ({ browser }) => {
      await openFolder(browser, folder);
      // An edit that is not written is dropped by the reopening.
      await (await card(browser, 'river')).click();
      await typeOver(browser, browser.$('textarea.title-textarea'), 'Unwritten title');

      await (await card(browser, 'Mountain Lake')).click();
      await browser.$('.icon-rename-btn').click();
      const field = browser.$('.name-edit-input');
      assert.equal(await field.getValue(), 'Mountain Lake');
      assert.ok(await field.isFocused());
      await browser.keys([Key.Ctrl, 'a']);
      await browser.keys('Alpine Lake');
      await sleep(200);
      shootWindow('editor-rename.png', 'root');
      await browser.keys(Key.Enter);

      await browser.waitUntil(async () => (await cardNames(browser))[0] === 'Alpine Lake',
        { timeout: 10000, timeoutMsg: 'the folder did not open again with the new name' });
      assert.deepEqual(await cardNames(browser), ['Alpine Lake', 'badge', 'forest', 'river', 'Лиса']);
      assert.deepEqual(readdirSync(folder.dir).filter((name) => name.includes('Lake')).sort(), ['Alpine Lake.eps', 'Alpine Lake.jpg']);
      // The reopened folder selects its first group.
      assert.equal(await shownName(browser), 'Alpine Lake');
      await (await card(browser, 'river')).click();
      assert.equal(await browser.$('textarea.title-textarea').getValue(), '');

      // forest.jpg cannot take the new name, Лиса.jpg is there already, so forest.eps keeps
      // its name too: the group is renamed whole or not at all.
      const before = readdirSync(folder.dir).sort();
      await (await card(browser, 'forest')).click();
      await browser.$('.icon-rename-btn').click();
      await browser.keys([Key.Ctrl, 'a']);
      await browser.keys('Лиса');
      await browser.$('.icon-save-btn').click();
      await toastSays(browser, `Ошибка при переименовании файлов: Failed to rename ${join(folder.dir, 'forest.jpg')}: File exists`);
      assert.ok(await browser.$('.toast-notification.toast-error').isExisting());
      assert.equal(await shownName(browser), 'forest');
      assert.equal(readFileSync(join(folder.dir, 'Лиса.jpg')).length > 0, true);
      assert.deepEqual(readdirSync(folder.dir).sort(), before);
      // Opened again, the other group still holds its one file.
      await openFolder(browser, folder);
      assert.deepEqual(await cardNames(browser), ['Alpine Lake', 'badge', 'forest', 'river', 'Лиса']);
      await sleep(200);
      shootWindow('editor-rename-failed.png', 'root');
    });
  } finally {
    rmSync(folder.dir, { recursive: true, force: true });
  }
});

test('a rename asked while the group is being written is refused at once, and the window answers meanwhile', async (t) => {
  const folder = makeAssetFolder();
  const top = mkdtempSync(join(tmpdir(), 'tovrin-e2e-rename-write-'));
  t.after(() => {
    rmSync(folder.dir, { recursive: true, force: true });
    rmSync(top, { recursive: true, force: true });
  });
  // The real ExifTool, found on the search path, held at its start until the test lets it go.
  const standIn = holdExiftool(top);
  // A window that waits for the write would never answer while it is held; the hold ends after
  // a minute at the latest, and the checks below then see it ended.
  const breaker = setTimeout(standIn.release, 60000);
  t.after(() => clearTimeout(breaker));
  const held = () => !standIn.released();

  await withApp(async ({ browser }) => {
    await openFolder(browser, folder);
    await (await card(browser, 'forest')).click();
    await browser.waitUntil(async () => (await shownName(browser)) === 'forest', { timeout: 5000 });
    await typeOver(browser, browser.$('textarea.title-textarea'), 'Forest in the fog');
    await (await toolbarButton(browser, 'Write Metadata')).click();
    await waitFor(standIn.started, 15000, 'ExifTool to start on forest.eps');

    await browser.$('.icon-rename-btn').click();
    await browser.keys([Key.Ctrl, 'a']);
    await browser.keys('Sunset');
    await browser.keys(Key.Enter);
    await toastSays(browser, `Ошибка при переименовании файлов: Failed to rename ${join(folder.dir, 'forest.eps')}: ` +
      'metadata is being written to this file; try again once writing has finished');
    assert.ok(held(), 'the refusal came only after the write was let go');
    const version = await invoke(browser, 'parse_vector_version', { filePath: join(folder.dir, 'forest.eps') });
    assert.equal(version.ok, true);
    assert.ok(held(), 'a call was answered only after the write was let go');
    await sleep(200);
    shootWindow('editor-rename-while-writing.png', 'root');
    assert.deepEqual(readdirSync(folder.dir).filter((name) => name.startsWith('forest')).sort(), ['forest.eps', 'forest.jpg']);

    standIn.release();
    await toastSays(browser, 'Metadata successfully embedded into 1 of 1 files!');
    for (const file of exiftool(join(folder.dir, 'forest.eps'), join(folder.dir, 'forest.jpg')))
      assert.equal(file.Title, 'Forest in the fog', file.SourceFile);
    // Written, the group takes the new name.
    await browser.$('.icon-rename-btn').click();
    await browser.keys([Key.Ctrl, 'a']);
    await browser.keys('Sunset');
    await browser.keys(Key.Enter);
    await browser.waitUntil(async () => (await cardNames(browser)).includes('Sunset'),
      { timeout: 10000, timeoutMsg: 'the folder did not open again with the new name' });
    assert.deepEqual(readdirSync(folder.dir).filter((name) => /^(forest|Sunset)\./.test(name)).sort(), ['Sunset.eps', 'Sunset.jpg']);
  }, { env: standIn.env });
});

test('a folder that takes no file: the sheet is saved into the download folder, never over an earlier one', async (t) => {
  const folder = makeAssetFolder();
  const home = mkdtempSync(join(tmpdir(), 'tovrin-e2e-home-'));
  const downloads = join(home, 'Завантаження');
  mkdirSync(join(home, 'config'));
  writeFileSync(join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  let restore;
  try {
    try {
      restore = makeReadOnly(folder.dir);
    } catch (error) {
      t.skip(`cannot make a read-only folder here: ${error.message}`);
      return;
    }
    const expected = [HEADER, '"forest.eps","Forest","pine",""', '"forest.jpg","Forest","pine",""'].join('\r\n');
    await withApp(async (app) => {
      const { browser } = app;
      await openFolder(browser, folder);
      await (await card(browser, 'forest')).click();
      await typeOver(browser, browser.$('textarea.title-textarea'), 'Forest');
      await addKeyword(browser, 'pine');

      await (await toolbarButton(browser, 'Export CSV')).click();
      await toastSays(browser, 'CSV file created: forest.csv');
      await waitFor(() => existsSync(join(downloads, 'forest.csv')), 10000, 'the sheet in the download folder');
      assert.equal(readFileSync(join(downloads, 'forest.csv'), 'utf8'), expected);
      assert.equal(existsSync(join(folder.dir, 'forest.csv')), false);
      await sleep(200);
      shootWindow('editor-csv-downloaded.png', 'root');

      await browser.$('.add-tag-input').click();
      await (await toolbarButton(browser, 'Export CSV')).click();
      await waitFor(() => existsSync(join(downloads, 'forest (1).csv')), 10000, 'the second sheet under a new name');
      assert.equal(readFileSync(join(downloads, 'forest.csv'), 'utf8'), expected);
      assert.equal(readFileSync(join(downloads, 'forest (1).csv'), 'utf8'), expected);
      assert.doesNotMatch(app.stderr(), /Failed to save the download/);
    }, { env: { XDG_CONFIG_HOME: join(home, 'config') } });

    // A download folder that cannot be made is reported on standard error.
    rmSync(downloads, { recursive: true, force: true });
    writeFileSync(downloads, 'not a folder');
    await withApp(async (app) => {
      const { browser } = app;
      await openFolder(browser, folder);
      await (await card(browser, 'forest')).click();
      await typeOver(browser, browser.$('textarea.title-textarea'), 'Forest');
      await (await toolbarButton(browser, 'Export CSV')).click();
      await toastSays(browser, 'CSV file created: forest.csv');
      await waitFor(() => /Failed to save the download/.test(app.stderr()), 10000, 'the failure on standard error');
      assert.match(app.stderr(), new RegExp(`Failed to save the download forest\\.csv in ${downloads}: Not a directory`));
      assert.equal(readFileSync(downloads, 'utf8'), 'not a folder');
    }, { env: { XDG_CONFIG_HOME: join(home, 'config') } });
  } finally {
    if (restore) restore();
    rmSync(folder.dir, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  }
});
