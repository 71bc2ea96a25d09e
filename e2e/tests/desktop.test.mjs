// The running window as a dock sees it: its WM_CLASS must lead to the desktop file, so the
// window is grouped under the launcher and shown with the app's icon.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { basename, join } from 'node:path';
import { PrivateHome, RunningApp, repoRoot } from '../lib/app.mjs';
import { desktopEntry, windowClass } from '../lib/desktop.mjs';

const desktopFile = join(repoRoot, 'native', 'data', 'com.marbeck.veltrow.desktop');
let home;
let app;

before(async () => {
  home = await PrivateHome.create();
  app = await RunningApp.start(home);
  await app.waitForWorkspace();
});

after(async () => {
  if (app) await app.quit().catch(() => {});
  await home?.remove();
});

test("the window's WM_CLASS is the desktop file's StartupWMClass and its name", async () => {
  const entry = await desktopEntry(desktopFile);
  const { instance } = windowClass('Veltrow');
  assert.equal(instance, entry.StartupWMClass);
  assert.equal(`${instance}.desktop`, basename(desktopFile));
});
