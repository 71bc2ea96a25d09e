import type { StartData } from '../state/use-app-state';

/**
 * Draws the screen a start shows of `start` on the local day `today` for the start snapshot. The
 * server renderer is loaded only now, when the window closes, in a chunk of its own.
 */
export async function drawStartScreen(start: StartData, today: string): Promise<string> {
  const screen = await import('./start-screen');
  return screen.drawStartScreen(start, today);
}
