import type { AppData } from './types';

/**
 * The largest start snapshot the shell keeps, in bytes: the drawn screen and the workspace in its
 * stored JSON form, with the snapshot file's own fields, together. The shell refuses a larger one.
 */
export const startSnapshotLimit = 4 * 1024 * 1024;

/**
 * What the shell counts for the snapshot file's own fields, beside the screen and the workspace.
 * It also counts the name of the page's build, which is left out here: a count that may fall
 * short, never over.
 */
export const startSnapshotFraming = 256;

/**
 * The fewest characters a drawn start screen has: the sidebar, top bar, heading and figures that
 * an empty workspace shows come to more, and a workspace with projects or tasks draws more still.
 */
export const startScreenMarkupFloor = 8 * 1024;

// The member names and punctuation of the stored form around empty texts, written out by
// JSON.stringify so that they follow the records' members. A task is counted as completed ("true"
// is one character shorter than "false") and without a completion time ("null").
const workspaceFrame = JSON.stringify({ projects: [], tasks: [] }).length;
const projectFrame = JSON.stringify({
  id: '',
  name: '',
  description: '',
  color: '',
  createdAt: '',
}).length;
const taskFrame = JSON.stringify({
  id: '',
  projectId: '',
  title: '',
  note: '',
  dueDate: '',
  priority: '',
  completed: true,
  createdAt: '',
  completedAt: null,
}).length;
const nullLength = 'null'.length;
const quotesLength = '""'.length;

/**
 * The least number of bytes `workspace` takes in its stored JSON form, without writing it out. A
 * text counts one byte for each of its UTF-16 units: UTF-8 needs at least that, and an escape more.
 * For a workspace of plain ASCII texts with nothing to escape it is the exact size.
 */
export function workspaceJsonFloor(workspace: AppData): number {
  const { projects, tasks } = workspace;
  // The commas between records.
  let size = workspaceFrame + Math.max(0, projects.length - 1) + Math.max(0, tasks.length - 1);
  for (const p of projects) {
    size +=
      projectFrame +
      p.id.length +
      p.name.length +
      p.description.length +
      p.color.length +
      p.createdAt.length;
  }
  for (const t of tasks) {
    size +=
      taskFrame +
      t.id.length +
      t.projectId.length +
      t.title.length +
      t.note.length +
      t.dueDate.length +
      t.priority.length +
      t.createdAt.length;
    if (!t.completed) size += 1;
    if (typeof t.completedAt === 'string') size += t.completedAt.length + quotesLength - nullLength;
  }
  return size;
}

/**
 * Whether a start snapshot of `workspace` may still be within startSnapshotLimit. False only when
 * it cannot be: when even the least its drawn screen, its workspace and the file's fields can take
 * is over the limit. A workspace that passes is drawn and sent, and the shell makes the exact
 * count; one that does not spares the close the drawing and the sending of a snapshot the shell
 * would refuse.
 */
export function startSnapshotMayFit(workspace: AppData): boolean {
  const floor = startScreenMarkupFloor + workspaceJsonFloor(workspace) + startSnapshotFraming;
  return floor <= startSnapshotLimit;
}
