/**
 * Frames drawn only when a test says so: `afterFrame` waits for the next `draw`, as a save
 * waits for the frame that shows its change.
 */
export function fakeFrames() {
  let waiting: (() => void)[] = [];
  return {
    afterFrame: () => new Promise<void>((resolve) => waiting.push(resolve)),
    /** How many waits the next frame will end. */
    waiting: () => waiting.length,
    /** Draws a frame: every wait begun before it ends. */
    draw() {
      const ended = waiting;
      waiting = [];
      for (const resolve of ended) resolve();
    },
  };
}
