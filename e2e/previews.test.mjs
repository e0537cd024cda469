// The grid's previews in the real window: a camera-sized photo reaches the page as a card-sized
// image, a transparent picture keeps its transparency, and a small picture is the file itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { linkSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { writePicture } from './asset-folder.mjs';
import { openFolderInTree } from './folder-tree.mjs';
import { withApp, shootWindow, sleep } from './harness.mjs';

// A picture whose left half is fully transparent, made with libvips.
function writeHalfTransparentPng(path, width, height) {
  const scratch = mkdtempSync(join(tmpdir(), 'tovrin-e2e-alpha-'));
  try {
    writePicture(join(scratch, 'colour.png'), { width, height, from: '#b91c1c', to: '#fbbf24' });
    execFileSync('vips', ['xyz', join(scratch, 'xy.v'), String(width), String(height)]);
    execFileSync('vips', ['extract_band', join(scratch, 'xy.v'), join(scratch, 'x.v'), '0']);
    execFileSync('vips', ['relational_const', join(scratch, 'x.v'), join(scratch, 'alpha.v'), 'moreeq', String(width / 2)]);
    execFileSync('vips', ['bandjoin', `${join(scratch, 'colour.png')} ${join(scratch, 'alpha.v')}`, path]);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

// Each card's image as the page has it. (The page's content policy keeps fetch() away from the
// asset scheme, so what the scheme answered is read from the images themselves.)
function previews(browser) {
  return browser.execute(() => Object.fromEntries(Array.from(document.querySelectorAll('.image-card'), (card) => {
    const image = card.querySelector('img.asset-thumb');
    return [card.querySelector('.file-name').textContent, { src: image.src, width: image.naturalWidth, height: image.naturalHeight }];
  })));
}

// Pixels of the image at `src` as the page decodes it, RGBA at each of `points`, read through a
// canvas (the scheme's CORS header lets the page read them).
function pixelsOf(browser, src, points) {
  return browser.executeAsync((src, points, done) => {
    const image = new Image();
    image.crossOrigin = 'anonymous';
    image.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      done(points.map(([x, y]) => Array.from(context.getImageData(x, y, 1, 1).data)));
    };
    image.onerror = () => done('error');
    image.src = src;
  }, src, points);
}

test('a camera photo reaches the card as a card-sized image; a small picture as the file itself', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'tovrin-e2e-previews-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  writePicture(join(dir, 'camera.jpg'), { width: 6000, height: 4000 });
  writeHalfTransparentPng(join(dir, 'logo.png'), 1200, 800);
  execFileSync('convert', ['-size', '320x240', 'pattern:gray50', '-depth', '8', '-type', 'TrueColor', join(dir, 'small.png')]);
  await withApp(async ({ browser }) => {
    await browser.$('.welcome-hero-title').waitForExist({ timeout: 10000 });
    await openFolderInTree(browser, dir);
    await browser.waitUntil(() => browser.execute(() => {
      const images = Array.from(document.querySelectorAll('.image-card img.asset-thumb'));
      return images.length === 3 && images.every((image) => image.complete && image.naturalWidth > 0);
    }), { timeout: 30000, timeoutMsg: 'the previews did not load' });
    const cards = await previews(browser);
    assert.deepEqual(Object.keys(cards).sort(), ['camera', 'logo', 'small']);

    // The photo: its long side 480 px, in the photo's proportions.
    assert.ok(cards.camera.width <= 480 && cards.camera.width >= 470, `width ${cards.camera.width}`);
    assert.equal(cards.camera.height, Math.round((cards.camera.width * 2) / 3));

    // The transparent picture: card-sized, and still transparent where it was.
    assert.ok(cards.logo.width <= 480 && cards.logo.width >= 470, `width ${cards.logo.width}`);
    const y = Math.floor(cards.logo.height / 2);
    const alpha = (await pixelsOf(browser, cards.logo.src, [[2, y], [cards.logo.width - 3, y]])).map((pixel) => pixel[3]);
    assert.deepEqual(alpha, [0, 255]);

    // The small picture, one-pixel black and white squares: the file itself, every pixel as the
    // PNG has it (a re-encoded copy would blur them into greys).
    assert.deepEqual([cards.small.width, cards.small.height], [320, 240]);
    const squares = await pixelsOf(browser, cards.small.src, [[0, 0], [1, 0], [0, 1], [161, 120], [162, 120]]);
    const expected = [[0, 0], [1, 0], [0, 1], [161, 120], [162, 120]].map(([x, px]) =>
      Number(execFileSync('vips', ['getpoint', join(dir, 'small.png'), String(x), String(px)], { encoding: 'utf8' }).trim().split(/\s+/)[0]));
    assert.deepEqual(squares.map((pixel) => pixel[0]), expected);
    assert.deepEqual(new Set(expected), new Set([0, 255]));
    await sleep(300);
    shootWindow('grid-previews.png');
  });
});

// Closing the window while previews are still being made ends the program at once with 0: the
// workers hold nothing the exit waits for, and a preview finished after the window is gone
// touches nothing that went with it.
test('closing the window while camera photos are being previewed ends the program with 0', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'tovrin-e2e-previews-close-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  writePicture(join(dir, 'IMG_0000.jpg'), { width: 6000, height: 4000 });
  for (let index = 1; index < 24; index++) linkSync(join(dir, 'IMG_0000.jpg'), join(dir, `IMG_${String(index).padStart(4, '0')}.jpg`));
  await withApp(async (app) => {
    const { browser } = app;
    await browser.$('.welcome-hero-title').waitForExist({ timeout: 10000 });
    await openFolderInTree(browser, dir);
    await browser.waitUntil(() => browser.execute(() => document.querySelectorAll('.image-card img').length === 24),
      { timeout: 10000, timeoutMsg: 'the cards did not come' });
    const loadedBefore = await browser.execute(() =>
      Array.from(document.querySelectorAll('.image-card img')).filter((image) => image.complete).length);
    browser.execute(() => { window.__TOVRIN_HOST__.invoke('window_close', {}); }).catch(() => {});
    assert.equal(await app.waitForExit(5000), 0);
    assert.ok(loadedBefore < 24, 'every preview was already there: nothing was closed under way');
    assert.doesNotMatch(app.stderr(), /CRITICAL|assert/i);
  });
});
