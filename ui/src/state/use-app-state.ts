import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
} from 'react';
import { flushSync } from 'react-dom';
import {
  keepStartScreen,
  onCloseRequest,
  openExternalUrl,
  saveWorkspace,
} from '../bridge/native-bridge';
import { dayFromToday, timestampNow } from '../logic/dates';
import { makeId } from '../logic/ids';
import * as ops from '../logic/operations';
import type { ProjectColor } from '../logic/palette';
import { seedWorkspace } from '../logic/seed';
import { startSnapshotMayFit } from '../logic/start-snapshot-size';
import { supportMailUrl } from '../logic/support-mail';
import {
  createOpenCounter,
  createTaskListPipeline,
  type OpenCounts,
  type TaskListFigures,
} from '../logic/task-list';
import {
  allTasksView,
  anyStatus,
  type AppData,
  type Priority,
  type SelectedView,
  type StatusFilter,
  type Task,
} from '../logic/types';
import { followStore, runLoadAttempt, shellEnvironment, type LoadEnvironment } from './load-flow';
import { afterNextFrame, createSaveChain, type AfterFrame, type SaveChain } from './save-chain';
import {
  copyOnto,
  initialViewState,
  viewAfterReload,
  viewReducer,
  type InfoPageKey,
  type ViewState,
} from './view-state';

/** How long a completed task's row shows "Done". */
export const popDurationMs = 650;

export interface AppActions {
  retryLoad(): void;
  navigate(view: SelectedView, status?: StatusFilter): void;
  setStatusFilter(status: StatusFilter): void;
  setSearchText(text: string): void;
  toggleProjectMenu(): void;
  openComposer(): void;
  closeComposer(): void;
  editComposer(fields: { title?: string; dueDate?: string; priority?: Priority }): void;
  addTask(): void;
  toggleTask(task: Task): void;
  openTaskDialog(task: Task): void;
  editTaskCopy(task: Task): void;
  closeTaskDialog(): void;
  saveTaskDetails(): void;
  deleteTask(taskId: string): void;
  openProjectDialog(): void;
  closeProjectDialog(): void;
  editProjectDraft(fields: { name?: string; description?: string }): void;
  chooseProjectColor(color: ProjectColor): void;
  createProject(): void;
  deleteProject(): void;
  openInfoPage(page: InfoPageKey): void;
  closeInfoPage(): void;
  /** Hands the support mail to the system's mail program; nothing is awaited or shown. */
  composeSupportMail(): void;
}

/** What the last operation did, in words for the polite status region. */
export interface Announcement {
  text: string;
  /** Counts the announcements, so that the same words said twice are announced twice. */
  serial: number;
}

/** The storage warning as it was last raised; its serial counts the times it was raised. */
export type StorageWarning = Announcement;

/** What the status region says when an information page opens, which takes no focus. */
export const infoPageOpened: Readonly<Record<InfoPageKey, string>> = {
  privacy: 'Privacy policy opened',
  terms: 'License terms opened',
  support: 'Support opened',
};

/**
 * What the status region says when the store, loaded again, no longer holds what an open dialog
 * or the selected view showed: the dialog closes, the view falls back to all tasks.
 */
export const deletedElsewhere = {
  task: 'This task was deleted elsewhere.',
  project: 'This project was deleted elsewhere.',
} as const;

/**
 * How long the first load may take before the storage screen shows its loading texts. A store
 * that answers sooner takes the window from its blank background straight to the workspace, with
 * no frame of loading texts flashing by on the way (and no time spent drawing one).
 */
export const loadingTextsDelayMs = 300;

export interface AppState {
  workspace: AppData;
  announcement: Announcement | null;
  ready: boolean;
  /** Whether a load still running shows its loading texts yet (see loadingTextsDelayMs). */
  loadingTextsDue: boolean;
  storageMessage: string | null;
  /** The storage message with the count of times it was raised, for the alert region. */
  storageWarning: StorageWarning | null;
  view: ViewState;
  today: string;
  figures: TaskListFigures;
  sidebarCounts: OpenCounts;
  actions: AppActions;
}

/**
 * What a start with a snapshot brings: the stored workspace the served document shows, and the
 * height of the view it was drawn for. The page shows it at once and still loads the store.
 */
export interface StartData {
  workspace: AppData;
  viewHeight: number;
}

