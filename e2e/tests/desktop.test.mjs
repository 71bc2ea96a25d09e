// The running window as a dock sees it: its WM_CLASS must lead to the desktop file, so the
// window is grouped under the launcher and shown with the app's icon.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { basename, join } from 'node:path';
import { repoRoot } from '../lib/app.mjs';
import { desktopEntry, windowClass } from '../lib/desktop.mjs';
import { appForSuite } from '../lib/suite.mjs';

const desktopFile = join(repoRoot, 'native', 'data', 'com.marbeck.veltrow.desktop');
appForSuite();

test("the window's WM_CLASS is the desktop file's StartupWMClass and its name", async () => {
  const entry = await desktopEntry(desktopFile);
  const { instance } = windowClass('Veltrow');
  assert.equal(instance, entry.StartupWMClass);
  assert.equal(`${instance}.desktop`, basename(desktopFile));
});
