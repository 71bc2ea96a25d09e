import { memo } from 'react';
import type { Project } from '../logic/types';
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
            <i style={{ background: project.color }} />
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
          <div className="menu-wrap">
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
        )}
      </div>
    </section>
  );
});
