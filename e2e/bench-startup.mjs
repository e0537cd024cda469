// Start-up figures of the real program under Xvfb: time from the process start to the page's
// first contentful paint, and the resident memory (PSS) of the whole process tree once the page
// has settled. Median of five runs. Run with DISPLAY set: node bench-startup.mjs
import { readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { startApp, sleep } from './harness.mjs';

const ticks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());
// Boot time in milliseconds, from the uptime clock (btime is whole seconds only).
const bootTimeMs = () => Date.now() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;

function children(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) out.push(Number(entry));
    } catch { /* gone */ }
  }
  return out;
}

function tree(pid) {
  const all = [pid];
  for (const child of children(pid)) all.push(...tree(child));
  return all;
}

function pssKiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch { return 0; }
}

function startEpochMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return bootTimeMs() + (Number(fields[19]) / ticks) * 1000;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const starts = [];
const memories = [];
for (let run = 0; run < 5; run++) {
  const app = await startApp();
  try {
    const { browser } = app;
    await browser.waitUntil(() => browser.execute(() =>
      performance.getEntriesByType('paint').some((e) => e.name === 'first-contentful-paint')), { timeout: 10000 });
    const paintEpoch = await browser.execute(() =>
      performance.timeOrigin + performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint').startTime);
    const pid = app.appPid();
    starts.push(paintEpoch - startEpochMs(pid));
    await sleep(2000);
    const pids = tree(pid);
    memories.push(pids.reduce((sum, p) => sum + pssKiB(p), 0) / 1024);
    console.log(`run ${run + 1}: first paint ${Math.round(starts.at(-1))} ms, PSS ${memories.at(-1).toFixed(1)} MiB over ${pids.length} processes`);
  } finally {
    await app.close();
  }
}
console.log(`median: first paint ${Math.round(median(starts))} ms after process start; PSS ${median(memories).toFixed(1)} MiB`);
