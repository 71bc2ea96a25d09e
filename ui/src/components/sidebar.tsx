import { Fragment, memo, type ComponentType, type ReactNode } from 'react';
import {
  allTasksView,
  anyStatus,
  type Project,
  type SelectedView,
  type StatusFilter,
} from '../logic/types';
import { drawnColor } from '../logic/palette';
import type { InfoPageKey } from '../state/view-state';
import { AsWritten } from './as-written';
import { infoPages } from './info-pages';
import {
  ArchiveGlyph,
  CheckGlyph,
  InboxGlyph,
  LayoutGridGlyph,
  PlusGlyph,
  SparklesGlyph,
} from './glyphs';

interface NavEntry {
  label: string;
  status: StatusFilter;
  Glyph: ComponentType;
  showsCount: boolean;
}

const navEntries: NavEntry[] = [
  { label: 'All tasks', status: anyStatus, Glyph: LayoutGridGlyph, showsCount: true },
  { label: 'Open work', status: 'active', Glyph: InboxGlyph, showsCount: false },
  { label: 'Completed', status: 'completed', Glyph: ArchiveGlyph, showsCount: false },
];

export interface SidebarProps {
  projects: Project[];
  selectedView: SelectedView;
  statusFilter: StatusFilter;
  openTotal: number;
  openByProject: Map<string, number>;
  doneCount: number;
  navigate(view: SelectedView, status?: StatusFilter): void;
  openProjectDialog(): void;
  openInfoPage(page: InfoPageKey): void;
  /** A dialog stands over the whole page: nothing here can be reached. */
  blocked: boolean;
  /** The open information page, whose overlay follows its footer button. */
  infoPage: InfoPageKey | null;
  infoOverlay: ReactNode;
}

export const Sidebar = memo(function Sidebar({
  projects,
  selectedView,
  statusFilter,
  openTotal,
  openByProject,
  doneCount,
  navigate,
  openProjectDialog,
  openInfoPage,
  blocked,
  infoPage,
  infoOverlay,
}: SidebarProps) {
  // While an information page is open, only its footer button and its overlay can be reached;
  // the overlay comes right after the button, so it holds the next stops of the Tab order.
  const covered = infoPage !== null;
  return (
    <aside className="sidebar" aria-label="Sidebar" inert={blocked}>
      <div className="brand" inert={covered}>
        <span>
          <CheckGlyph strokeWidth={3} />
        </span>
        Veltrow
      </div>
      <nav className="nav-list" aria-label="Views" inert={covered}>
        {navEntries.map(({ label, status, Glyph, showsCount }) => {
          const current = selectedView === allTasksView && statusFilter === status;
          return (
            <button
              key={status}
              type="button"
              className={current ? 'nav active' : 'nav'}
              aria-current={current ? 'page' : undefined}
              onClick={() => navigate(allTasksView, status)}
            >
              <Glyph />
              <b>{label}</b>
              {showsCount && <OpenCount count={openTotal} />}
            </button>
          );
        })}
      </nav>
      <div className="side-heading" inert={covered}>
        <span id="projects-heading">
          <AsWritten text="Projects" />
        </span>
        <button
          type="button"
          className="icon"
          aria-label="Create project"
          onClick={openProjectDialog}
        >
          <PlusGlyph />
        </button>
      </div>
      <div
        className="projects"
        role="navigation"
        aria-labelledby="projects-heading"
        inert={covered}
      >
        {projects.map((project) => {
          const open = openByProject.get(project.id) ?? 0;
          const current = selectedView === project.id;
          return (
            <button
              key={project.id}
              type="button"
              className={current ? 'project active' : 'project'}
              aria-current={current ? 'page' : undefined}
              onClick={() => navigate(project.id, anyStatus)}
            >
              <span style={{ background: drawnColor(project.color) }} />
              <b>{project.name}</b>
              {open > 0 && <OpenCount count={open} />}
            </button>
          );
        })}
      </div>
      <div className="tip" inert={covered}>
        <SparklesGlyph />
        <div>
          <b>Small steps count.</b>
          <span>
            {doneCount > 0 ? `${doneCount} crossed off here.` : 'Cross off your first task.'}
          </span>
        </div>
      </div>
      <div className="side-footer">
        {infoPages.map(({ key, label, Glyph }) => (
          <Fragment key={key}>
            <button
              type="button"
              inert={covered && key !== infoPage}
              onClick={() => openInfoPage(key)}
            >
              <Glyph />
              {label}
            </button>
            {key === infoPage && infoOverlay}
          </Fragment>
        ))}
      </div>
    </aside>
  );
});

/** A count of open tasks: the figure is drawn, the words are for screen readers. */
function OpenCount({ count }: { count: number }) {
  return (
    <i>
      {count}
      <span className="visually-hidden">{count === 1 ? ' open task' : ' open tasks'}</span>
    </i>
  );
}
