import { renderToString } from 'react-dom/server';
import { dayFromToday } from '../logic/dates';
import type { StartData } from '../state/use-app-state';
import { App } from './app';

/**
 * The markup of the page's start screen for `start`, as a start that brings it to life renders it
 * on the local day `today` (by default the clock's day, read once). Every due label, overdue mark
 * and figure is taken against that one day.
 */
export function drawStartScreen(start: StartData, today: string = dayFromToday(0)): string {
  return renderToString(<App start={start} today={today} />);
}
