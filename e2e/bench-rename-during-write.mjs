// Benchmark (not part of the test command): how long the window stops answering when a rename
// of a group is asked while Write Metadata works on the group's files. A group of a large EPS
// file and a JPEG is written with the real ExifTool (or, with "slow", with ExifTool held 8 s at
// its start, as on a busy disk); once ExifTool runs on the EPS file the bench asks for the
// rename and then for the drive list, and times both answers. Run under a display with the
// built program:
//   TOVRIN_BIN=build/tovrin node e2e/bench-rename-during-write.mjs [real|slow] [eps-megabytes]
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, openSync, writeSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { writePicture } from './asset-folder.mjs';
import { invoke, waitFor, withApp } from './harness.mjs';
import { running } from './process-tree.mjs';

const kind = process.argv[2] ?? 'real';
const megabytes = Number(process.argv[3] ?? 120);

const top = mkdtempSync(join(tmpdir(), 'tovrin-bench-rename-'));
const folder = join(top, 'assets');
const bin = join(top, 'bin');
mkdirSync(folder);
mkdirSync(bin);

// An EPS file padded with comment lines to the size asked for.
function writeLargeEps(path, bytes) {
  const out = openSync(path, 'w');
  writeSync(out, ['%!PS-Adobe-3.0 EPSF-3.0', '%%Creator: Adobe Illustrator(R) 24.0', '%%Title: Big',
    '%%BoundingBox: 0 0 100 100', '%%EndComments', ''].join('\n'));
  const line = `%${'x'.repeat(1022)}\n`;
  const block = line.repeat(1024);
  for (let written = 0; written < bytes; written += block.length) writeSync(out, block);
  writeSync(out, '0.2 0.4 0.8 setrgbcolor 10 10 80 80 rectfill\nshowpage\n%%EOF\n');
  closeSync(out);
}

const eps = join(folder, 'big.eps');
const jpg = join(folder, 'big.jpg');
writeLargeEps(eps, megabytes * 1024 * 1024);
writePicture(jpg);
writeFileSync(join(bin, 'exiftool'), [
  '#!/bin/sh',
  '[ "$1" = -ver ] && exec /usr/bin/exiftool -ver',
  kind === 'slow' ? 'sleep 8' : ':',
  'exec /usr/bin/exiftool "$@"',
  '',
].join('\n'));
chmodSync(join(bin, 'exiftool'), 0o755);

// Whether an ExifTool process works on the EPS file now.
const exiftoolOnEps = () => readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).some((pid) => {
  try {
    const line = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    return line.includes('exiftool') && line.includes(eps) && running(pid);
  } catch { return false; }
});

try {
  await withApp(async ({ browser }) => {
    await browser.execute((files) => {
      window.__TOVRIN_HOST__.invoke('write_asset_metadata', {
        filePaths: files, titleEn: 'Big', descEn: 'A big vector file', keywordsEn: ['big'],
      }).then(() => { window.__written = 'written'; }, (error) => { window.__written = String(error); });
    }, [eps, jpg]);
    await waitFor(exiftoolOnEps, 60000, 'ExifTool to work on the EPS file');
    const asked = performance.now();
    const renamed = await invoke(browser, 'rename_asset_files', { filePaths: [eps, jpg], newBaseName: 'renamed' });
    const renameAnswered = performance.now();
    await invoke(browser, 'get_drives', {});
    const drivesAnswered = performance.now();
    const stillWriting = exiftoolOnEps();
    console.log(`ExifTool: ${kind}; EPS: ${megabytes} MB`);
    console.log(`rename answered after ${(renameAnswered - asked).toFixed(0)} ms: ${JSON.stringify(renamed)}`);
    console.log(`drive list answered ${(drivesAnswered - asked).toFixed(0)} ms after the rename was asked`);
    console.log(`the write was ${stillWriting ? 'still running' : 'done'} by then`);
    await browser.waitUntil(() => browser.execute(() => window.__written !== undefined), { timeout: 120000 });
    console.log(`write: ${await browser.execute(() => window.__written)}; folder: ${readdirSync(folder).sort().join(', ')}`);
  }, { env: { PATH: `${bin}:${process.env.PATH}` } });
} finally {
  rmSync(top, { recursive: true, force: true });
}
