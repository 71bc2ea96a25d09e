import { after, before } from 'node:test';
import { PrivateHome, RunningApp } from './app.mjs';

/**
 * Starts the app in a private home before the calling suite's tests and quits it after them. The
 * returned object's `home` and `app` are set once the workspace is on screen; a suite's own
 * `before`, registered after this call, runs after that.
 */
export function appForSuite() {
  const suite = { home: undefined, app: undefined };
  before(async () => {
    suite.home = await PrivateHome.create();
    suite.app = await RunningApp.start(suite.home);
    await suite.app.waitForWorkspace();
  });
  after(async () => {
    if (suite.app) await suite.app.quit().catch(() => {});
    await suite.home?.remove();
  });
  return suite;
}
