import { memo } from 'react';
import { PlusGlyph, SearchGlyph } from './glyphs';

export interface TopBarProps {
  searchText: string;
  setSearchText(text: string): void;
  openComposer(): void;
}

export const TopBar = memo(function TopBar({
  searchText,
  setSearchText,
  openComposer,
}: TopBarProps) {
  return (
    <header className="topbar">
      <label className="search">
        <SearchGlyph />
        <input
          type="text"
          aria-label="Search tasks"
          placeholder="Search tasks..."
          value={searchText}
          onChange={(event) => setSearchText(event.target.value)}
        />
        <kbd>⌘ K</kbd>
      </label>
      <button type="button" className="primary" onClick={openComposer}>
        <PlusGlyph />
        Add task
      </button>
    </header>
  );
});
