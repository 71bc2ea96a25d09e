import { memo, type Ref } from 'react';
import { PlusGlyph, SearchGlyph } from './glyphs';

export interface TopBarProps {
  searchText: string;
  setSearchText(text: string): void;
  openComposer(): void;
  /** The "Add task" button, where the focus goes back when the composer closes. */
  addTaskRef?: Ref<HTMLButtonElement>;
}

export const TopBar = memo(function TopBar({
  searchText,
  setSearchText,
  openComposer,
  addTaskRef,
}: TopBarProps) {
  return (
    <header className="topbar">
      <search>
        <label className="search">
          <SearchGlyph />
          <input
            type="text"
            aria-label="Search tasks"
            placeholder="Search tasks..."
            value={searchText}
            onChange={(event) => setSearchText(event.target.value)}
          />
          {/* Drawn only: the page binds no keyboard shortcut, so there is nothing to read out. */}
          <kbd aria-hidden="true">⌘ K</kbd>
        </label>
      </search>
      <button type="button" className="primary" ref={addTaskRef} onClick={openComposer}>
        <PlusGlyph />
        Add task
      </button>
    </header>
  );
});
