import { memo, type ComponentType } from 'react';
import {
  allTasksView,
  anyStatus,
  type Project,
  type SelectedView,
  type StatusFilter,
} from '../logic/types';
import type { InfoPageKey } from '../state/view-state';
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
}: SidebarProps) {
  return (
    <aside className="sidebar">
      <div className="brand">
        <span>
          <CheckGlyph strokeWidth={3} />
        </span>
        Veltrow
      </div>
      <nav className="nav-list">
        {navEntries.map(({ label, status, Glyph, showsCount }) => (
          <button
            key={status}
            type="button"
            className={
              selectedView === allTasksView && statusFilter === status ? 'nav active' : 'nav'
            }
            onClick={() => navigate(allTasksView, status)}
          >
            <Glyph />
            <b>{label}</b>
            {showsCount && <i>{openTotal}</i>}
          </button>
        ))}
      </nav>
      <div className="side-heading">
        <span>Projects</span>
        <button type="button" aria-label="Create project" onClick={openProjectDialog}>
          <PlusGlyph />
        </button>
      </div>
      <div className="projects">
        {projects.map((project) => {
          const open = openByProject.get(project.id) ?? 0;
          return (
            <button
              key={project.id}
              type="button"
              className={selectedView === project.id ? 'project active' : 'project'}
              onClick={() => navigate(project.id, anyStatus)}
            >
              <span style={{ background: project.color }} />
              <b>{project.name}</b>
              {open > 0 && <i>{open}</i>}
            </button>
          );
        })}
      </div>
      <div className="tip">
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
          <button key={key} type="button" onClick={() => openInfoPage(key)}>
            <Glyph />
            {label}
          </button>
        ))}
      </div>
    </aside>
  );
});
