// Processes as /proc shows them: whether one still runs, and the program's tree for the benches'
// memory figures.
import { readFileSync, readdirSync } from 'node:fs';

// `pid` and every process below it.
export function processTree(pid) {
  const all = [pid];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) all.push(...processTree(Number(entry)));
    } catch { /* gone */ }
  }
  return all;
}

// Alive and not a zombie waiting to be reaped.
export function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch { return false; }
}

export const comm = (pid) => { try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; } };

// One field of smaps_rollup ('Pss', 'Rss', ...) in KiB; 0 for a process that is gone.
export const memoryKiB = (pid, field) => {
  try { return Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]); } catch { return 0; }
};
