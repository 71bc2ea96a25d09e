// Starts the installed app through the launcher named by VELTROW_BINARY, in the given home, and
// checks what its user sees: the workspace screen, in a window that the installed desktop file
// claims by its WM_CLASS. Keeps the home for the caller, and saves a screenshot.
//   node check-installed-app.mjs HOME DESKTOP_FILE SCREENSHOT
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import { PrivateHome, RunningApp } from '../../e2e/lib/app.mjs';
import { desktopEntry, windowClass } from '../../e2e/lib/desktop.mjs';

const [homeDir, desktopFile, screenshotFile] = process.argv.slice(2);
const home = new PrivateHome(homeDir);
for (const dir of [home.dataHome, home.cacheHome, home.configHome]) {
  await mkdir(dir, { recursive: true });
}

const app = await RunningApp.start(home);
let status;
try {
  await app.waitForWorkspace();
  const loaded = await app.invoke('load_data', {});
  assert.equal(loaded.rejected, undefined, `load_data failed: ${loaded.rejected}`);
  console.log('ok   the workspace screen is shown and the store answers');

  const entry = await desktopEntry(desktopFile);
  const { instance } = windowClass('Veltrow');
  assert.equal(instance, entry.StartupWMClass, "WM_CLASS is not the desktop file's StartupWMClass");
  console.log(`ok   WM_CLASS ${instance} is the installed desktop file's StartupWMClass`);

  await writeFile(screenshotFile, await app.session.screenshot());
} finally {
  status = await app.quit();
}
assert.equal(status, 0, `the app ended with status ${status}`);
assert.ok(existsSync(home.database), `${home.database} was not written`);
console.log(`ok   the app ended with status 0 and stored the workspace in ${home.database}`);
