// The command line's task commands against a store of 1,000 and 10,000 tasks: the wall clock of
// each, from the spawn to the process's exit, beside `--version` (the process start, which opens
// no store) and `--export -` (which reads the whole store and writes it out). Each size gets its
// own private data folder, filled with the benchmarks' workspace through `--import`. The commands
// run in rounds, one run of each a round, and the order turns by one every round, so that no
// command always runs after the same other one (on a cache it warmed). Standard output goes to a
// pipe that is read and dropped. Then the peak memory (max RSS, from /usr/bin/time) of `--new`
// and `--export -` at the largest size.
//
// BENCH_SIZES=10000 runs a subset; BENCH_RUNS sets the runs of each command per size (9).
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import { availableParallelism, loadavg } from 'node:os';
import { join } from 'node:path';
import { PrivateHome, appBinary } from '../lib/app.mjs';
import { median, sinceMs, sizesFrom } from './measure.mjs';
import { makeWorkspace } from './workspace.mjs';

const sizes = sizesFrom(process.env.BENCH_SIZES ?? '1000,10000');
const runs = Number(process.env.BENCH_RUNS ?? 9);
const timeBinary = '/usr/bin/time';
// The project quick captures go to, and the text the filtered list looks for (in two thirds of
// the notes).
const project = 'Project number 3';
const searched = 'details';

// Runs the app with `args` in `home`; gives the milliseconds from the spawn to the exit and what
// it wrote. Anything but exit status 0 ends the benchmark.
function run(home, args, { binary = appBinary, prefix = [] } = {}) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(binary, [...prefix, ...args], {
      env: home.env(),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const out = [];
    const err = [];
    let ms = null;
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    child.on('error', reject);
    child.on('exit', () => {
      ms = sinceMs(started, process.hrtime.bigint());
    });
    child.on('close', (code, signal) => {
      const stdout = Buffer.concat(out).toString('utf8');
      const stderr = Buffer.concat(err).toString('utf8');
      if (code !== 0) {
        reject(
          new Error(
            `veltrow ${args.join(' ')} ended with ${signal ?? `status ${code}`}:\n${stderr}`,
          ),
        );
      } else {
        resolve({ ms, stdout, stderr });
      }
    });
  });
}

// The id a quick capture printed, after checking its line.
function addedId(stdout, title) {
  const line = stdout.trim();
  const found = /^veltrow: added "(.*)" to (.+) \((task-[^)\s]+)\)$/.exec(line);
  if (!found || found[1] !== title || found[2] !== project) {
    throw new Error(`unexpected output of --new: ${JSON.stringify(stdout)}`);
  }
  return found[3];
}

function expectLine(stdout, pattern, what) {
  if (!pattern.test(stdout.trim())) {
    throw new Error(`unexpected output of ${what}: ${JSON.stringify(stdout)}`);
  }
}

// A fresh store of `count` tasks in `home`, through --import.
async function fillStore(home, count) {
  const file = join(home.root, 'workspace.json');
  await writeFile(file, JSON.stringify(makeWorkspace(count)));
  const { stdout } = await run(home, ['--import', file]);
  expectLine(
    stdout,
    new RegExp(`^veltrow: imported 24 projects and ${count} tasks from `),
    '--import',
  );
  if (!existsSync(home.database)) throw new Error(`no store at ${home.database} after --import`);
}

