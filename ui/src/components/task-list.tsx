import { flushSync } from 'react-dom';
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type RefCallback,
  type RefObject,
} from 'react';
import type { Project, Task } from '../logic/types';
import { rowWindow } from './row-window';
import { TaskRow, type ListDisplay } from './task-row';

/**
 * The view height a start snapshot was drawn for. A page that brings the snapshot to life draws
 * its first rows for that height, so that they are the rows the snapshot shows.
 */
export const StartViewHeight = createContext<number | undefined>(undefined);

/** Lists longer than this render only the rows in view; a screenful is well below it. */
export const windowingThreshold = 40;
/** Every row is this tall until one has been measured: the rows' least height. */
const startRowHeight = 72;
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
  return <WindowedRows {...props} rowProps={rowProps} />;
}

interface WindowedRowsProps extends TaskListProps {
  rowProps(task: Task): Parameters<typeof TaskRow>[0];
}

/** What the window follows: the work area's scroll offset and height, and the list's place in it. */
interface View {
  top: number;
  height: number;
  margin: number;
}

/**
 * Renders the rows in view of the work area (plus a few on each side) in normal flow,
 * with the space of the rows above and below kept as the list's padding, so the markup
 * and the row styles are those of a full list. All rows have one height, so the window
 * follows from the scroll offset by arithmetic, whatever the length of the list.
 */
function WindowedRows({ tasks, scrollElement, rowProps }: WindowedRowsProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const startViewHeight = useContext(StartViewHeight);
  const [view, setView] = useState<View>(() => ({
    // Read once, when a long list first appears in a work area already on screen: before this
    // render's rows are in the page, so no layout of them is forced. A list that comes with the
    // workspace itself renders before its work area exists, at the top, which is where a new
    // work area stands; reading the offset there would force the first layout of the whole
    // workspace in the middle of its first commit. The work area is as tall as the window, so
    // the window's size is a layout-free start until the size observer reports.
    top: scrollElement?.scrollTop ?? 0,
    height: startViewHeight ?? window.innerHeight,
    margin: 0,
  }));
  const [rowHeight, setRowHeight] = useState(startRowHeight);
  const count = tasks.length;
  const shown = rowWindow({
    count,
    rowHeight,
    scrollTop: view.top,
    viewHeight: view.height,
    scrollMargin: view.margin,
    overscan: overscanRows,
  });

  // The inputs of the last commit, for the listeners below, which run outside rendering.
  const committed = useRef({ count, rowHeight });
  useEffect(() => {
    committed.current = { count, rowHeight };
  });

  // Takes a new reading of the view; renders again only when it moves the window.
  const updateView = useCallback((change: Partial<View>) => {
    setView((current) => {
      const next = { ...current, ...change };
      const { count, rowHeight } = committed.current;
      const windowOf = (v: View) =>
        rowWindow({
          count,
          rowHeight,
          scrollTop: v.top,
          viewHeight: v.height,
          scrollMargin: v.margin,
          overscan: overscanRows,
        });
      const before = windowOf(current);
      const after = windowOf(next);
      return before.start === after.start && before.end === after.end ? current : next;
    });
  }, []);

  useEffect(() => {
    if (scrollElement === null) return undefined;
    // The rows for the new offset are rendered within the scroll event, so that the frame
    // that shows the scrolled area already holds them.
    const onScroll = () => flushSync(() => updateView({ top: scrollElement.scrollTop }));
    scrollElement.addEventListener('scroll', onScroll, { passive: true });
    // The size comes from a size observer, which reports after layout; reading it at once
    // would force a layout of the page in the middle of a commit.
    const observer = new ResizeObserver(([entry]) => {
      if (entry) updateView({ height: entry.contentRect.height });
    });
    observer.observe(scrollElement);
    return () => {
      scrollElement.removeEventListener('scroll', onScroll);
      observer.disconnect();
    };
  }, [scrollElement, updateView]);

  // The list's offset inside the work area is read in the next animation frame, where the
  // layout the frame needs anyway can be reused; reading it during the commit would force
  // an extra layout of the page. Until then the window may start a little early, which the
  // overscan covers. The scroll offset is read again there too, as the work area may have
  // been scrolled without an event reaching the list, by a list that became shorter.
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const list = listRef.current;
      if (!list || scrollElement === null) return;
      const top = scrollElement.scrollTop;
      const margin =
        list.getBoundingClientRect().top - scrollElement.getBoundingClientRect().top + top;
      updateView({ top, margin });
    });
    return () => cancelAnimationFrame(frame);
  });

  // The row height is measured on the window's first row, which is never the list's last
  // (that one has no bottom border), by a size observer: it reports after layout, where
  // asking the row for its size as it is inserted would force a layout per commit.
  const [rowObserver] = useState(
    () =>
      new ResizeObserver(([entry]) => {
        const height = entry?.borderBoxSize?.[0]?.blockSize ?? 0;
        // A row that is not laid out (the page hidden, the row leaving) reports nothing.
        if (height > 0) setRowHeight(height);
      }),
  );
  const measureRow: RefCallback<HTMLDivElement> = useCallback(
    (row: HTMLDivElement) => {
      rowObserver.observe(row, { box: 'border-box' });
      return () => rowObserver.unobserve(row);
    },
    [rowObserver],
  );

  return (
    <div
      className="tasks"
      role="list"
      aria-label="Tasks"
      ref={listRef}
      style={{ paddingTop: shown.paddingTop, paddingBottom: shown.paddingBottom }}
    >
      {tasks.slice(shown.start, shown.end).map((task, offset) => (
        <TaskRow
          key={task.id}
          {...rowProps(task)}
          measure={offset === 0 ? measureRow : undefined}
        />
      ))}
    </div>
  );
}
