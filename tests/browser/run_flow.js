#!/usr/bin/env node
// Runs one browser flow against the module's web server in the system's
// headless Chromium, driven by playwright-core (no browser download).
//
//   node run_flow.js FLOW.js BASE_URL ARTIFACT_DIR [JSON_ARGS]
//
// FLOW.js exports an async function ({page, context, baseUrl, artifacts,
// screenshot, args}) that returns a JSON-serialisable result. The runner
// prints "RESULT <json>" on success; on failure it saves a screenshot of
// the page as <flow>-failure.png and exits with status 1.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.TARKO_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-proxy-server',
];
const FLOW_TIMEOUT_MS = 90000;

async function main() {
  const [flowPath, baseUrl, artifacts, argsJson] = process.argv.slice(2);
  if (!flowPath || !baseUrl || !artifacts) {
    console.error('usage: run_flow.js FLOW.js BASE_URL ARTIFACT_DIR [JSON_ARGS]');
    process.exit(2);
  }
  const flow = require(path.resolve(flowPath));
  const name = path.basename(flowPath, '.js');
  fs.mkdirSync(artifacts, { recursive: true });
  // A fresh profile for every run: no cache, cookies or storage carried over.
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarko310-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1024, height: 768 },
  });
  context.setDefaultTimeout(15000);
  const page = context.pages()[0] || (await context.newPage());
  const screenshot = (file) => page.screenshot({ path: path.join(artifacts, file), fullPage: true });
  let failed = null;
  let result = null;
  const timer = setTimeout(() => {
    console.error(`flow ${name} took longer than ${FLOW_TIMEOUT_MS} ms`);
    process.exit(1);
  }, FLOW_TIMEOUT_MS);
  try {
    result = await flow({
      page, context, baseUrl, artifacts, screenshot,
      args: argsJson ? JSON.parse(argsJson) : {},
    });
  } catch (error) {
    failed = error;
    await screenshot(`${name}-failure.png`).catch(() => {});
  } finally {
    clearTimeout(timer);
    await context.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  }
  if (failed) {
    console.error(failed && failed.stack ? failed.stack : String(failed));
    process.exit(1);
  }
  console.log('RESULT ' + JSON.stringify(result === undefined ? null : result));
}

main().catch((error) => {
  console.error(error && error.stack ? error.stack : String(error));
  process.exit(1);
});
