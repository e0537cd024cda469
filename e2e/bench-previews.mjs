// Figures of the grid's previews for folders of camera-sized photos, in the real program under
// Xvfb. Two kinds of photo: `camera`, 6000 × 4000 JPEGs of about 8 MB each (24 MP camera output),
// and `d850`, 8256 × 5504 progressive JPEGs at 4:4:4 (45 MP, as Lightroom and Photoshop export a
// Nikon D850's photos), whose decoders hold every DCT coefficient of the photo;
//   - the web process's memory (PSS and RSS of every WebKitWebProcess of the program) and the
//     native process's own (its RSS): before the folder opens, their peak and their settled value
//     once the visible previews are drawn, and the same after the whole grid has been scrolled
//     through screen by screen;
//   - the time from the click on the folder's row in the tree to the frame after every preview
//     in view has loaded, and the time to scroll the whole grid through (each screen waited for);
//   - the window thread's longest block while they load: the program's main thread (the GTK
//     loop, which runs the schemes' handlers and the bridge) is sampled every 2 ms from a thread
//     of this script, and the longest stretch it spent without going back to sleep (state R or D
//     in /proc) is taken. Beside it, two figures as the page feels them: the longest round trip
//     of a call the window's thread answers at once (an unknown command name, refused by the
//     dispatcher), made every 20 ms, and the page's own longest stall (a 20 ms timer firing late).
// The photos are made once with libvips under /tmp and kept: a few distinct pictures (coloured
// blobs, finer grain and sensor-like noise, so they compress like photos rather than flat colour),
// copied to as many files as the folder needs; each file is its own URL and is decoded on its own.
// Run with DISPLAY set: node bench-previews.mjs [count[:kind] ...] (default: 40 150, of `camera`;
// e.g. 12:d850 40 200); TOVRIN_BIN picks the program, TOVRIN_BENCH_RUNS the runs per folder
// (default 3, the median is reported).
// On a machine shared with other work the program's processes are given a higher priority
// (TOVRIN_BENCH_NICE, default -10; needs root, set it to 0 to leave them alone).
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { Worker } from 'node:worker_threads';
import { openFolderInTree } from './folder-tree.mjs';
import { startApp, sleep } from './harness.mjs';
import { comm, memoryKiB, processTree } from './process-tree.mjs';

const KINDS = {
  camera: { width: 6000, height: 4000, save: 'Q=90,strip', distinct: 8 },
  d850: { width: 8256, height: 5504, save: 'Q=90,strip,interlace,subsample-mode=off', distinct: 4 },
};
const FOLDERS = process.argv.slice(2).map((arg) => {
  const [count, kind = 'camera'] = arg.split(':');
  if (!(Number(count) > 0) || !KINDS[kind]) throw new Error(`not a folder: ${arg} (count[:${Object.keys(KINDS).join('|')}])`);
  return { count: Number(count), kind };
});
if (!FOLDERS.length) FOLDERS.push({ count: 40, kind: 'camera' }, { count: 150, kind: 'camera' });
const RUNS = Number(process.env.TOVRIN_BENCH_RUNS ?? 3);
const store = '/tmp/tovrin-bench-previews';

