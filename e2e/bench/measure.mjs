// What the app benchmarks measure with: medians, waits, monotonic time differences, the sizes a
// run covers, a process's tree and its memory from /proc, and the app's own main-loop stall watch.
import { readdirSync, readFileSync } from 'node:fs';

// The middle value (the upper one of an even count).
export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Milliseconds between two process.hrtime.bigint() readings (CLOCK_MONOTONIC, in nanoseconds).
export const sinceMs = (start, end) => Number(end - start) / 1e6;

// The task counts of a comma-separated list such as BENCH_SIZES, in its order; anything but a
// positive whole number is left out.
export function sizesFrom(list) {
  return list
    .split(',')
    .map((text) => Number(text.trim()))
    .filter((n) => Number.isInteger(n) && n > 0);
}

// The process `root` and every process below it, from each process's parent in /proc.
export function descendants(root) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(entry), ppid);
    } catch {
      // the process ended meanwhile
    }
  }
  const tree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of parents) {
      if (!tree.has(pid) && tree.has(ppid)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  return [...tree];
}

// The processes of a tree by role, with the PSS of each (MiB) and, for the web process, how its
// PSS splits between anonymous memory (script heap, DOM, style, layers), files (libraries, fonts)
// and shared memory (buffers shared with the window).
export function memoryBreakdown(root) {
  const roles = { ui: 0, web: 0, network: 0, other: 0, webAnon: 0, webFile: 0, webShmem: 0 };
  for (const pid of descendants(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (name) =>
        Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0) / 1024;
      const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const role =
        pid === root
          ? 'ui'
          : comm.startsWith('WebKitWebProces')
            ? 'web'
            : comm.startsWith('WebKitNetworkPr')
              ? 'network'
              : 'other';
      roles[role] += field('Pss');
      if (role === 'web') {
        roles.webAnon += field('Pss_Anon');
        roles.webFile += field('Pss_File');
        roles.webShmem += field('Pss_Shmem');
      }
    } catch {
      // gone, or not ours to read
    }
  }
  roles.total = roles.ui + roles.web + roles.network + roles.other;
  return roles;
}

// Asks the app (started with VELTROW_REPORT_STALLS) for its longest main-loop stall since the
// last ask, and for the most CPU time its main thread used between two ticks of its timer (the
// program's own share of a stall, whatever else runs on the machine); both in milliseconds. The
// answer is looked for in the app's standard error every `pollMs`.
export async function stallSinceLastAsk(app, pid, { pollMs = 20 } = {}) {
  const pattern =
    /veltrow: longest main-loop stall ([\d.]+) ms, most main-thread CPU between ticks ([\d.]+) ms/g;
  const before = (readFileSync(app.stderrFile, 'utf8').match(pattern) ?? []).length;
  process.kill(pid, 'SIGUSR2');
  const deadline = Date.now() + 5000;
  for (;;) {
    const lines = [...readFileSync(app.stderrFile, 'utf8').matchAll(pattern)];
    if (lines.length > before) {
      return { stall: Number(lines[before][1]), busy: Number(lines[before][2]) };
    }
    if (Date.now() > deadline) throw new Error('the app did not report its stall');
    await sleep(pollMs);
  }
}
