import type { AppData, Project, Task } from './types';

// The three-way merge of a workspace changed on the page with what the store holds, by the same
// rules as the native side's merge of a save (native/core/include/veltrow/store/merge.h); the
// fixtures in contract/merge-cases.json hold both to them.

/** A record of either kind: compared whole, merged field by field. */
interface RecordKind<R extends { id: string }> {
  same(a: R, b: R): boolean;
  mergeFields(base: R, stored: R, saved: R): R;
}

// A task without a completion time may hold null or no member at all: both mean none.
function sameCompletion(a: Task, b: Task): boolean {
  return a.completed === b.completed && (a.completedAt ?? null) === (b.completedAt ?? null);
}

const projectKind: RecordKind<Project> = {
  same: (a, b) =>
    a === b ||
    (a.id === b.id &&
      a.name === b.name &&
      a.description === b.description &&
      a.color === b.color &&
      a.createdAt === b.createdAt),
  mergeFields: (base, stored, saved) => ({
    id: saved.id,
    name: saved.name === base.name ? stored.name : saved.name,
    description: saved.description === base.description ? stored.description : saved.description,
    color: saved.color === base.color ? stored.color : saved.color,
    createdAt: saved.createdAt === base.createdAt ? stored.createdAt : saved.createdAt,
  }),
};

const taskKind: RecordKind<Task> = {
  same: (a, b) =>
    a === b ||
    (a.id === b.id &&
      a.projectId === b.projectId &&
      a.title === b.title &&
      a.note === b.note &&
      a.dueDate === b.dueDate &&
      a.priority === b.priority &&
      a.createdAt === b.createdAt &&
      sameCompletion(a, b)),
  mergeFields: (base, stored, saved) => {
    // Completion is one field: completed and completedAt always change together.
    const completion = sameCompletion(saved, base) ? stored : saved;
    const merged: Task = {
      id: saved.id,
      projectId: saved.projectId === base.projectId ? stored.projectId : saved.projectId,
      title: saved.title === base.title ? stored.title : saved.title,
      note: saved.note === base.note ? stored.note : saved.note,
      dueDate: saved.dueDate === base.dueDate ? stored.dueDate : saved.dueDate,
      priority: saved.priority === base.priority ? stored.priority : saved.priority,
      completed: completion.completed,
      createdAt: saved.createdAt === base.createdAt ? stored.createdAt : saved.createdAt,
    };
    if ('completedAt' in completion) merged.completedAt = completion.completedAt;
    return merged;
  },
};

/** Where one id stands on each side. */
interface Sides<R> {
  base?: R;
  stored?: R;
  saved?: R;
  /** Among the merged records, from the saved side. */
  kept: boolean;
}

function sidesOf<R extends { id: string }>(table: Map<string, Sides<R>>, id: string): Sides<R> {
  let sides = table.get(id);
  if (sides === undefined) {
    sides = { kept: false };
    table.set(id, sides);
  }
  return sides;
}

/**
 * One kind of record merged: the kept records in the saved side's order, and those only the
 * stored side has, each after the record that precedes it in the stored side's order and is
 * kept, or first.
 */
