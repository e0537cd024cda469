// Which groups Write Metadata touches when nothing is selected, in the real program: groups
// whose texts all came from their files keep their bytes; edited ones are written. What reaches
// the files is read back with ExifTool.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Key } from 'webdriverio';
import { writeEps, writePicture } from './asset-folder.mjs';
import { openFolderInTree } from './folder-tree.mjs';
import { withApp, shootWindow, sleep } from './harness.mjs';
import { card, cardNames, toolbarButton, typeOver } from './page.mjs';

function exiftool(...files) {
  return JSON.parse(execFileSync('exiftool', ['-j', '-charset', 'iptc=UTF8', '-XMP-dc:Title', '-XMP-dc:Description',
    '-XMP-dc:Subject', '-IPTC:Keywords', '-IPTC:ObjectName', '-IPTC:Headline', '-XPTitle', '-ImageDescription', ...files],
  { encoding: 'utf8' }));
}

// coast: an EPS with an XMP title, description and keywords, and a JPEG whose EXIF and IPTC
// hold more than the program reads (a description beside the XPTitle, an object name beside
// the headline). field: a plain JPEG with nothing in it.
function makeFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'tovrin-e2e-write-'));
  // A creator that is not Illustrator: ExifTool refuses to write XMP into files Illustrator made.
  writeEps(join(dir, 'coast.eps'), 'Coast', { creator: 'a vector editor' });
  execFileSync('exiftool', ['-q', '-overwrite_original', '-XMP-dc:Title=Coast from its file',
    '-XMP-dc:Description=Vector coast', '-XMP-dc:Subject=sea', '-XMP-dc:Subject=rock', join(dir, 'coast.eps')]);
  writePicture(join(dir, 'coast.jpg'), { width: 160, height: 120 });
  execFileSync('exiftool', ['-q', '-overwrite_original', '-XPTitle=Coast from its file',
    '-EXIF:ImageDescription=Waves on a rocky shore', '-IPTC:ObjectName=coast-0042', '-IPTC:Headline=Coast headline',
    '-IPTC:Keywords=sea', '-IPTC:Keywords=rock', join(dir, 'coast.jpg')]);
  writePicture(join(dir, 'field.jpg'), { width: 160, height: 120, from: '#365314', to: '#fde047' });
  return dir;
}

const digests = (dir, names) =>
  Object.fromEntries(names.map((name) => [name, createHash('sha256').update(readFileSync(join(dir, name))).digest('hex')]));

const selectedCount = (browser) => browser.execute(() => document.querySelectorAll('.image-card.selected').length);

// Clicks Write Metadata once the toast of an earlier action has gone, and waits for its own.
async function writeAndRead(browser) {
  const toast = browser.$('.toast-notification');
  await browser.waitUntil(async () => !(await toast.isExisting()), { timeout: 15000, timeoutMsg: 'an earlier toast stayed' });
  await (await toolbarButton(browser, 'Write Metadata')).click();
  await toast.waitForExist({ timeout: 20000, timeoutMsg: 'Write Metadata showed no toast' });
  return toast.getText();
}

// Empties the selection with the checkbox of the one selected card.
async function selectNothing(browser, selected) {
  await (await card(browser, selected)).$('.card-select-checkbox').click();
  await browser.waitUntil(async () => (await selectedCount(browser)) === 0, { timeout: 5000, timeoutMsg: 'a card stayed selected' });
}

test('with nothing selected, only the edited group is written; groups whose texts came from their files keep their bytes', async () => {
  const dir = makeFolder();
  const coastFiles = ['coast.eps', 'coast.jpg'];
  const coastBefore = digests(dir, coastFiles);
  try {
    // The fixture holds what the program does not read, which a write of the group would lose.
    const [eps, jpg] = exiftool(join(dir, 'coast.eps'), join(dir, 'coast.jpg'));
    assert.deepEqual(eps.Subject, ['sea', 'rock']);
    assert.equal(jpg.ImageDescription, 'Waves on a rocky shore');
    assert.equal(jpg.ObjectName, 'coast-0042');

    await withApp(async ({ browser }) => {
      await openFolderInTree(browser, dir);
      await browser.waitUntil(async () => (await cardNames(browser)).join() === 'coast,field',
        { timeout: 15000, timeoutMsg: 'the grid did not show the folder' });
      // The editor shows what coast's files hold.
      assert.equal(await browser.$('textarea.title-textarea').getValue(), 'Coast from its file');

      await (await card(browser, 'field')).click();
      await typeOver(browser, browser.$('textarea.title-textarea'), 'Wheat field at dusk');
      await browser.$('.add-tag-input').click();
      await browser.keys('wheat');
      await browser.keys(Key.Enter);
      await selectNothing(browser, 'field');

      assert.equal(await writeAndRead(browser), 'Metadata successfully embedded into 1 of 1 files!');
      await sleep(200);
      shootWindow('write-targets-nothing-selected.png', 'root');
      assert.deepEqual(digests(dir, coastFiles), coastBefore);
      const [field] = exiftool(join(dir, 'field.jpg'));
      assert.equal(field.Title, 'Wheat field at dusk');
      assert.equal(field.XPTitle, 'Wheat field at dusk');
      assert.equal(field.ImageDescription, 'Wheat field at dusk');
      assert.deepEqual([field.Keywords].flat(), ['wheat']);

      // coast's title typed over and back to the file's text is no change: field alone again.
      await (await card(browser, 'coast')).click();
      await typeOver(browser, browser.$('textarea.title-textarea'), 'Coast from its file');
      await selectNothing(browser, 'coast');
      assert.equal(await writeAndRead(browser), 'Metadata successfully embedded into 1 of 1 files!');
      assert.deepEqual(digests(dir, coastFiles), coastBefore);

      // A rename opens the folder again from the files: nothing is left to write.
      await (await card(browser, 'field')).click();
      await browser.$('.icon-rename-btn').click();
      await browser.keys([Key.Ctrl, 'a']);
      await browser.keys('meadow');
      await browser.keys(Key.Enter);
      await browser.waitUntil(async () => (await cardNames(browser)).join() === 'coast,meadow',
        { timeout: 10000, timeoutMsg: 'the folder did not open again after the rename' });
      const allBefore = digests(dir, readdirSync(dir));
      await selectNothing(browser, 'coast');
      assert.equal(await writeAndRead(browser), 'Select at least one file with generated metadata!');
      assert.ok(await browser.$('.toast-notification.toast-error').isExisting());
      assert.deepEqual(digests(dir, readdirSync(dir)), allBefore);

      // A group the user selects is written as it stands, texts from its files and all.
      await (await card(browser, 'coast')).click();
      assert.equal(await writeAndRead(browser), 'Metadata successfully embedded into 1 of 1 files!');
      assert.notDeepEqual(digests(dir, coastFiles), coastBefore);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
