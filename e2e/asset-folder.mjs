// Builds folders of asset files for the end-to-end tests: real pictures made with ImageMagick
// and libvips, and small vector files written by hand as the formats describe them.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// A gradient picture, so that each preview can be told apart on a screenshot.
export function writePicture(path, { width = 320, height = 240, from = '#1e3a8a', to = '#f59e0b' } = {}) {
  if (/\.webp$/i.test(path)) {
    const png = `${path}.tmp.png`;
    execFileSync('convert', ['-size', `${width}x${height}`, `gradient:${from}-${to}`, '-depth', '8', png]);
    execFileSync('vips', ['copy', png, path]);
    execFileSync('rm', ['-f', png]);
    return;
  }
  execFileSync('convert', ['-size', `${width}x${height}`, `gradient:${from}-${to}`, '-depth', '8', path]);
}

// An EPS file: the DSC header a vector editor writes, a filled box, nothing else.
export function writeEps(path, title = 'Untitled', { creator = 'Adobe Illustrator(R) 24.0' } = {}) {
  writeFileSync(path, [
    '%!PS-Adobe-3.0 EPSF-3.0',
    `%%Creator: ${creator}`,
    `%%Title: ${title}`,
    '%%BoundingBox: 0 0 100 100',
    '%%EndComments',
    '0.2 0.4 0.8 setrgbcolor 10 10 80 80 rectfill',
    'showpage',
    '%%EOF',
    '',
  ].join('\n'));
}

// An AI file of the PDF-based kind: the header and the creator comment the catalogue reads.
export function writeAi(path) {
  writeFileSync(path, [
    '%PDF-1.5',
    '%%Creator: Adobe Illustrator(R) 27.0',
    '%%BoundingBox: 0 0 100 100',
    '%%EOF',
    '',
  ].join('\n'));
}

// The mixed folder: JPEG+EPS pairs, a PNG, an AI file alone (no group: nothing to show), a
// Cyrillic name and a WebP. `groups` is what the grid shows, in its order (file names sorted
// without regard to case, Cyrillic after Latin).
export function makeAssetFolder({ parent = tmpdir() } = {}) {
  const dir = mkdtempSync(join(parent, 'tovrin-e2e-folder-'));
  writePicture(join(dir, 'badge.png'), { from: '#065f46', to: '#a7f3d0' });
  writeEps(join(dir, 'forest.eps'), 'Forest');
  writePicture(join(dir, 'forest.jpg'), { from: '#14532d', to: '#84cc16' });
  writeEps(join(dir, 'Mountain Lake.eps'), 'Mountain Lake');
  writePicture(join(dir, 'Mountain Lake.jpg'), { from: '#0c4a6e', to: '#e0f2fe' });
  writeAi(join(dir, 'outline.ai'));
  writePicture(join(dir, 'river.webp'), { from: '#312e81', to: '#22d3ee' });
  writePicture(join(dir, 'Лиса.jpg'), { from: '#7c2d12', to: '#fdba74' });
  const groups = [
    { id: 'badge', baseName: 'badge', extensions: ['PNG'], files: ['badge.png'] },
    { id: 'forest', baseName: 'forest', extensions: ['EPS', 'JPG'], files: ['forest.eps', 'forest.jpg'] },
    { id: 'mountain lake', baseName: 'Mountain Lake', extensions: ['EPS', 'JPG'], files: ['Mountain Lake.eps', 'Mountain Lake.jpg'] },
    { id: 'river', baseName: 'river', extensions: ['WEBP'], files: ['river.webp'] },
    { id: 'лиса', baseName: 'Лиса', extensions: ['JPG'], files: ['Лиса.jpg'] },
  ];
  return { dir, groups, files: readdirSync(dir) };
}

// A folder of `count` asset groups, each one small JPEG, named so they sort in number order.
// Kept between runs under `dir` (made once; an existing complete folder is used as it is).
export function makeManyAssetsFolder(dir, count) {
  mkdirSync(dir, { recursive: true });
  const name = (index) => `asset-${String(index).padStart(5, '0')}.jpg`;
  const present = new Set(readdirSync(dir));
  if (present.size === count && present.has(name(count - 1))) return dir;
  const seed = join(dir, '.seed.jpg');
  writePicture(seed, { width: 160, height: 120 });
  for (let index = 0; index < count; index++) {
    if (!present.has(name(index))) copyFileSync(seed, join(dir, name(index)));
  }
  execFileSync('rm', ['-f', seed]);
  return dir;
}
