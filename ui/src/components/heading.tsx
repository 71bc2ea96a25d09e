import { memo, useEffect, useLayoutEffect, useRef } from 'react';
import type { Project } from '../logic/types';
import { drawnColor } from '../logic/palette';
import { EllipsisGlyph, LayoutGridGlyph, Trash2Glyph } from './glyphs';

export const defaultViewLine = 'A clear view of every task, across every project.';

export interface HeadingProps {
  project: Project | undefined;
  menuOpen: boolean;
  toggleProjectMenu(): void;
  deleteProject(): void;
}

export const Heading = memo(function Heading({
  project,
  menuOpen,
  toggleProjectMenu,
  deleteProject,
}: HeadingProps) {
  return (
    <section className="heading">
      <div className="eyebrow">
        {project ? (
          <>
            <i style={{ background: drawnColor(project.color) }} />
            Project
          </>
        ) : (
          <>
            <LayoutGridGlyph />
            Workspace
          </>
        )}
      </div>
      <div className="title-row">
        <div>
          <h1 id="page-title">{project ? project.name : 'All tasks'}</h1>
          <p>{project && project.description !== '' ? project.description : defaultViewLine}</p>
        </div>
        {project && (
          <ProjectMenu
            menuOpen={menuOpen}
            toggleProjectMenu={toggleProjectMenu}
            deleteProject={deleteProject}
          />
        )}
      </div>
    </section>
  );
});

/** The current sidebar entry, which takes the focus when the project it showed is deleted. */
const currentSidebarEntry = () =>
  document.querySelector<HTMLElement>('.sidebar [aria-current="page"]');

function ProjectMenu({
  menuOpen,
  toggleProjectMenu,
  deleteProject,
}: Omit<HeadingProps, 'project'>) {
  // Deleting the project removes the menu with the focus in it; the all-tasks entry, now the
  // current view, takes it. Whether the focus was inside is read before the menu leaves the
  // page, and the focus is given once the update is committed.
  const wrap = useRef<HTMLDivElement>(null);
  const hadFocus = useRef(false);
  useLayoutEffect(() => {
    const element = wrap.current;
    return () => {
      hadFocus.current = element?.contains(document.activeElement) ?? false;
    };
  }, []);
  useEffect(
    () => () => {
      const active = document.activeElement;
      if (hadFocus.current && (active === null || active === document.body)) {
        currentSidebarEntry()?.focus();
      }
    },
    [],
  );
  return (
    <div className="menu-wrap" ref={wrap}>
      <button
        type="button"
        className="icon bordered"
        aria-label="Project menu"
        aria-expanded={menuOpen}
        onClick={toggleProjectMenu}
      >
        <EllipsisGlyph />
      </button>
      {menuOpen && (
        <div className="menu">
          <button type="button" onClick={deleteProject}>
            <Trash2Glyph />
            Delete project
          </button>
        </div>
      )}
    </div>
  );
}
