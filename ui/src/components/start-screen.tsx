import { renderToString } from 'react-dom/server';
import type { StartData } from '../state/use-app-state';
import { App } from './app';

/** The markup of the page's start screen for `start`, as a start that brings it to life renders it. */
export function drawStartScreen(start: StartData): string {
  return renderToString(<App start={start} />);
}
