import { useVirtualizer } from '@tanstack/react-virtual';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import type { Project, Task } from '../logic/types';
import { TaskRow, type ListSession } from './task-row';

/** Lists longer than this render only the rows in view; a screenful is well below it. */
export const windowingThreshold = 40;
const estimatedRowHeight = 72;
const overscanRows = 6;

export interface TaskListProps {
  tasks: Task[];
  projects: Project[];
  showProjectChips: boolean;
  today: string;
  poppedTaskId: string | null;
  /** Changes whenever another view, filter or search is shown. */
  displayKey: string;
  scrollElement: HTMLElement | null;
  toggleTask(task: Task): void;
  openTaskDialog(task: Task): void;
}

function useListSession(displayKey: string): RefObject<ListSession> {
  const session = useRef<ListSession>({ key: displayKey, settled: false });
  if (session.current.key !== displayKey) {
    session.current = { key: displayKey, settled: false };
  }
  useEffect(() => {
    session.current.settled = true;
  });
  return session;
}

export function TaskList(props: TaskListProps) {
  const session = useListSession(props.displayKey);
  const projectById = useMemo(
    () => new Map(props.projects.map((project) => [project.id, project])),
    [props.projects],
  );
  const rowProps = (task: Task) => ({
    task,
    project: props.showProjectChips ? projectById.get(task.projectId) : undefined,
    today: props.today,
    popped: props.poppedTaskId === task.id,
    session,
    toggleTask: props.toggleTask,
    openTaskDialog: props.openTaskDialog,
  });
  if (props.tasks.length <= windowingThreshold) {
    return (
      <div className="tasks">
        {props.tasks.map((task) => (
          <TaskRow key={task.id} {...rowProps(task)} />
        ))}
      </div>
    );
  }
  return <WindowedRows {...props} rowProps={rowProps} />;
}

interface WindowedRowsProps extends TaskListProps {
  rowProps(task: Task): Parameters<typeof TaskRow>[0];
}

/**
 * Renders the rows in view of the work area (plus a few on each side) in normal flow,
 * with the space of the rows above and below kept as the list's padding, so the markup
 * and the row styles are those of a full list.
 */
function WindowedRows({ tasks, scrollElement, rowProps }: WindowedRowsProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const [scrollMargin, setScrollMargin] = useState(0);

  useLayoutEffect(() => {
    const list = listRef.current;
    const scroller = scrollElement;
    if (!list || !scroller) return;
    const offset =
      list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    if (Math.abs(offset - scrollMargin) > 0.5) setScrollMargin(offset);
  });

  const virtualizer = useVirtualizer({
    count: tasks.length,
    getScrollElement: () => scrollElement,
    estimateSize: () => estimatedRowHeight,
    overscan: overscanRows,
    scrollMargin,
  });

  const items = virtualizer.getVirtualItems();
  const total = virtualizer.getTotalSize();
  const first = items[0];
  const last = items[items.length - 1];
  const paddingTop = first ? first.start - scrollMargin : 0;
  const paddingBottom = last ? Math.max(0, total - (last.end - scrollMargin)) : 0;

  return (
    <div className="tasks" ref={listRef} style={{ paddingTop, paddingBottom }}>
      {items.map((item) => {
        const task = tasks[item.index];
        return (
          <TaskRow
            key={task.id}
            {...rowProps(task)}
            measure={virtualizer.measureElement}
            index={item.index}
          />
        );
      })}
    </div>
  );
}
