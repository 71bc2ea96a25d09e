// Completes a veltrow command line as bash does at the press of Tab: real bash with
// bash-completion's library loads veltrow's completion by the command's name, as it loads it
// from /usr/share/bash-completion/completions, and the function that registers fills COMPREPLY.
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { repoRoot } from './app.mjs';

const run = promisify(execFile);

export const bashCompletionLibrary = '/usr/share/bash-completion/bash_completion';
export const completionScript = join(repoRoot, 'native', 'packaging', 'veltrow.bash-completion');

// Loads the completion for the line's command, calls its function with the words in
// COMP_WORDS and the cursor at the end of the line, and prints the replies, each ended by NUL.
const driver = `
. "$1" || exit 3
shift
__load_completion veltrow || { echo "no completion for veltrow was found" >&2; exit 3; }
registered=$(complete -p veltrow) || exit 3
[[ $registered =~ -F\\ ([^ ]+) ]] || { echo "the completion for veltrow is no function: $registered" >&2; exit 3; }
COMP_LINE=$1
COMP_POINT=\${#COMP_LINE}
shift
COMP_WORDS=("$@")
COMP_CWORD=$((\${#COMP_WORDS[@]} - 1))
COMPREPLY=()
"\${BASH_REMATCH[1]}" "\${COMP_WORDS[0]}" "\${COMP_WORDS[COMP_CWORD]}" "\${COMP_WORDS[COMP_CWORD - 1]}"
((\${#COMPREPLY[@]} == 0)) || printf '%s\\0' "\${COMPREPLY[@]}"
`;

// The words of `line` as bash hands them to a completion function: split at blanks outside
// quotes, each keeping its quotes and backslashes. The last word is the one being completed,
// empty when the line ends in a blank.
function commandWords(line) {
  const words = [];
  let word = '';
  let quote = null;
  for (let i = 0; i < line.length; i++) {
    const char = line[i];
    if (quote === "'") {
      word += char;
      if (char === "'") quote = null;
    } else if (char === '\\') {
      word += char + (line[i + 1] ?? '');
      i++;
    } else if (quote === '"') {
      word += char;
      if (char === '"') quote = null;
    } else if (char === ' ' || char === '\t') {
      if (word !== '') words.push(word);
      word = '';
    } else {
      word += char;
      if (char === "'" || char === '"') quote = char;
    }
  }
  words.push(word);
  return words;
}

// The replies for `line`, and what bash printed on standard error meanwhile. bash-completion
// looks in `userDir`/completions first, where the script is to be installed under the command's
// name.
export async function complete(line, { userDir, cwd, env }) {
  const { stdout, stderr } = await run(
    'bash',
    [
      '--norc',
      '--noprofile',
      '-c',
      driver,
      'bash',
      bashCompletionLibrary,
      line,
      ...commandWords(line),
    ],
    { cwd, env: { ...env, BASH_COMPLETION_USER_DIR: userDir } },
  );
  const replies = stdout === '' ? [] : stdout.slice(0, -1).split('\0');
  return { replies, stderr };
}
