import { existsSync } from 'node:fs';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { launchChromium } from '../support/chromium.mjs';
import { distDir, startStaticServer } from '../support/static-server.mjs';

export interface BrowserPage {
  url: string;
  context: BrowserContext;
  newPage(viewport?: { width: number; height: number }): Promise<Page>;
}

/** One Chromium and one static server for the file's tests; each test opens its own page. */
export function useBrowserPage(): BrowserPage {
  const browser = {} as BrowserPage;
  let closeBrowser: (() => Promise<void>) | undefined;
  let closeServer: (() => Promise<unknown>) | undefined;
  beforeAll(async () => {
    if (!existsSync(join(distDir, 'index.html'))) {
      throw new Error(`The built page is missing in ${distDir}: run "npm run build" first`);
    }
    const server = await startStaticServer();
    closeServer = server.close;
    const chromium = await launchChromium();
    closeBrowser = chromium.close;
    browser.url = server.url;
    browser.context = chromium.context;
    browser.newPage = async (viewport = { width: 1200, height: 780 }) => {
      const page = await chromium.context.newPage();
      await page.setViewportSize(viewport);
      const errors: string[] = [];
      page.on('pageerror', (error) => errors.push(error.message));
      page.on('close', () => {
        if (errors.length > 0) console.error('page errors:', errors);
      });
      return page;
    };
  });
  afterAll(async () => {
    await closeBrowser?.();
    await closeServer?.();
  });
  return browser;
}
