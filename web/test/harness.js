// What the browser test and the measurements share: the paths of the builds,
// the native program's run of a module, the browser, and the page's cards.
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
export const repo = resolve(here, '../..');

// Each path can be given by an environment variable.
export const paths = {
  site: resolve(process.env.TAVREL_WEB_SITE ?? join(repo, 'build-web')),
  plainSite: process.env.TAVREL_WEB_PLAIN_SITE ? resolve(process.env.TAVREL_WEB_PLAIN_SITE) : null,
  program: resolve(process.env.TAVREL_BIN ?? join(repo, 'build-web-native/tavrel')),
  moduleMaker: resolve(process.env.TAVREL_WEB_MODULE_MAKER ?? join(repo, 'build-web-native/web/make_web_test_modules')),
  artifacts: join(here, 'artifacts'),
};

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name);
      if (existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no chromium on PATH; set CHROMIUM to the browser to use');
}

// The machine has no network: nothing in the browser may try to reach one.
export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    // Sound may start without a click, so that the listening test can play.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The name the program gives the MOD of a source file in -d, which the page
// must give too: an .xm extension in any case replaced, else .mod added.
export function modName(fileName) {
  return (fileName.length > 3 && /\.xm$/i.test(fileName) ? fileName.slice(0, -3) : fileName) + '.mod';
}

const latin = new TextDecoder('windows-1252');

// The program's option for a target of the page: none for the standard
// one, else the target's name (--faithful, --amiga).
const targetOptions = (target) => (target === 'standard' ? [] : [`--${target}`]);

// `tavrel [--faithful] [OPTIONS] SRC DEST` run in the destination's folder, as
// the page names it: status, standard output and error as text, and the MOD's hash.
export function runNative(source, dir, { faithful = false, target = faithful ? 'faithful' : 'standard', options = [], destination = modName(basename(source)) } = {}) {
  const args = [...targetOptions(target), ...options, source, destination];
  const run = spawnSync(paths.program, args, { cwd: dir, maxBuffer: 64 << 20 });
  if (run.error) throw run.error;
  const modPath = join(dir, destination);
  const mod = run.status === 0 && existsSync(modPath) ? readFileSync(modPath) : null;
  return {
    status: run.status,
    stdout: latin.decode(run.stdout),
    stderr: latin.decode(run.stderr),
    modPath: mod ? modPath : null,
    modSize: mod ? mod.length : 0,
    modHash: mod ? sha256(mod) : null,
  };
}

// Whether the native program converts to `target`: one that does not know
// its option prints its usage and stops with status 1.
export function nativeHasTarget(target, sample, dir) {
  const run = runNative(sample, dir, { target, destination: `${target}-probe.mod` });
  return !(run.status === 1 && /^(tavrel source\.xm dest\.mod|tavrel: )/.test(run.stderr));
}

export function makeTestModules(dir) {
  execFileSync(paths.moduleMaker, [dir]);
}

export function nativeLosses(source, faithful) {
  return latin.decode(execFileSync(paths.moduleMaker, ['losses', ...(faithful ? ['--faithful'] : []), source]));
}

// Records each card's states as they change, so that a short "converting"
// state is seen however quickly it passes.
export async function watchStates(page) {
  await page.evaluate(() => {
    window.seenStates = new Map();
    const note = (card) => {
      const name = card.querySelector('.file-name')?.textContent;
      if (!window.seenStates.has(card)) window.seenStates.set(card, { name, states: [] });
      const states = window.seenStates.get(card).states;
      if (states[states.length - 1] !== card.dataset.state) states.push(card.dataset.state);
    };
    new MutationObserver((records) => {
      for (const record of records) {
        if (record.type === 'attributes' && record.target.matches?.('.card')) note(record.target);
        for (const node of record.addedNodes ?? []) if (node.matches?.('.card')) note(node);
      }
    }).observe(document.getElementById('results'), { subtree: true, childList: true, attributes: true, attributeFilter: ['data-state'] });
  });
}

export const seenStates = (page) => page.evaluate(() => [...window.seenStates.values()]);

// `prepare(context)` runs before the page loads (routes, say).
export async function openPage(browser, url, options = {}, prepare = async () => {}) {
  const context = await browser.newContext({ acceptDownloads: true, ...options });
  await prepare(context);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  await page.goto(url);
  await page.waitForSelector('html.ready');
  return { context, page, problems };
}

export const FINAL_STATES = ['done', 'unplayable', 'error', 'refused', 'failed'];

// Waits until every card has reached a final state; returns what each shows.
export async function readCards(page, count, timeout = 120000) {
  await page.waitForFunction(({ count, finals }) => {
    const cards = [...document.querySelectorAll('#results .card')];
    return cards.length >= count && cards.every((card) => finals.includes(card.dataset.state));
  }, { count, finals: FINAL_STATES }, { timeout, polling: 50 });
  return page.evaluate(() => [...document.querySelectorAll('#results .card')].map((card) => {
    const visible = (selector) => {
      const element = card.querySelector(selector);
      return element && !element.hidden ? element : null;
    };
    const link = visible('.download');
    return {
      name: card.querySelector('.file-name').textContent,
      state: card.dataset.state,
      status: card.dataset.status,
      id: card.id,
      mode: card.querySelector('.mode-used').textContent,
      details: visible('.details')?.textContent ?? '',
      again: visible('.again') ? {
        label: card.querySelector('.again-label').textContent,
        targets: [...card.querySelectorAll('.again-button')].map((button) => button.dataset.target),
      } : null,
      listen: Boolean(visible('.listen')),
      report: visible('.report') ? card.querySelector('.report pre').textContent : '',
      warningLines: [...card.querySelectorAll('.report .line.warning')].map((line) => line.textContent),
      errorLines: [...card.querySelectorAll('.report .line.error')].map((line) => line.textContent),
      losses: visible('.losses') ? card.querySelector('.losses pre').textContent : '',
      problemTitle: visible('.problem') ? card.querySelector('.problem-title').textContent : '',
      problemText: visible('.problem') ? card.querySelector('.problem-text').textContent : '',
      download: link ? { href: link.href, name: link.download } : null,
      elapsedMs: Number(card.dataset.elapsedMs),
      callMs: Number(card.dataset.callMs),
    };
  }));
}

// The hash and size of a download's bytes, read from its object URL inside
// the page: no download is made, and large MODs never cross to the test.
export function blobDigest(page, href) {
  return page.evaluate(async (href) => {
    const bytes = await (await fetch(href)).arrayBuffer();
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return { size: bytes.byteLength, hash: [...digest].map((b) => b.toString(16).padStart(2, '0')).join('') };
  }, href);
}