function mergeRecords<R extends { id: string }>(
  kind: RecordKind<R>,
  baseList: readonly R[],
  storedList: readonly R[],
  savedList: readonly R[],
): R[] {
  const table = new Map<string, Sides<R>>();
  for (const record of baseList) sidesOf(table, record.id).base = record;
  const storedOrder: Sides<R>[] = [];
  for (const record of storedList) {
    const sides = sidesOf(table, record.id);
    sides.stored = record;
    storedOrder.push(sides);
  }
  const savedOrder: Sides<R>[] = [];
  for (const record of savedList) {
    const sides = sidesOf(table, record.id);
    sides.saved = record;
    savedOrder.push(sides);
  }

  const merged: R[] = [];
  for (const sides of savedOrder) {
    const { base, stored } = sides;
    const saved = sides.saved!;
    if (stored !== undefined) {
      if (base === undefined || kind.same(stored, base)) {
        merged.push(saved); // added on both sides, or unchanged by the store
      } else if (kind.same(saved, base)) {
        merged.push(stored); // changed by the store only
      } else {
        merged.push(kind.mergeFields(base, stored, saved));
      }
    } else if (base === undefined || !kind.same(saved, base)) {
      merged.push(saved); // added by the save, or deleted by the store but changed by the save
    } else {
      continue; // deleted by the store, unchanged by the save
    }
    sides.kept = true;
  }

  // Records only the store has: added by it, or deleted by the save but changed by the store.
  const after = new Map<string, R[]>();
  const first: R[] = [];
  let anchor: string | undefined;
  for (const sides of storedOrder) {
    const stored = sides.stored!;
    if (sides.kept) {
      anchor = stored.id;
      continue;
    }
    if (sides.saved !== undefined) continue; // one of the save's records, decided above
    if (sides.base !== undefined && kind.same(stored, sides.base)) continue; // deleted by the save
    if (anchor === undefined) first.push(stored);
    else {
      const followers = after.get(anchor);
      if (followers === undefined) after.set(anchor, [stored]);
      else followers.push(stored);
    }
  }
  return placeFollowers(merged, first, after);
}

/** `records` in order, with `first` before them and each list of `after` behind its record. */
function placeFollowers<R extends { id: string }>(
  records: R[],
  first: R[],
  after: Map<string, R[]>,
): R[] {
  if (first.length === 0 && after.size === 0) return records;
  const ordered = first.slice();
  for (const record of records) {
    ordered.push(record);
    const followers = after.get(record.id);
    if (followers !== undefined) for (const follower of followers) ordered.push(follower);
  }
  return ordered;
}

/**
 * Merges `saved` (the workspace changed here since `base`) with `stored` (what the store holds,
 * changed elsewhere since `base`). Records are matched by id, kind by kind, and merged field by
 * field:
 *   - a field changed on one side only takes that side's value; changed on both, the saved one;
 *   - a record added on either side is kept;
 *   - a record deleted on one side and unchanged on the other is deleted; deleted on one side and
 *     changed on the other, it is kept with the change, so that no edit is dropped in silence;
 *   - a project the merge would delete while a kept task still names it is kept;
 *   - the order is the saved side's, with each record only the stored side has placed after the
 *     record that precedes it in the stored side's order.
 * A task's completion (completed and completedAt) is one field. Unchanged records keep their
 * objects; none of the three workspaces is changed.
 */
export function mergeWorkspaces(base: AppData, stored: AppData, saved: AppData): AppData {
  const tasks = mergeRecords(taskKind, base.tasks, stored.tasks, saved.tasks);
  const projects = mergeRecords(projectKind, base.projects, stored.projects, saved.projects);

  // A project the merge deleted while a kept task still names it comes back: the saved side's
  // version of it, else the stored, else the base's, after the merged project that precedes it
  // on that side, or first.
  const present = new Set<string>();
  for (const project of projects) present.add(project.id);
  const missing = new Set<string>();
  for (const task of tasks) if (!present.has(task.projectId)) missing.add(task.projectId);
  if (missing.size === 0) return { projects, tasks };
  const after = new Map<string, Project[]>();
  const first: Project[] = [];
  for (const side of [saved.projects, stored.projects, base.projects]) {
    let previous: string | undefined; // the last merged project before it on this side
    for (const project of side) {
      if (missing.delete(project.id)) {
        if (previous === undefined) first.push(project);
        else {
          const followers = after.get(previous);
          if (followers === undefined) after.set(previous, [project]);
          else followers.push(project);
        }
      } else if (present.has(project.id)) {
        previous = project.id;
      }
    }
  }
  return { projects: placeFollowers(projects, first, after), tasks };
}
