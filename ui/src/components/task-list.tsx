import { useVirtualizer, type Virtualizer } from '@tanstack/react-virtual';
import { useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import type { Project, Task } from '../logic/types';
import { TaskRow, type ListDisplay } from './task-row';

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

function useListDisplay(displayKey: string): RefObject<ListDisplay> {
  const display = useRef<ListDisplay>({ key: displayKey, settled: false });
  // Reset while rendering, so that the rows mounted by the render that shows a new view,
  // filter or search already find it unsettled; the ref itself stays the same object, so
  // memoised rows do not render again because of it.
  /* eslint-disable react-hooks/refs -- the reset must reach the rows of this very render */
  if (display.current.key !== displayKey) {
    display.current = { key: displayKey, settled: false };
  }
  /* eslint-enable react-hooks/refs */
  useEffect(() => {
    display.current.settled = true;
  });
  return display;
}

export function TaskList(props: TaskListProps) {
  const display = useListDisplay(props.displayKey);
  const projectById = useMemo(
    () => new Map(props.projects.map((project) => [project.id, project])),
    [props.projects],
  );
  const rowProps = (task: Task) => ({
    task,
    project: props.showProjectChips ? projectById.get(task.projectId) : undefined,
    today: props.today,
    popped: props.poppedTaskId === task.id,
    display,
    toggleTask: props.toggleTask,
    openTaskDialog: props.openTaskDialog,
  });
  if (props.tasks.length <= windowingThreshold) {
    return (
      <div className="tasks" role="list" aria-label="Tasks">
        {props.tasks.map((task) => (
          <TaskRow key={task.id} {...rowProps(task)} />
        ))}
      </div>
    );
  }
  // The window needs its scrolling element; it exists from the first layout on, before paint.
  if (props.scrollElement === null) return <div className="tasks" role="list" aria-label="Tasks" />;
  return <WindowedRows {...props} scrollElement={props.scrollElement} rowProps={rowProps} />;
}

interface WindowedRowsProps extends TaskListProps {
  scrollElement: HTMLElement;
  rowProps(task: Task): Parameters<typeof TaskRow>[0];
}

/**
 * Reports the work area's size from a size observer only. The library's own version also
 * reads the size at once, which forces a layout of the page in the middle of a commit.
 */
function observeSizeAfterLayout(
  instance: Virtualizer<HTMLElement, Element>,
  report: (rect: { width: number; height: number }) => void,
): () => void {
  const element = instance.scrollElement;
  if (!element) return () => undefined;
  const observer = new ResizeObserver(([entry]) => {
    if (entry) report({ width: entry.contentRect.width, height: entry.contentRect.height });
  });
  observer.observe(element);
  return () => observer.disconnect();
}

/**
 * Renders the rows in view of the work area (plus a few on each side) in normal flow,
 * with the space of the rows above and below kept as the list's padding, so the markup
 * and the row styles are those of a full list.
 */
function WindowedRows({ tasks, scrollElement, rowProps }: WindowedRowsProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const [scrollMargin, setScrollMargin] = useState(0);

  // The list's offset inside the work area is read in the next animation frame, where the
  // layout the frame needs anyway can be reused; reading it during the commit would force
  // an extra layout of the page. Until then the window may start a little early, which the
  // overscan covers.
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const list = listRef.current;
      if (!list) return;
      const offset =
        list.getBoundingClientRect().top -
        scrollElement.getBoundingClientRect().top +
        scrollElement.scrollTop;
      setScrollMargin((current) => (Math.abs(offset - current) > 0.5 ? offset : current));
    });
    return () => cancelAnimationFrame(frame);
  });

  // eslint-disable-next-line react-hooks/incompatible-library -- advice for builds with the React Compiler, which this page does not use
  const virtualizer = useVirtualizer({
    count: tasks.length,
    getScrollElement: () => scrollElement,
    // Sized from the start, so the first paint already holds the rows in view instead of
    // waiting a frame for the size observer.
    // The work area is as tall as the window, so the window's size is a layout-free start.
    initialRect: { width: window.innerWidth, height: window.innerHeight },
    observeElementRect: observeSizeAfterLayout,
    estimateSize: () => estimatedRowHeight,
    // Sizes come from the size observer, which reports them after layout; asking a new row
    // for its size while it is being inserted would force a layout per commit.
    measureElement: (_element, entry) => entry?.borderBoxSize?.[0]?.blockSize ?? estimatedRowHeight,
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
    <div
      className="tasks"
      role="list"
      aria-label="Tasks"
      ref={listRef}
      style={{ paddingTop, paddingBottom }}
    >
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