export interface AppStateOptions {
  /** The served document's start screen, for a page that brings it to life. */
  start?: StartData;
  /**
   * Draws the screen a start shows of `start` on the local day `today` (all tasks, no filter, no
   * search, no dialog, the list at its top). When given, the window's close keeps it for the next
   * start, once every change is stored.
   */
  drawStartScreen?: (start: StartData, today: string) => Promise<string>;
  /**
   * The local day (YYYY-MM-DD) every date on the screen is taken against. Given only where a
   * screen is drawn for one fixed day; without it the clock is read at every render.
   */
  today?: string;
  loadEnvironment?: LoadEnvironment;
  save?: (data: AppData) => Promise<void>;
  /** What a save waits for before it starts: by default the next frame's drawing. */
  afterFrame?: AfterFrame;
  confirm?: (question: string) => boolean;
}

/** The page's state: workspace, persistence flow, view state and every operation. */
export function useAppState(options: AppStateOptions = {}): AppState {
  const [start] = useState(() => options.start);
  const [workspace, setWorkspace] = useState<AppData>(() => start?.workspace ?? seedWorkspace());
  // Every load attempt and save runs in the environment the page started in.
  const [loadEnvironment] = useState(() => options.loadEnvironment ?? shellEnvironment);
  const [afterFrame] = useState(() => options.afterFrame ?? afterNextFrame);
  // Outside the shell the seed shows from the very first frame, with no loading screen; so does
  // the stored workspace of a start snapshot.
  const [ready, setReady] = useState(() => start !== undefined || !loadEnvironment.inNativeShell());
  // Whether the store has answered: no save goes out before it has.
  const [loaded, setLoaded] = useState(false);
  const [storageMessage, setStorageMessage] = useState<string | null>(null);
  // The close handler reads these after the last save has been answered. `saveFailed` tells
  // whether the last save answered failed, whatever the storage message says since.
  const closing = useRef({
    loaded: false,
    storageMessage: null as string | null,
    saveFailed: false,
  });
  // Whether the first load failed, and the page waits for "Try again".
  const firstLoadFailed = useRef(false);
  // Raised again with the same words, the warning is announced again.
  const [warningSerial, setWarningSerial] = useState(0);
  const [reportStorage] = useState(() => (message: string | null) => {
    closing.current.storageMessage = message;
    setStorageMessage(message);
    if (message !== null) setWarningSerial((n) => n + 1);
  });
  const [loadAttempt, setLoadAttempt] = useState(0);
  const [loadingTextsDue, setLoadingTextsDue] = useState(false);
  useEffect(() => {
    if (ready || loadingTextsDue) return undefined;
    const timer = setTimeout(() => setLoadingTextsDue(true), loadingTextsDelayMs);
    return () => clearTimeout(timer);
  }, [ready, loadingTextsDue]);
  const [view, dispatch] = useReducer(viewReducer, initialViewState);
  const [announcement, setAnnouncement] = useState<Announcement | null>(null);

  const save = options.save ?? saveWorkspace;
  const confirmQuestion = options.confirm ?? ((question: string) => window.confirm(question));

  // The pipeline keeps each stage's last result: a filter change or a keystroke only
  // filters the already ordered view, without sorting or counting again.
  const [taskList] = useState(() => createTaskListPipeline());

  // The search index of a loaded workspace's list is made after its first frame, a part at a
  // time.
  const stopPreparing = useRef<() => void>(() => undefined);
  useEffect(() => () => stopPreparing.current(), []);

  useEffect(
    () =>
      runLoadAttempt(loadEnvironment, {
        standalone: () => setReady(true),
        started: () => {
          firstLoadFailed.current = false;
          reportStorage(null);
        },
        loaded: (stored) => {
          // A start snapshot showed what the store held when it was served. When the store still
          // holds it, the page keeps what it shows, with any change made since; otherwise the
          // page shows what the store holds now.
          if (start === undefined || closing.current.loaded || !sameWorkspace(stored, start)) {
            setWorkspace(stored);
          }
          closing.current.loaded = true;
          setLoaded(true);
          setReady(true);
          stopPreparing.current();
          stopPreparing.current = taskList.prepareSearch(afterFrame());
        },
        failed: (message) => {
          // The workspace of a start snapshot cannot be changed without the store: the storage
          // screen takes its place, with the failure and "Try again", as at any start.
          if (!closing.current.loaded) setReady(false);
          firstLoadFailed.current = true;
          reportStorage(message);
        },
      }),
    // A new attempt starts only when loadAttempt is raised.
    [loadEnvironment, afterFrame, loadAttempt, taskList, reportStorage, start],
  );

  const saveChain = useRef<SaveChain | null>(null);
  if (saveChain.current === null) {
    saveChain.current = createSaveChain(
      (data) => save(data),
      (message) => {
        closing.current.saveFailed = message !== null;
        reportStorage(message);
      },
      afterFrame,
    );
  }

  // The workspace last taken from the store when it changed, or the store's merged with the
  // changes made while it loaded: the store holds the first already, and the second goes in the
  // place of the saves held back meanwhile. Neither is saved here.
  const fromStore = useRef<AppData | null>(null);
  // The workspace last handed to the save chain (or taken from the store), and who waits for the
  // next one: a change is on screen as its update commits, and handed over just after.
  const handedOver = useRef({ workspace: null as AppData | null, waiting: [] as (() => void)[] });

  // One save per update in which the workspace or the store's answer took a new value; the first
  // follows the load directly and carries what the store returned (or, after a start snapshot,
  // what the page shows). A workspace loaded again because the store changed is not saved back.
  useEffect(() => {
    if (loaded && loadEnvironment.inNativeShell()) {
      if (workspace !== fromStore.current) void saveChain.current?.append(workspace);
      const handed = handedOver.current;
      handed.workspace = workspace;
      const waiting = handed.waiting;
      handed.waiting = [];
      for (const resume of waiting) resume();
    }
  }, [workspace, loaded, loadEnvironment]);

  // Read at every render so a page left open over midnight follows the new day; a screen drawn
  // for the start snapshot takes every date against the one day it is kept under instead.
  const today = options.today ?? dayFromToday(0);
  const figures = taskList({
    workspace,
    selectedView: view.selectedView,
    statusFilter: view.statusFilter,
    searchText: view.searchText,
    today,
  });
  // Counted again only as far as the workspace changed.
  const [countOpen] = useState(() => createOpenCounter());
  const sidebarCounts = countOpen(workspace);

  // Operations read the latest values through this ref so the action object stays stable
  // and memoised rows do not re-render for every keystroke. It takes each render's values
  // as the render commits, before any event of the new screen can reach an operation.
  const latest = useRef({ workspace, view, confirmQuestion });
  useLayoutEffect(() => {
    latest.current = { workspace, view, confirmQuestion };
  });

  // A window asked to close sends the saves still waiting for their frame at once, and waits
  // for their answers. When everything is stored, it keeps the start screen for the next start.
  const [drawStartScreen] = useState(() => options.drawStartScreen);
  useEffect(
    () =>
      onCloseRequest(async () => {
        // Changes made on a start snapshot before the store answered were never sent: they go
        // now, checked against the workspace the snapshot showed, rather than be lost. Without
        // changes, a page whose store never answered holds nothing to store.
        if (!closing.current.loaded) {
          const edited = start !== undefined && latest.current.workspace !== start.workspace;
          if (!edited) return true;
          void saveChain.current?.append(latest.current.workspace);
          await saveChain.current?.flush();
          return closing.current.storageMessage === null;
        }
        // A save that failed earlier is tried once more with what the page shows now: whatever
        // stood in its way may have gone. A load of the store that failed holds nothing back.
        if (closing.current.saveFailed) {
          void saveChain.current?.append(latest.current.workspace);
        }
        // A load of the store on its way holds the saves back: the flush waits for its answer,
        // and sends the changes made meanwhile merged with it (or, should no answer come in
        // time, the held saves as they are).
        await saveChain.current?.flush();
        if (closing.current.saveFailed) return false;
        if (drawStartScreen === undefined) return true;
        const screen = { workspace: latest.current.workspace, viewHeight: window.innerHeight };
        // A workspace whose snapshot the shell would refuse as too large is neither drawn nor
        // sent: both would only lengthen the close.
        if (!startSnapshotMayFit(screen.workspace)) return true;
        // The day is read once, before drawing: the screen's "Today" labels, overdue marks and
        // figures are those of the day it is kept under, even when the close crosses midnight.
        // The shell serves it only on that day, so the page that brings it to life draws the
        // same labels.
        const today = dayFromToday(0);
        try {
          const html = await drawStartScreen(screen, today);
          await keepStartScreen({ ...screen, html, date: today });
        } catch {
          // Every change is stored; a start screen that could not be drawn or kept (too large,
          // its file busy) only means the next start loads as without one.
        }
        return true;
      }),
    [drawStartScreen, start],
  );

  const popTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const timers = popTimers.current;
    return () => {
      for (const timer of timers) clearTimeout(timer);
    };
  }, []);

  // "Try again" brings the loading texts back at once.
  const retryLoad = useCallback(() => {
    setLoadingTextsDue(true);
    setLoadAttempt((n) => n + 1);
  }, []);
  const announce = useCallback(
    (text: string) =>
      setAnnouncement((previous) => ({ text, serial: (previous?.serial ?? 0) + 1 })),
    [],
  );

  // Every change the person makes to the workspace goes through here, as a function of the
  // workspace the page holds when it is made, which gives a new workspace: one made while the
  // store is loaded again is then merged with the store's answer (see followStore).
  const [changeWorkspace] = useState(() => (change: (workspace: AppData) => AppData) => {
    setWorkspace(change);
  });

  const actions = useMemo<AppActions>(
    () => ({
      retryLoad,
      navigate: (target, status = anyStatus) =>
        dispatch({ type: 'navigate', view: target, status }),
      setStatusFilter: (status) => dispatch({ type: 'setStatusFilter', status }),
      setSearchText: (text) => dispatch({ type: 'setSearchText', text }),
      toggleProjectMenu: () => dispatch({ type: 'toggleProjectMenu' }),
      openComposer: () => dispatch({ type: 'openComposer' }),
      closeComposer: () => dispatch({ type: 'closeComposer' }),
      editComposer: (fields) => dispatch({ type: 'editComposer', ...fields }),
      addTask: () => {
        const { workspace: current, view: v } = latest.current;
        if (v.composerTitle.trim() === '') return;
        const projectId = ops.targetProjectId(current, v.selectedView);
        if (projectId === undefined) {
          dispatch({ type: 'openProjectDialog' });
          return;
        }
        const input = {
          title: v.composerTitle,
          dueDate: v.composerDueDate,
          priority: v.composerPriority,
        };
        const id = makeId('task');
        const createdAt = timestampNow();
        changeWorkspace((w) => ops.addTask(w, input, projectId, id, createdAt) ?? w);
        dispatch({ type: 'taskAdded' });
        announce(`Task added: ${v.composerTitle.trim()}`);
      },
      toggleTask: (task) => {
        const completing = !task.completed;
        if (completing) {
          dispatch({ type: 'popTask', taskId: task.id });
          const timer = setTimeout(() => {
            popTimers.current.delete(timer);
            dispatch({ type: 'clearPop' });
          }, popDurationMs);
          popTimers.current.add(timer);
        }
        const at = timestampNow();
        changeWorkspace((w) => ops.setTaskCompleted(w, task.id, completing, at));
        announce(completing ? `Task completed: ${task.title}` : `Task reopened: ${task.title}`);
      },
      openTaskDialog: (task) => dispatch({ type: 'openTaskDialog', task }),
      editTaskCopy: (task) => dispatch({ type: 'editTaskCopy', task }),
      closeTaskDialog: () => dispatch({ type: 'closeTaskDialog' }),
      saveTaskDetails: () => {
        const copy = latest.current.view.editingTask;
        if (!copy || copy.title.trim() === '') return;
        // The store may have been loaded again since the dialog opened: the fields go with the
        // task as it is there.
        changeWorkspace((w) => {
          const kept = copyOnto(copy, w);
          return kept === undefined ? w : (ops.saveTaskDetails(w, kept) ?? w);
        });
        dispatch({ type: 'closeTaskDialog' });
        announce(`Task saved: ${copy.title.trim()}`);
      },
      deleteTask: (taskId) => {
        const deleted = latest.current.workspace.tasks.find((t) => t.id === taskId);
        changeWorkspace((w) => ops.deleteTask(w, taskId));
        dispatch({ type: 'closeTaskDialog' });
        if (deleted) announce(`Task deleted: ${deleted.title}`);
      },
      openProjectDialog: () => dispatch({ type: 'openProjectDialog' }),
      closeProjectDialog: () => dispatch({ type: 'closeProjectDialog' }),
      editProjectDraft: (fields) => dispatch({ type: 'editProjectDraft', ...fields }),
      chooseProjectColor: (color) => dispatch({ type: 'chooseProjectColor', color }),
      createProject: () => {
        const { workspace: current, view: v } = latest.current;
        const input = {
          name: v.newProjectName,
          description: v.newProjectDescription,
          color: v.newProjectColor,
        };
        const id = makeId('project');
        const createdAt = timestampNow();
        const created = ops.createProject(current, input, id, createdAt);
        if (!created) return;
        changeWorkspace((w) => ops.createProject(w, input, id, createdAt)?.workspace ?? w);
        announce(`Project created: ${created.project.name}`);
        dispatch({
          type: 'projectCreated',
          projectId: created.project.id,
          nextColor: ops.nextProjectColor(current.projects.length),
        });
      },
      deleteProject: () => {
        const { workspace: current, view: v, confirmQuestion: ask } = latest.current;
        const project = current.projects.find((p) => p.id === v.selectedView);
        if (!project) return;
        if (!ask(ops.deleteProjectQuestion(project.name))) return;
        changeWorkspace((w) => ops.deleteProject(w, project.id));
        dispatch({ type: 'navigate', view: allTasksView, status: anyStatus });
        announce(`Project deleted: ${project.name}`);
      },
      openInfoPage: (page) => {
        dispatch({ type: 'openInfoPage', page });
        announce(infoPageOpened[page]);
      },
      closeInfoPage: () => dispatch({ type: 'closeInfoPage' }),
      composeSupportMail: () => openExternalUrl(supportMailUrl()),
    }),
    [retryLoad, announce, changeWorkspace],
  );

  // The window tells the page when the store changed by any other hand, or merged a save of the
  // page's with such changes: the page loads it again and shows it in place, keeping the view,
  // the dialogs with what was typed into them, the scroll position and the focus.
  useEffect(() => {
    if (!loadEnvironment.inNativeShell()) return undefined;
    const chain = saveChain.current!;
    const follower = followStore({
      whenSaved: async () => {
        // A change whose save failed is not in the store, and a load would take it off the
        // screen: it is sent once more first, and the load waits for it to be stored.
        if (closing.current.saveFailed) void chain.append(latest.current.workspace);
        for (;;) {
          const handed = handedOver.current;
          if (latest.current.workspace !== handed.workspace) {
            await new Promise<void>((resume) => handed.waiting.push(resume));
          } else if (chain.busy()) {
            await chain.idle();
          } else {
            return !closing.current.saveFailed;
          }
        }
      },
      shown: () => latest.current.workspace,
      holdSaves: () => chain.hold(),
      load: (offered) => loadEnvironment.loadWorkspace(offered),
      // The store's workspace, or that merged with the changes made while it loaded.
      loaded: (reloaded) => {
        const { gone } = viewAfterReload(latest.current.view, reloaded);
        fromStore.current = reloaded;
        // Committed at once, so that no input comes between the store's workspace and the view
        // that goes with it, and no operation works on the workspace it replaced.
        flushSync(() => {
          setWorkspace(reloaded);
          dispatch({ type: 'storeReloaded', workspace: reloaded });
          if (gone !== null) announce(deletedElsewhere[gone]);
          if (closing.current.storageMessage !== null) reportStorage(null);
        });
        stopPreparing.current();
        stopPreparing.current = taskList.prepareSearch(afterFrame());
      },
      // The page keeps what it shows; the banner says why it is not what the store holds.
      failed: (message) => reportStorage(message),
    });
    const stopListening = loadEnvironment.onStoreChanged(() => {
      // Until the store has answered, the first load brings its changes; one that failed is
      // tried again, as "Try again" does.
      if (!closing.current.loaded) {
        if (firstLoadFailed.current) {
          // Several notices before the attempt starts still make one attempt.
          firstLoadFailed.current = false;
          retryLoad();
        }
        return;
      }
      follower.storeChanged();
    });
    return () => {
      stopListening();
      follower.stop();
    };
  }, [loadEnvironment, afterFrame, taskList, reportStorage, announce, retryLoad]);

  return {
    workspace,
    announcement,
    ready,
    loadingTextsDue,
    storageMessage,
    storageWarning:
      storageMessage === null ? null : { text: storageMessage, serial: warningSerial },
    view,
    today,
    figures,
    sidebarCounts,
    actions,
  };
}

/** Whether the store's workspace is the one a start snapshot showed (both as the store wrote them). */
function sameWorkspace(stored: AppData, start: StartData): boolean {
  return JSON.stringify(stored) === JSON.stringify(start.workspace);
}
