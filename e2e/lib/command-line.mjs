// Runs the executable without a window, as a person does from a terminal.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { appBinary } from './app.mjs';

const run = promisify(execFile);

// Gives the exit status and both outputs of `veltrow ...args` in `home`, as text or, with
// { encoding: 'buffer' }, as bytes.
export async function veltrow(home, args, { encoding = 'utf8' } = {}) {
  try {
    const { stdout, stderr } = await run(appBinary, args, {
      env: home.env(),
      encoding,
      // A large workspace's export is several megabytes.
      maxBuffer: 256 * 1024 * 1024,
    });
    return { status: 0, stdout, stderr };
  } catch (error) {
    if (typeof error.code !== 'number') throw error;
    return { status: error.code, stdout: error.stdout, stderr: error.stderr };
  }
}

// The stored workspace, exported to standard output.
export async function exported(home) {
  const result = await veltrow(home, ['--export', '-']);
  if (result.status !== 0) throw new Error(`the export failed: ${result.stderr}`);
  return JSON.parse(result.stdout);
}

// Polls the store, read by a separate process, until `predicate` holds for it; gives it.
export async function storeSatisfies(home, predicate, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const store = await exported(home);
    if (predicate(store)) return store;
    if (Date.now() > deadline) throw new Error(`the store never matched: ${JSON.stringify(store)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Runs one statement with the sqlite3 shell on `database`; gives what it printed.
export async function sqliteShell(database, sql) {
  const { stdout } = await run('sqlite3', [database, sql]);
  return stdout;
}

// A workspace of one project and one task; `task` replaces fields of the task.
export function oneTaskWorkspace(task = {}) {
  return {
    projects: [
      {
        id: 'p1',
        name: 'Imported',
        description: '',
        color: '#3b82f6',
        createdAt: '2026-01-01T00:00:00.000Z',
      },
    ],
    tasks: [
      {
        id: 't1',
        projectId: 'p1',
        title: 'Brought in from a file',
        note: '',
        dueDate: '',
        priority: 'low',
        completed: false,
        createdAt: '2026-01-01T00:00:00.000Z',
        completedAt: null,
        ...task,
      },
    ],
  };
}

// Writes oneTaskWorkspace(task) to `name` in the home; gives its path.
export async function workspaceFile(home, name, task = {}) {
  const file = join(home.root, name);
  await writeFile(file, JSON.stringify(oneTaskWorkspace(task)));
  return file;
}

// Another program holding the database's write lock until release() is called.
export async function holdWriteLock(database) {
  const holder = spawn('sqlite3', [database], { stdio: ['pipe', 'pipe', 'inherit'] });
  let output = '';
  holder.stdout.on('data', (chunk) => (output += chunk));
  holder.stdin.write("BEGIN IMMEDIATE;\nSELECT 'holding';\n");
  const deadline = Date.now() + 10000;
  while (!output.includes('holding')) {
    if (holder.exitCode !== null || Date.now() > deadline)
      throw new Error(`could not take the lock: ${output}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return {
    async release() {
      if (holder.exitCode !== null) return;
      holder.stdin.end('ROLLBACK;\n');
      await once(holder, 'exit');
    },
  };
}
