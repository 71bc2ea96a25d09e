import { useRef, useState } from 'react';
import { useAppState, type AppStateOptions } from '../state/use-app-state';
import { Heading } from './heading';
import { InfoOverlay } from './info-overlay';
import { LiveMessagesContext, LiveRegions } from './live-regions';
import { ProjectDialog } from './project-dialog';
import { Sidebar } from './sidebar';
import { StorageScreen } from './storage-screen';
import { Summary } from './summary';
import { TaskDialog } from './task-dialog';
import { StartViewHeight } from './task-list';
import { TaskPanel } from './task-panel';
import { TopBar } from './top-bar';

/**
 * The page's single top-level view: the storage screen until ready (its loading texts only once
 * the load has taken a moment), then the workspace. The drawing of the start screen at close
 * comes in through `drawStartScreen`, since that drawing renders this view itself.
 */
export function App(props: AppStateOptions) {
  const state = useAppState(props);
  // Kept as state so the windowed list renders again once its scrolling element exists.
  const [workArea, setWorkArea] = useState<HTMLElement | null>(null);
  const addTaskRef = useRef<HTMLButtonElement>(null);
  const { workspace, view, figures, actions } = state;

  if (!state.ready) {
    // Until the loading texts are due, the window shows the page's background alone.
    if (state.storageMessage === null && !state.loadingTextsDue) return null;
    return <StorageScreen message={state.storageMessage} onRetry={actions.retryLoad} />;
  }

  // A dialog makes everything behind it inert; the information overlay leaves its own footer
  // button reachable (the sidebar sees to that).
  const dialogOpen = view.editingTask !== null || view.projectDialogOpen;
  const covered = dialogOpen || view.infoPage !== null;
  const liveMessages = { announcement: state.announcement, warning: state.storageWarning };
  return (
    <StartViewHeight.Provider value={props.start?.viewHeight}>
      <LiveMessagesContext.Provider value={liveMessages}>
        <div className={covered ? 'app-shell covered' : 'app-shell'}>
          {/* Live regions stay in the page so that what appears inside them is announced; while a
          dialog is open, its own pair speaks instead. */}
          <LiveRegions live={!dialogOpen} page />
          <Sidebar
            projects={workspace.projects}
            selectedView={view.selectedView}
            statusFilter={view.statusFilter}
            openTotal={state.sidebarCounts.total}
            openByProject={state.sidebarCounts.byProject}
            doneCount={figures.doneCount}
            navigate={actions.navigate}
            openProjectDialog={actions.openProjectDialog}
            openInfoPage={actions.openInfoPage}
            blocked={dialogOpen}
            infoPage={view.infoPage}
            infoOverlay={
              view.infoPage && (
                <InfoOverlay
                  page={view.infoPage}
                  close={actions.closeInfoPage}
                  composeSupportMail={actions.composeSupportMail}
                />
              )
            }
          />
          <main
            ref={setWorkArea}
            aria-labelledby="page-title"
            inert={dialogOpen || view.infoPage !== null}
          >
            <TopBar
              searchText={view.searchText}
              setSearchText={actions.setSearchText}
              openComposer={actions.openComposer}
              addTaskRef={addTaskRef}
            />
            <div className="content">
              <Heading
                project={figures.selectedProject}
                menuOpen={view.projectMenuOpen}
                toggleProjectMenu={actions.toggleProjectMenu}
                deleteProject={actions.deleteProject}
              />
              <Summary
                percentDone={figures.percentDone}
                doneCount={figures.doneCount}
                total={figures.viewTasks.length}
                openCount={figures.openCount}
                dueTodayCount={figures.dueTodayCount}
              />
              <TaskPanel
                view={view}
                projects={workspace.projects}
                viewCount={figures.viewTasks.length}
                visibleTasks={figures.visibleTasks}
                today={state.today}
                scrollElement={workArea}
                actions={actions}
                addTaskRef={addTaskRef}
              />
            </div>
          </main>
          {view.editingTask && (
            <TaskDialog
              task={view.editingTask}
              projects={workspace.projects}
              edit={actions.editTaskCopy}
              close={actions.closeTaskDialog}
              save={actions.saveTaskDetails}
              remove={actions.deleteTask}
              addTaskRef={addTaskRef}
            />
          )}
          {view.projectDialogOpen && (
            <ProjectDialog
              name={view.newProjectName}
              description={view.newProjectDescription}
              color={view.newProjectColor}
              editDraft={actions.editProjectDraft}
              chooseColor={actions.chooseProjectColor}
              close={actions.closeProjectDialog}
              create={actions.createProject}
            />
          )}
        </div>
      </LiveMessagesContext.Provider>
    </StartViewHeight.Provider>
  );
}