// The timed commands of one size: each entry runs its command once and gives its times by name
// (the completion pair gives two).
function commands(home, count, state) {
  const once = (name, args, check) => async () => {
    const result = await run(home, args);
    check?.(result.stdout);
    return { [name]: result.ms };
  };
  return [
    once('--version', ['--version'], (out) => expectLine(out, /^Veltrow \S+$/, '--version')),
    once('--export -', ['--export', '-'], (out) => {
      if (!out.startsWith('{"projects":[')) throw new Error('--export - wrote no workspace');
    }),
    async () => {
      state.added += 1;
      const title = `Bench task ${state.added}`;
      const result = await run(home, ['--new', title, '--project', project]);
      addedId(result.stdout, title);
      return { '--new': result.ms };
    },
    once('--list', ['--list'], (out) => {
      const rows = out.split('\n').filter((line) => line !== '').length;
      if (rows < count) throw new Error(`--list printed ${rows} rows for ${count} tasks`);
    }),
    once('--list --format json', ['--list', '--format', 'json'], (out) => {
      if (!out.startsWith('{"projects":[')) throw new Error('--list --format json wrote no JSON');
    }),
    once(
      `--list --open --due today --search ${searched}`,
      ['--list', '--open', '--due', 'today', '--search', searched],
      (out) => {
        state.filteredRows = out.split('\n').filter((line) => line !== '').length;
      },
    ),
    async () => {
      const done = await run(home, ['--complete', state.id]);
      expectLine(done.stdout, /^veltrow: completed "/, '--complete');
      const open = await run(home, ['--reopen', state.id]);
      expectLine(open.stdout, /^veltrow: reopened "/, '--reopen');
      return { '--complete ID': done.ms, '--reopen ID': open.ms };
    },
  ];
}

const number = (value) => value.toLocaleString('en-US');
const ms = (value) => value.toFixed(1).padStart(8);

async function sizeFigures(count, { memory }) {
  const home = await PrivateHome.create();
  try {
    await fillStore(home, count);
    // One capture before the rounds gives the task the completion pair works on.
    const state = { added: 0, id: null, filteredRows: 0 };
    state.added += 1;
    const first = `Bench task ${state.added}`;
    state.id = addedId((await run(home, ['--new', first, '--project', project])).stdout, first);

    const steps = commands(home, count, state);
    const times = {};
    for (let round = 0; round < runs; round += 1) {
      for (let i = 0; i < steps.length; i += 1) {
        const figures = await steps[(round + i) % steps.length]();
        for (const [name, value] of Object.entries(figures)) (times[name] ??= []).push(value);
      }
    }
    const medians = Object.fromEntries(
      Object.entries(times).map(([name, values]) => [name, median(values)]),
    );
    const start = medians['--version'];
    const reference = medians['--export -'];

    console.log('');
    console.log(`${number(count)} tasks (filtered list: ${state.filteredRows} rows)`);
    const width = Math.max(...Object.keys(medians).map((name) => name.length)) + 2;
    console.log(
      `  ${'command'.padEnd(width)}${'median'.padStart(11)}${'/ export'.padStart(10)}${'above start'.padStart(15)}`,
    );
    for (const [name, value] of Object.entries(medians)) {
      console.log(
        `  ${name.padEnd(width)}${ms(value)} ms${(value / reference).toFixed(2).padStart(9)}x` +
          `${ms(value - start)} ms`.padStart(15),
      );
    }
    const capture = medians['--new'];
    const summary =
      `--new at ${number(count)} tasks: ${capture.toFixed(1)} ms = process start ` +
      `${start.toFixed(1)} ms + ${(capture - start).toFixed(1)} ms of store work; ` +
      `export ${reference.toFixed(1)} ms`;

    let peaks = null;
    if (memory) {
      peaks = {};
      const file = join(home.root, 'peak-rss.txt');
      const peakOf = async (args) => {
        const values = [];
        for (let i = 0; i < 3; i += 1) {
          await run(home, args, {
            binary: timeBinary,
            prefix: ['-f', '%M', '-o', file, appBinary],
          });
          values.push(Number(readFileSync(file, 'utf8').trim().split('\n').at(-1)));
        }
        return median(values);
      };
      peaks['--version'] = await peakOf(['--version']);
      state.added += 1;
      peaks['--new'] = await peakOf(['--new', `Bench task ${state.added}`, '--project', project]);
      peaks['--export -'] = await peakOf(['--export', '-']);
    }
    return { summary, peaks };
  } finally {
    await home.remove();
  }
}

if (!existsSync(appBinary)) throw new Error(`no app at ${appBinary} (VELTROW_BINARY sets it)`);
if (!existsSync(timeBinary)) {
  throw new Error(`${timeBinary} is missing; it comes with Debian's time package`);
}
console.log(
  `load average at start: ${loadavg()
    .map((load) => load.toFixed(2))
    .join(', ')}`,
);
console.log(
  `Wall clock from the spawn to the exit of each command (${appBinary}), standard output read ` +
    `from a pipe and dropped; medians of ${runs} runs, interleaved, the order turned every ` +
    `round; ${availableParallelism()} cores. "/ export": the median over --export -'s; ` +
    `"above start": the median less --version's (the process start, no store opened).`,
);
const summaries = [];
let peaks = null;
for (const [index, count] of sizes.entries()) {
  const figures = await sizeFigures(count, { memory: index === sizes.length - 1 });
  summaries.push(figures.summary);
  peaks = figures.peaks ?? peaks;
}
console.log('');
for (const line of summaries) console.log(line);
if (peaks) {
  const largest = number(sizes.at(-1));
  console.log('');
  console.log(`Peak memory (max RSS, median of 3 runs under ${timeBinary}) at ${largest} tasks:`);
  for (const [name, kib] of Object.entries(peaks)) {
    console.log(`  ${name.padEnd(12)}${(kib / 1024).toFixed(1).padStart(8)} MiB`);
  }
}