// One photo-like JPEG of the kind's size, built from libvips's own operations through its command line.
function vips(args, scratch) {
  return new Promise((resolve, reject) => {
    const child = spawn('vips', args, { cwd: scratch, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`vips ${args.join(' ')}: ${err}`))));
  });
}
async function makePhoto(path, seed, { width, height, save }) {
  const scratch = mkdtempSync('/dev/shm/tovrin-bench-photo-');
  try {
    const s = (n) => String(seed * 10 + n);
    for (const band of [0, 1, 2]) await vips(['gaussnoise', `c${band}.v`, '24', '16', '--sigma', '70', '--mean', '128', '--seed', s(band)], scratch);
    await vips(['bandjoin', 'c0.v c1.v c2.v', 'c.v'], scratch);
    await vips(['resize', 'c.v', 'blobs.v', '250', '--kernel', 'cubic'], scratch);
    await vips(['gaussnoise', 'm.v', String(Math.ceil(width / 8)), String(Math.ceil(height / 8)), '--sigma', '25', '--mean', '0', '--seed', s(5)], scratch);
    await vips(['resize', 'm.v', 'grain.v', '8', '--kernel', 'cubic'], scratch);
    await vips(['gaussnoise', 'noise.v', String(width), String(height), '--sigma', '5', '--mean', '0', '--seed', s(6)], scratch);
    await vips(['add', 'blobs.v', 'grain.v', 'a.v'], scratch);
    await vips(['add', 'a.v', 'noise.v', 'b.v'], scratch);
    await vips(['cast', 'b.v', 'u.v', 'uchar'], scratch);
    await vips(['crop', 'u.v', 'c.jpg.v', '0', '0', String(width), String(height)], scratch);
    await vips(['copy', 'c.jpg.v', `${path}.part.jpg[${save}]`], scratch);
    renameSync(`${path}.part.jpg`, path);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

async function photoFolder(count, kindName) {
  const kind = KINDS[kindName];
  const DISTINCT = kind.distinct;
  const originals = join(store, kindName === 'camera' ? 'originals' : `originals-${kindName}`);
  mkdirSync(originals, { recursive: true });
  const seeds = Array.from({ length: DISTINCT }, (_, i) => i + 1);
  const missing = seeds.filter((seed) => !existsSync(join(originals, `photo-${seed}.jpg`)));
  if (missing.length) console.log(`making ${missing.length} photos of ${kind.width} x ${kind.height} with libvips (once) ...`);
  for (let i = 0; i < missing.length; i += 3)
    await Promise.all(missing.slice(i, i + 3).map((seed) => makePhoto(join(originals, `photo-${seed}.jpg`), seed, kind)));
  const dir = join(store, kindName === 'camera' ? `folder-${count}` : `folder-${count}-${kindName}`);
  mkdirSync(dir, { recursive: true });
  const name = (index) => `IMG_${String(index + 1).padStart(4, '0')}.jpg`;
  const present = new Set(readdirSync(dir));
  for (let index = 0; index < count; index++) {
    if (present.has(name(index))) continue;
    const original = join(originals, `photo-${(index % DISTINCT) + 1}.jpg`);
    try { linkSync(original, join(dir, name(index))); } catch { copyFileSync(original, join(dir, name(index))); }
  }
  return dir;
}

let webPids = [];
let nativePid = 0;
function webProcessMiB() {
  return {
    pss: webPids.reduce((sum, pid) => sum + memoryKiB(pid, 'Pss'), 0) / 1024,
    rss: webPids.reduce((sum, pid) => sum + memoryKiB(pid, 'Rss'), 0) / 1024,
    native: memoryKiB(nativePid, 'Rss') / 1024,
  };
}
// Samples the web and native processes' memory every 100 ms until stopped; answers the peaks.
function memoryPeak() {
  const peak = { pss: 0, rss: 0, native: 0 };
  const timer = setInterval(() => {
    const now = webProcessMiB();
    peak.pss = Math.max(peak.pss, now.pss);
    peak.rss = Math.max(peak.rss, now.rss);
    peak.native = Math.max(peak.native, now.native);
  }, 100);
  return { stop: () => { clearInterval(timer); return peak; }, peak };
}

// Samples the state of the program's main thread every 2 ms on a thread of its own (this
// script's own loop is busy with the driver); answers the longest stretch of samples in which
// the thread was running or waiting for the disk rather than asleep in its loop.
const SAMPLER = `
const { parentPort, workerData } = require('node:worker_threads');
const { readFileSync } = require('node:fs');
const file = '/proc/' + workerData.pid + '/task/' + workerData.pid + '/stat';
const shared = new Int32Array(workerData.stop);
let longest = 0, since = 0, samples = 0;
const now = () => Number(process.hrtime.bigint() / 1000n) / 1000;
while (Atomics.load(shared, 0) === 0) {
  let state = 'S';
  try { const stat = readFileSync(file, 'utf8'); state = stat[stat.lastIndexOf(')') + 2]; } catch { break; }
  const t = now();
  samples += 1;
  if (state === 'R' || state === 'D') { if (!since) since = t; longest = Math.max(longest, t - since); }
  else since = 0;
  Atomics.wait(shared, 0, 0, 2);
}
parentPort.postMessage({ longest, samples });
`;
function windowThreadSampler(pid) {
  const stop = new SharedArrayBuffer(4);
  const worker = new Worker(SAMPLER, { eval: true, workerData: { pid, stop } });
  const result = new Promise((resolve) => worker.once('message', resolve));
  return { stop: async () => { Atomics.store(new Int32Array(stop), 0, 1); const r = await result; await worker.terminate(); return r; } };
}

const NICE = Number(process.env.TOVRIN_BENCH_NICE ?? -10);
function prioritise(appPid) {
  if (!NICE) return;
  for (const pid of processTree(appPid)) {
    try { execFileSync('renice', ['-n', String(NICE), '-p', String(pid)], { stdio: 'ignore' }); } catch { /* not allowed */ }
  }
}

// In the page: the pings to the window's thread and the page's own stall timer, until stopped.
const START_PROBES = () => {
  const probe = { longestCall: 0, longestStall: 0, calls: 0, running: true };
  window.__previewProbe = probe;
  const ping = () => {
    if (!probe.running) return;
    const start = performance.now();
    window.__TOVRIN_HOST__.invoke('bench_ping_unknown_command', {}).then(() => {}, () => {}).finally(() => {
      probe.longestCall = Math.max(probe.longestCall, performance.now() - start);
      probe.calls += 1;
      setTimeout(ping, 20);
    });
  };
  let last = performance.now();
  const stall = () => {
    if (!probe.running) return;
    const now = performance.now();
    probe.longestStall = Math.max(probe.longestStall, now - last - 20);
    last = now;
    setTimeout(stall, 20);
  };
  ping();
  setTimeout(stall, 20);
};
const STOP_PROBES = () => {
  const probe = window.__previewProbe;
  probe.running = false;
  return { longestCall: probe.longestCall, longestStall: probe.longestStall, calls: probe.calls };
};

// In the page: whether every preview inside the grid's scrolling area has loaded; with the
// count of those and their largest natural width.
const VISIBLE_PREVIEWS = () => {
  const area = document.querySelector('.grid-scroll-area');
  if (!area) return null;
  const box = area.getBoundingClientRect();
  const visible = Array.from(document.querySelectorAll('img.asset-thumb')).filter((image) => {
    const r = image.getBoundingClientRect();
    return r.bottom > box.top && r.top < box.bottom && r.height > 0;
  });
  if (!visible.length) return null;
  const loaded = visible.filter((image) => image.complete && image.naturalWidth > 0);
  return { visible: visible.length, loaded: loaded.length, widest: Math.max(0, ...loaded.map((image) => image.naturalWidth)) };
};

// Until every visible preview has loaded (asked every 20 ms with short calls: with the old
// program one screen of camera photos can take longer than the driver waits for one call), then
// the frame after it; answers the page's time of that frame and the visible previews' state.
async function visibleDrawn(browser, timeoutMs = 600000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    // A page that stays busy past the driver's own wait for one call (the old program's, with
    // many photos) is asked again until the deadline.
    let state;
    try {
      state = await browser.execute(VISIBLE_PREVIEWS);
    } catch (error) {
      if (Date.now() > end || !/timed out/i.test(String(error))) throw error;
      continue;
    }
    if (state && state.loaded === state.visible) {
      const at = await browser.executeAsync((done) => requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0)));
      return { at, ...state };
    }
    if (Date.now() > end) throw new Error(`the visible previews did not load: ${JSON.stringify(state)}`);
    await sleep(20);
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mib = (m) => `web PSS ${m.pss.toFixed(0)} MiB / RSS ${m.rss.toFixed(0)} MiB, native RSS ${m.native.toFixed(0)} MiB`;

async function measure(folder, count) {
  const app = await startApp();
  try {
    const { browser } = app;
    await browser.setTimeout({ script: 300000 });
    await browser.$('.welcome-hero-title').waitForExist({ timeout: 10000 });
    prioritise(app.appPid());
    webPids = processTree(app.appPid()).filter((pid) => comm(pid).startsWith('WebKitWebProces'));
    nativePid = app.appPid();
    await sleep(1000);
    const before = webProcessMiB();
    const sampler = memoryPeak();
    const blocks = windowThreadSampler(app.appPid());
    await openFolderInTree(browser, folder, {
      beforeRowClick: () => browser.execute((start) => {
        window.__previewClick = { at: 0 };
        document.addEventListener('click', () => { window.__previewClick.at = performance.now(); }, { capture: true, once: true });
        new Function(`return (${start})()`)();
      }, START_PROBES.toString()),
    });
    await browser.waitUntil(() => browser.execute((n) => document.querySelectorAll('.image-card').length === n, count),
      { timeout: 30000, interval: 20 });
    const drawn = await visibleDrawn(browser);
    const clickedAt = await browser.execute(() => window.__previewClick.at);
    const opened = { ms: drawn.at - clickedAt, visible: drawn.visible, widest: drawn.widest };
    await sleep(2000);
    const openProbe = { ...(await browser.execute(STOP_PROBES)), block: (await blocks.stop()).longest };
    const openPeak = sampler.stop();
    const openSettled = webProcessMiB();

    // Through the whole grid, a screen at a time, each screen's previews waited for.
    const scrollSampler = memoryPeak();
    const scrollBlocks = windowThreadSampler(app.appPid());
    await browser.execute((start) => new Function(`return (${start})()`)(), START_PROBES.toString());
    const scrollStart = Date.now();
    for (;;) {
      const more = await browser.execute(() => {
        const area = document.querySelector('.grid-scroll-area');
        const before = area.scrollTop;
        area.scrollTop = before + area.clientHeight;
        return area.scrollTop > before;
      });
      if (!more) break;
      await visibleDrawn(browser);
    }
    const scrollMs = Date.now() - scrollStart;
    // Settled: the native side has had time to go idle.
    await sleep(5000);
    const scrollProbe = { ...(await browser.execute(STOP_PROBES)), block: (await scrollBlocks.stop()).longest };
    const scrollPeak = scrollSampler.stop();
    const scrollSettled = webProcessMiB();
    return { load: loadavg()[0], before, opened, openProbe, openPeak, openSettled, scrollMs, scrollProbe, scrollPeak, scrollSettled };
  } finally {
    await app.close();
  }
}

console.log(`program: ${process.env.TOVRIN_BIN ?? 'build/tovrin'}`);
for (const { count, kind } of FOLDERS) {
  const folder = await photoFolder(count, kind);
  const runs = [];
  for (let run = 0; run < RUNS; run++) {
    const r = await measure(folder, count);
    runs.push(r);
    console.log(`${count} photos (${kind}), run ${run + 1}: before ${mib(r.before)}; `
      + `visible previews (${r.opened.visible}, widest ${r.opened.widest} px) drawn ${r.opened.ms.toFixed(0)} ms after the click; `
      + `peak ${mib(r.openPeak)}, settled ${mib(r.openSettled)}; window thread's longest block ${r.openProbe.block.toFixed(0)} ms, `
      + `longest host round trip ${r.openProbe.longestCall.toFixed(0)} ms `
      + `(page stall ${r.openProbe.longestStall.toFixed(0)} ms, ${r.openProbe.calls} calls) | `
      + `scrolled through in ${r.scrollMs} ms: peak ${mib(r.scrollPeak)}, settled ${mib(r.scrollSettled)}; `
      + `window thread's longest block ${r.scrollProbe.block.toFixed(0)} ms, longest round trip ${r.scrollProbe.longestCall.toFixed(0)} ms `
      + `(page stall ${r.scrollProbe.longestStall.toFixed(0)} ms); load average ${r.load.toFixed(1)}`);
  }
  const m = (pick) => median(runs.map(pick));
  console.log(`${count} photos (${kind}), median of ${runs.length}: visible previews drawn ${m((r) => r.opened.ms).toFixed(0)} ms; `
    + `web process PSS ${m((r) => r.before.pss).toFixed(0)} -> peak ${m((r) => r.openPeak.pss).toFixed(0)} -> settled ${m((r) => r.openSettled.pss).toFixed(0)} MiB `
    + `(RSS peak ${m((r) => r.openPeak.rss).toFixed(0)}); native RSS ${m((r) => r.before.native).toFixed(0)} -> peak ${m((r) => r.openPeak.native).toFixed(0)} MiB; `
    + `window thread's longest block ${m((r) => r.openProbe.block).toFixed(0)} ms, longest host round trip ${m((r) => r.openProbe.longestCall).toFixed(0)} ms, `
    + `page stall ${m((r) => r.openProbe.longestStall).toFixed(0)} ms; scrolled through: ${m((r) => r.scrollMs).toFixed(0)} ms, `
    + `PSS peak ${m((r) => r.scrollPeak.pss).toFixed(0)} -> settled ${m((r) => r.scrollSettled.pss).toFixed(0)} MiB `
    + `(RSS peak ${m((r) => r.scrollPeak.rss).toFixed(0)}), native RSS peak ${m((r) => r.scrollPeak.native).toFixed(0)} -> settled ${m((r) => r.scrollSettled.native).toFixed(0)} MiB, `
    + `window thread's longest block ${m((r) => r.scrollProbe.block).toFixed(0)} ms, longest round trip ${m((r) => r.scrollProbe.longestCall).toFixed(0)} ms, `
    + `page stall ${m((r) => r.scrollProbe.longestStall).toFixed(0)} ms`);
}
