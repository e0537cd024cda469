// The folder listing as the page receives it, on the real program under Xvfb: the time from the
// page's call of get_folder_assets to its answer, the CPU time the program (UI process) and the
// page's web process spend on it, and their peak resident memory during the call (the peak is
// reset before each call). Folders of 10,000 and 50,000 small JPEGs whose IPTC block holds a
// title, a description and keywords, one of them Cyrillic, are generated on the first run under
// TOVRIN_BENCH_LISTING_DIR (default /tmp/tovrin-bench-listing) and reused. Median of five calls.
// Run with DISPLAY set: node bench-listing.mjs [file counts…]
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync, renameSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, invoke } from './harness.mjs';

const base = process.env.TOVRIN_BENCH_LISTING_DIR ?? '/tmp/tovrin-bench-listing';
const counts = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (!counts.length) counts.push(10000, 50000);
const rounds = 5;

// A JPEG as the reader meets it: SOI, APP13 (Photoshop 3.0, 8BIM 0x0404 with IPTC record-2
// datasets), a start of scan, a few bytes of scan data and EOI.
function dataset(number, text) {
  const value = Buffer.from(text, 'utf8');
  return Buffer.concat([Buffer.from([0x1c, 0x02, number, value.length >> 8, value.length & 0xff]), value]);
}
function segment(marker, data) {
  const length = data.length + 2;
  return Buffer.concat([Buffer.from([0xff, marker, length >> 8, length & 0xff]), data]);
}
function jpeg(index) {
  const iptc = Buffer.concat([
    dataset(105, `Red fox in the snow, picture ${index}`),
    dataset(120, `A red fox walks through fresh snow at the edge of a pine forest in the morning light, ${index}`),
    ...['fox', 'snow', 'winter', 'wildlife', 'forest', 'animal', 'red', 'nature', 'лиса', 'cold'].map((k) => dataset(25, k)),
  ]);
  const resource = Buffer.concat([Buffer.from('8BIM'), Buffer.from([0x04, 0x04, 0, 0]),
    Buffer.from([0, 0, iptc.length >> 8, iptc.length & 0xff]), iptc, Buffer.alloc(iptc.length % 2)]);
  const app13 = segment(0xed, Buffer.concat([Buffer.from('Photoshop 3.0\0', 'latin1'), resource]));
  const sos = segment(0xda, Buffer.alloc(10));
  return Buffer.concat([Buffer.from([0xff, 0xd8]), app13, sos, Buffer.from([0x12, 0x34, 0xff, 0xd9])]);
}

function folderOf(count) {
  const folder = join(base, String(count));
  if (existsSync(folder) && readdirSync(folder).length === count) return folder;
  const building = `${folder}.building`;
  rmSync(building, { recursive: true, force: true });
  mkdirSync(building, { recursive: true });
  for (let i = 0; i < count; i++) writeFileSync(join(building, `asset-${String(i).padStart(6, '0')}.jpg`), jpeg(i));
  rmSync(folder, { recursive: true, force: true });
  renameSync(building, folder);
  return folder;
}

const ticks = 100;  // USER_HZ on Linux
function cpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / ticks;
}
function peakKiB(pid) {
  return Number(/^VmHWM:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}
function residentKiB(pid) {
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}
function resetPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
}
function webProcessOf(appPid) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === appPid && stat.includes('(WebKitWebProces')) return Number(entry);
    } catch { /* gone */ }
  }
  throw new Error('no web process');
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mib = (kib) => (kib / 1024).toFixed(1);

for (const count of counts) {
  const folder = folderOf(count);
  const app = await startApp();
  try {
    const { browser } = app;
    const ui = app.appPid();
    const web = webProcessOf(ui);
    // One call first: page cache, allocator arenas and the JIT warm.
    const first = await invoke(browser, 'get_folder_assets', { folderPath: folder });
    if (!first.ok || first.value.length !== count) throw new Error(`listing gave ${JSON.stringify(first).slice(0, 200)}`);
    const answerBytes = Buffer.byteLength(JSON.stringify(first.value));
    const rows = [];
    for (let round = 0; round < rounds; round++) {
      const uiBefore = { cpu: cpuMs(ui), rss: residentKiB(ui) };
      const webBefore = { cpu: cpuMs(web), rss: residentKiB(web) };
      resetPeak(ui);
      resetPeak(web);
      const ms = await browser.executeAsync((folderPath, done) => {
        const start = performance.now();
        window.__TOVRIN_HOST__.invoke('get_folder_assets', { folderPath }).then(
          (records) => done(records.length ? performance.now() - start : -1), () => done(-1));
      }, folder);
      if (ms < 0) throw new Error('a call failed');
      rows.push({
        ms,
        uiCpu: cpuMs(ui) - uiBefore.cpu,
        webCpu: cpuMs(web) - webBefore.cpu,
        uiPeakAbove: peakKiB(ui) - uiBefore.rss,
        webPeakAbove: peakKiB(web) - webBefore.rss,
        uiPeak: peakKiB(ui),
      });
    }
    const m = (key) => median(rows.map((r) => r[key]));
    console.log(`${count} files, answer ${(answerBytes / 1048576).toFixed(1)} MiB of JSON: ` +
      `call ${Math.round(m('ms'))} ms; CPU program ${Math.round(m('uiCpu'))} ms, web process ${Math.round(m('webCpu'))} ms; ` +
      `peak above resident before the call: program ${mib(m('uiPeakAbove'))} MiB, web process ${mib(m('webPeakAbove'))} MiB ` +
      `(program peak ${mib(m('uiPeak'))} MiB)`);
  } finally {
    await app.close();
  }
}
