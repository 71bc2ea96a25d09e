import { memo, type CSSProperties } from 'react';
import { CalendarDaysGlyph, CircleGlyph } from './glyphs';

export interface SummaryProps {
  percentDone: number;
  doneCount: number;
  total: number;
  openCount: number;
  dueTodayCount: number;
}

export const Summary = memo(function Summary({
  percentDone,
  doneCount,
  total,
  openCount,
  dueTodayCount,
}: SummaryProps) {
  const ringStyle = { '--p': `${(percentDone * 36) / 10}deg` } as CSSProperties;
  return (
    <section className="summary">
      <div className="card progress">
        <small>Progress</small>
        <div>
          <div className="ring" style={ringStyle}>
            <b>{percentDone}%</b>
          </div>
          <p>
            <strong>
              {doneCount} of {total}
            </strong>
            <em>tasks crossed off</em>
          </p>
        </div>
      </div>
      <div className="card">
        <small>Still moving</small>
        <div className="metric">
          <span className="coral">
            <CircleGlyph />
          </span>
          <strong>{openCount}</strong>
        </div>
        <p>{openCount === 1 ? 'open task' : 'open tasks'}</p>
      </div>
      <div className="card">
        <small>Due today</small>
        <div className="metric">
          <span className="violet">
            <CalendarDaysGlyph />
          </span>
          <strong>{dueTodayCount}</strong>
        </div>
        <p>worth a look</p>
      </div>
    </section>
  );
});
