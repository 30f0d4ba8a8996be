'use strict';
// Shared set-up of the browser tests: one dev shell (plugin binary + fake gateway) and one
// headless Chromium from the system for a whole test file, a fresh page per test, and the
// small gestures Grafana's Select needs.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { startDevShell } = require('../devshell/server');

const ROOT = path.join(__dirname, '..', '..');
const SHOTS = path.join(ROOT, 'build', 'frontend-screenshots');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

async function startBrowserRig() {
  const shell = await startDevShell({ binary: process.env.PLUGIN_BINARY || undefined });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'varnholt-chromium-'));
  let browser;
  try {
    // A persistent context is how playwright takes a fresh --user-data-dir of our own.
    browser = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      viewport: { width: 1280, height: 900 },
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        // CI containers often have a tiny /dev/shm, which Chromium would otherwise crash on.
        '--disable-dev-shm-usage',
      ],
    });
  } catch (e) {
    await shell.close();
    throw e;
  }
  fs.mkdirSync(SHOTS, { recursive: true });
  const pageErrors = [];
  return {
    shell,
    gw: shell.gateway,
    pageErrors,
    // A fresh page with no stored query; any uncaught page error is collected.
    async page(hash = 'query') {
      for (const p of browser.pages()) {
        await p.close();
      }
      const page = await browser.newPage();
      page.setDefaultTimeout(15000);
      page.on('pageerror', (e) => pageErrors.push(e));
      // Clear what the last test stored from a light page of the same origin, so the shell
      // itself loads once.
      await page.goto(`${shell.url}public/plugins/larchwood-varnholt-datasource/plugin.json`);
      await page.evaluate(() => localStorage.clear());
      await page.goto(`${shell.url}#${hash}`);
      const tabs = { settings: 'Settings', query: 'Query', variable: 'Variable', annotations: 'Annotations' };
      await page.getByRole('tab', { name: tabs[hash] }).waitFor();
      return page;
    },
    async shot(page, name) {
      await page.screenshot({ path: path.join(SHOTS, `${name}.png`), fullPage: true });
    },
    async close() {
      await browser.close().catch(() => {});
      await shell.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens a Grafana Select (by its input's label or a CSS selector), types, and picks the option
// whose text contains `option`.
async function pick(page, target, typed, option = typed) {
  // A tooltip left open by the last hover would take the click.
  await page.mouse.move(0, 0);
  const input = target.startsWith('#') ? page.locator(target) : page.getByLabel(target, { exact: true });
  await input.click();
  await page.keyboard.type(typed);
  const item = page.getByRole('option').filter({ hasText: option }).first();
  await item.waitFor();
  await item.click();
}

// The chip texts of a MultiSelect, found by its input (a CSS selector).
async function chips(page, input) {
  return page
    .locator('[class*="grafana-select-value-container"]', { has: page.locator(input) })
    .locator('[class*="grafana-select-multi-value-container"]')
    .allTextContents();
}

async function queryJson(page) {
  return JSON.parse(await page.getByTestId('query-json').textContent());
}

module.exports = { startBrowserRig, pick, chips, queryJson };
