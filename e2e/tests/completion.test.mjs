// The bash completion the package installs: what Tab offers after each part of a veltrow
// command line, in real bash with bash-completion's library.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bashCompletionLibrary, complete, completionScript } from '../lib/completion.mjs';

const actions = [
  '--help',
  '--version',
  '--export',
  '--import',
  '--add',
  '--new',
  '--list',
  '--complete',
  '--reopen',
  '--projects',
];

// What the stand-in for veltrow prints for --projects, one name a line.
const projects = ['Home', 'Work stuff', 'Café', 'Q3: plan', "It's", 'Cost $5'];

// Writes an executable shell script.
async function writeScript(path, body) {
  await writeFile(path, `#!/bin/sh\n${body}`);
  await chmod(path, 0o755);
}

describe('the bash completion', () => {
  let root;
  let home;
  let files;
  let environment;

  before(async () => {
    if (!existsSync(bashCompletionLibrary)) {
      throw new Error(
        `${bashCompletionLibrary} is missing: the Debian package bash-completion is not installed`,
      );
    }
    root = await mkdtemp(join(tmpdir(), 'veltrow-completion-'));
    await mkdir(join(root, 'completions'));
    await symlink(completionScript, join(root, 'completions', 'veltrow'));

    // Stand-ins for veltrow: one on PATH that lists the projects, one that fails as veltrow does
    // before it has a store (while printing a name, which must not be offered), and one in the
    // home folder with projects of its own. Any other arguments than --projects make them fail,
    // so nothing is offered unless the completion asks the right question.
    const listing = `[ "$#" -eq 1 ] && [ "$1" = --projects ] || exit 2\n`;
    await mkdir(join(root, 'bin'));
    await writeScript(
      join(root, 'bin', 'veltrow'),
      `${listing}printf '%s\\n' ${projects.map((name) => `'${name.replace(/'/g, `'\\''`)}'`).join(' ')}\n`,
    );
    await mkdir(join(root, 'failing-bin'));
    await writeScript(
      join(root, 'failing-bin', 'veltrow'),
      `${listing}echo Home\necho 'veltrow: there is no workspace yet' >&2\nexit 1\n`,
    );
    home = join(root, 'home');
    await mkdir(join(home, 'tools'), { recursive: true });
    await writeScript(join(home, 'tools', 'veltrow'), `${listing}echo Garden\n`);

    files = join(root, 'files');
    await mkdir(join(files, 'sub'), { recursive: true });
    for (const name of [
      'a.ics',
      'B.ICS',
      'Mixed.Ics',
      'my notes.ics',
      'notes.txt',
      'archive.ics.txt',
      'ics',
      'sub/inner.ics',
      'sub/inner.json',
    ]) {
      await writeFile(join(files, name), '');
    }

    environment = {
      HOME: home,
      PATH: `${join(root, 'bin')}:/usr/bin:/bin`,
      LC_ALL: 'C.UTF-8',
    };
  });

  after(async () => {
    if (root) await rm(root, { recursive: true, force: true });
  });

  // Completes `line` in `cwd` (the home folder unless given) and checks the replies, in any
  // order since bash sorts them for the list it shows, and that nothing was printed to the
  // terminal meanwhile.
  async function assertOffers(line, expected, { cwd = home, env = {} } = {}) {
    const { replies, stderr } = await complete(line, {
      userDir: root,
      cwd,
      env: { ...environment, ...env },
    });
    assert.equal(stderr, '');
    assert.deepEqual([...replies].sort(), [...expected].sort());
  }

  function offered(expected) {
    return expected.length === 0 ? 'nothing' : expected.join(' ');
  }

  describe('actions and the options that go with them', () => {
    const cases = [
      ['veltrow ', actions],
      ['veltrow --', actions],
      ['veltrow --p', ['--projects']],
      ['veltrow --re', ['--reopen']],
      ['veltrow -h', ['-h']],
      ['veltrow --automation ', actions],
      ['veltrow --au', []],
      ['veltrow --help ', []],
      ['veltrow --version ', []],
      ['veltrow --projects ', []],
      ['veltrow --import export.json ', []],
      ['veltrow --add work.ics ', []],
      ['veltrow --complete task-1765900000000-k3j9x2 ', []],
      ['veltrow --export - ', ['--format']],
      ['veltrow --export out.ics --format ics ', []],
      ["veltrow --new 'Buy milk' ", ['--project', '--due', '--priority', '--note']],
      ['veltrow --new Call --priority high --', ['--project', '--due', '--note']],
      ['veltrow --new Call --due today --project Home --priority low --note x ', []],
      // A title that looks like an option is the title.
      ['veltrow --new --list ', ['--project', '--due', '--priority', '--note']],
      ['veltrow --list ', ['--project', '--open', '--done', '--due', '--search', '--format']],
      ['veltrow --list --', ['--project', '--open', '--done', '--due', '--search', '--format']],
      ['veltrow --list --open ', ['--project', '--due', '--search', '--format']],
      ['veltrow --list --done --due today ', ['--project', '--search', '--format']],
      ['veltrow --list --d', ['--done', '--due']],
      ['veltrow --list --open --d', ['--due']],
      ['veltrow --list --project Home --search milk --format json --due overdue --done ', []],
      // Options before the action still count.
      ['veltrow --format json --list ', ['--project', '--open', '--done', '--due', '--search']],
      // The word under the cursor is not yet given.
      ['veltrow --list --open', ['--open']],
    ];
    for (const [line, expected] of cases) {
      test(`${JSON.stringify(line)} offers ${offered(expected)}`, async () => {
        await assertOffers(line, expected);
      });
    }
  });

  describe('the values of options', () => {
    const cases = [
      ['veltrow --new Call --priority ', ['low', 'medium', 'high']],
      ['veltrow --new Call --priority m', ['medium']],
      ['veltrow --export - --format ', ['ics', 'json']],
      ['veltrow --format ', ['ics', 'json', 'text']],
      ['veltrow --list --format ', ['text', 'json']],
      ['veltrow --list --format j', ['json']],
      ['veltrow --new Call --due ', ['today', 'tomorrow']],
      ['veltrow --new Call --due to', ['today', 'tomorrow']],
      ['veltrow --list --due ', ['today', 'overdue']],
      ['veltrow --list --due o', ['overdue']],
      // Free text and task ids.
      ['veltrow --new ', []],
      ['veltrow --new Call --note ', []],
      ['veltrow --list --search ', []],
      ['veltrow --complete ', []],
      ['veltrow --reopen task-', []],
    ];
    for (const [line, expected] of cases) {
      test(`${JSON.stringify(line)} offers ${offered(expected)}`, async () => {
        await assertOffers(line, expected);
      });
    }
  });

  describe('project names', () => {
    // Each name is one reply, quoted as the word being completed is quoted: with backslashes,
    // or inside the quote the word opens (readline closes it after a sole match).
    const everyName = ['Home', 'Work\\ stuff', 'Café', 'Q3\\:\\ plan', "It\\'s", 'Cost\\ \\$5'];
    const cases = [
      ['veltrow --list --project ', everyName],
      ['veltrow --new Call --project ', everyName],
      ['veltrow --list --project W', ['Work\\ stuff']],
      ['veltrow --list --project Work\\ s', ['Work\\ stuff']],
      ['veltrow --list --project Work\\ x', []],
      ['veltrow --list --project "Work s', ['Work stuff']],
      ["veltrow --list --project 'Work s", ['Work stuff']],
      ['veltrow --list --project Q', ['Q3\\:\\ plan']],
      ['veltrow --list --project "Q3: ', ['Q3: plan']],
      ['veltrow --list --project Ca', ['Café']],
      ["veltrow --list --project 'It", ["It'\\''s"]],
      ['veltrow --list --project "C', ['Café', 'Cost \\$5']],
      ['veltrow --list --project Cost\\ \\$', ['Cost\\ \\$5']],
      ['veltrow --list --project home', []],
    ];
    for (const [line, expected] of cases) {
      test(`${JSON.stringify(line)} offers ${offered(expected)}`, async () => {
        await assertOffers(line, expected);
      });
    }

    test('come from the veltrow the command line runs, by path or with ~', async () => {
      await assertOffers('./tools/veltrow --list --project ', ['Garden']);
      await assertOffers('~/tools/veltrow --new Call --project ', ['Garden']);
    });

    test("come from the veltrow on PATH when the line's command is not a program", async () => {
      // An alias, say, given veltrow's completion.
      await assertOffers('vt --list --project ', everyName);
    });

    test('are not offered, and nothing is printed, when veltrow fails', async () => {
      await assertOffers('veltrow --list --project ', [], {
        env: { PATH: `${join(root, 'failing-bin')}:/usr/bin:/bin` },
      });
    });

    test('are not offered when there is no veltrow to ask', async () => {
      await assertOffers('veltrow --list --project ', [], { env: { PATH: '/usr/bin:/bin' } });
    });
  });

  describe('file names', () => {
    const cases = [
      // iCalendar files in any case, and folders to look in.
      ['veltrow --add ', ['a.ics', 'B.ICS', 'Mixed.Ics', 'my notes.ics', 'sub']],
      ['veltrow --add M', ['Mixed.Ics']],
      ['veltrow --add sub/', ['sub/inner.ics']],
      ['veltrow --add n', []],
      // Exports and imports take any file.
      [
        'veltrow --export ',
        [
          'a.ics',
          'B.ICS',
          'Mixed.Ics',
          'my notes.ics',
          'notes.txt',
          'archive.ics.txt',
          'ics',
          'sub',
        ],
      ],
      ['veltrow --import n', ['notes.txt']],
      ['veltrow --import sub/', ['sub/inner.ics', 'sub/inner.json']],
    ];
    for (const [line, expected] of cases) {
      test(`${JSON.stringify(line)} offers ${offered(expected)}`, async () => {
        await assertOffers(line, expected, { cwd: files });
      });
    }
  });
});
