// The grid's previews in the real window: a camera-sized photo reaches the page as a card-sized
// image, a transparent picture keeps its transparency, and a small picture is the file itself;
// the biggest photos get their previews and thumbnails while the window goes on answering, wide
// 16-bit panoramas stay within the decoders' memory budget, and data after a small picture never
// reach the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { closeSync, ftruncateSync, linkSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { createDeflate, crc32 } from 'node:zlib';
import { writePicture } from './asset-folder.mjs';
import { openFolderInTree } from './folder-tree.mjs';
import { withApp, shootWindow, sleep } from './harness.mjs';

// The budget the decodes of previews and thumbnails share in the program (768 MiB).
const DECODE_MEMORY_BUDGET_KIB = 768 * 1024;

// A progressive JPEG at 4:4:4, as Lightroom and Photoshop export big camera photos: every DCT
// coefficient of the photo is held while it decodes. Black, so it is made fast.
function writeProgressivePhoto(path, width, height) {
  return promisify(execFile)('vips', ['black', `${path}[interlace,subsample-mode=off,Q=80]`, String(width), String(height), '--bands', '3']);
}

// A black 16-bit RGBA PNG, not interlaced, written row by row (2 MB on disk for 16384 x 16383).
async function writeWidePng16(path, width, height) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
    return Buffer.concat([head, data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([16, 6, 0, 0, 0], 8);  // 16 bits, RGBA, deflate, no filter set, not interlaced
  const deflate = createDeflate({ level: 1 });
  const compressed = [];
  deflate.on('data', (data) => compressed.push(data));
  const done = new Promise((resolve) => deflate.on('end', resolve));
  const row = Buffer.alloc(1 + width * 8);
  for (let y = 0; y < height; y++) {
    if (!deflate.write(row)) await new Promise((resolve) => deflate.once('drain', resolve));
  }
  deflate.end();
  await done;
  writeFileSync(path, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', Buffer.concat(compressed)), chunk('IEND', Buffer.alloc(0))]));
}

const statusKiB = (pid, field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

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

// Photos of 45 and 60 megapixels in progressive 4:4:4 JPEG: each card shows the card-sized preview
// from the asset scheme (no thumbnail fallback), the biggest can be drafted (its 200 x 200
// thumbnail is made), and while a thumbnail is being made the window answers: a call sent after
// the thumbnail's is answered before it.
test('the biggest camera photos get their previews and thumbnails while the window answers', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'tovrin-e2e-big-photos-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  await Promise.all([writeProgressivePhoto(join(dir, 'DSC_0001.jpg'), 8256, 5504),
    writeProgressivePhoto(join(dir, 'DSC_0100.jpg'), 9504, 6336)]);
  linkSync(join(dir, 'DSC_0001.jpg'), join(dir, 'DSC_0002.jpg'));
  await withApp(async ({ browser }) => {
    await browser.setTimeout({ script: 300000 });
    await browser.$('.welcome-hero-title').waitForExist({ timeout: 10000 });
    await openFolderInTree(browser, dir);
    await browser.waitUntil(() => browser.execute(() => {
      const images = Array.from(document.querySelectorAll('.image-card img.asset-thumb'));
      // A card whose preview failed asks for the thumbnail and shows its data URL instead.
      return images.length === 3 && images.every((image) => image.complete && image.naturalWidth > 0);
    }), { timeout: 120000, interval: 200, timeoutMsg: 'the previews did not load' });
    const cards = await previews(browser);
    for (const name of ['DSC_0001', 'DSC_0002', 'DSC_0100']) {
      assert.match(cards[name].src, /^asset:/, `${name} fell back to ${cards[name].src.slice(0, 30)}`);
      assert.equal(cards[name].width, 480, name);
    }

    const order = await browser.executeAsync((path, done) => {
      const settled = [];
      const host = window.__TOVRIN_HOST__;
      const thumbnail = host.invoke('get_file_thumbnail', { filePath: path }).then(
        (url) => { settled.push('thumbnail'); return url; }, (error) => { settled.push('thumbnail'); return String(error); });
      const ping = host.invoke('ping_while_a_thumbnail_is_made', {}).then(() => {}, () => {}).finally(() => settled.push('ping'));
      Promise.all([thumbnail, ping]).then(([url]) => {
        const image = new Image();
        image.onload = () => done({ settled, url: url.slice(0, 23), width: image.naturalWidth, height: image.naturalHeight });
        image.onerror = () => done({ settled, url: String(url).slice(0, 200) });
        image.src = url;
      });
    }, join(dir, 'DSC_0100.jpg'));
    assert.equal(order.url, 'data:image/jpeg;base64,');
    assert.deepEqual([order.width, order.height], [200, 133]);
    assert.deepEqual(order.settled, ['ping', 'thumbnail']);
  });
});

// Wide 16-bit panoramas (16384 x 16383 RGBA, 2 GiB of pixels each at full size) are previewed
// with the program's native memory growing by less than the decoders' budget.
test('previews of wide 16-bit panoramas stay within the decoders\' memory budget', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'tovrin-e2e-panoramas-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  await writeWidePng16(join(dir, 'pano-1.png'), 16384, 16383);
  for (let index = 2; index <= 4; index++) linkSync(join(dir, 'pano-1.png'), join(dir, `pano-${index}.png`));
  await withApp(async (app) => {
    const { browser } = app;
    await browser.$('.welcome-hero-title').waitForExist({ timeout: 10000 });
    const pid = app.appPid();
    writeFileSync(`/proc/${pid}/clear_refs`, '5');  // the peak resident size starts again from here
    const before = statusKiB(pid, 'VmRSS');
    await openFolderInTree(browser, dir);
    await browser.waitUntil(() => browser.execute(() => {
      const images = Array.from(document.querySelectorAll('.image-card img.asset-thumb'));
      return images.length === 4 && images.every((image) => image.complete && image.naturalWidth > 0);
    }), { timeout: 170000, interval: 500, timeoutMsg: 'the previews did not load' });
    const peak = statusKiB(pid, 'VmHWM');
    const cards = await previews(browser);
    for (const card of Object.values(cards)) assert.equal(card.width, 480);
    t.diagnostic(`native memory grew by ${Math.round((peak - before) / 1024)} MiB`);
    assert.ok(peak - before < DECODE_MEMORY_BUDGET_KIB, `native memory grew by ${Math.round((peak - before) / 1024)} MiB`);
  });
});

// A small picture followed by 2 GiB of other data (a sparse file): the card shows it, made into a
// preview from the picture alone; served as it is, the page would receive the whole file.
test('data after a small picture never reach the page', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'tovrin-e2e-tail-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const path = join(dir, 'tiny.jpg');
  writePicture(path, { width: 64, height: 64 });
  const fd = openSync(path, 'r+');
  ftruncateSync(fd, 2 * 1024 ** 3);
  closeSync(fd);
  await withApp(async ({ browser }) => {
    await browser.$('.welcome-hero-title').waitForExist({ timeout: 10000 });
    await openFolderInTree(browser, dir);
    await browser.waitUntil(() => browser.execute(() => {
      const image = document.querySelector('.image-card img.asset-thumb');
      return Boolean(image && image.complete && image.naturalWidth > 0);
    }), { timeout: 60000, interval: 200, timeoutMsg: 'the picture did not show' });
    const cards = await previews(browser);
    assert.match(cards.tiny.src, /^asset:/);
    assert.deepEqual([cards.tiny.width, cards.tiny.height], [64, 64]);
  });
});
