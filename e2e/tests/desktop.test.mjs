// The running window as a dock sees it: its WM_CLASS must lead to the desktop file, so the
// window is grouped under the launcher and shown with the app's icon.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { repoRoot } from '../lib/app.mjs';
import { desktopEntry, windowClass, windowIcon } from '../lib/desktop.mjs';
import { decodePng } from '../lib/png.mjs';
import { appForSuite } from '../lib/suite.mjs';

const desktopFile = join(repoRoot, 'native', 'data', 'com.marbeck.veltrow.desktop');
appForSuite();

test("the window's WM_CLASS is the desktop file's StartupWMClass and its name", async () => {
  const entry = await desktopEntry(desktopFile);
  const { instance } = windowClass('Veltrow');
  assert.equal(instance, entry.StartupWMClass);
  assert.equal(`${instance}.desktop`, basename(desktopFile));
});

// The icon is given to the window once it has been mapped, so it comes a moment after the window.
test('the window carries the app icon, pixel for pixel', async () => {
  let icon;
  for (const deadline = Date.now() + 5000; Date.now() < deadline;) {
    icon = windowIcon('Veltrow');
    if (icon !== undefined) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.ok(icon, 'the window never got an icon');
  const png = decodePng(readFileSync(join(repoRoot, 'build', 'icons', 'com.marbeck.veltrow.png')));
  assert.deepEqual([icon.width, icon.height], [png.width, png.height]);
  const expected = [];
  for (let at = 0; at < png.width * png.height; at += 1) {
    const [r, g, b, a] = png.pixels.subarray(at * 4, at * 4 + 4);
    expected.push(((a << 24) | (r << 16) | (g << 8) | b) >>> 0);
  }
  assert.deepEqual(icon.argb, expected);
});
