// The page in headless Chromium against the native program: the same
// modules, made by the project's builder, converted both ways, must give the
// same report, status and MOD bytes; and the page must survive a broken
// converter and work from the keyboard.
//
//   node --test page.test.js
// Paths: TAVREL_WEB_SITE (build-web), TAVREL_WEB_PLAIN_SITE (the build
// without SIMD, optional), TAVREL_BIN (the program), TAVREL_WEB_MODULE_MAKER,
// CHROMIUM (the browser).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  blobDigest, launchBrowser, makeTestModules, modName, nativeHasFaithful, nativeLosses, openPage, paths,
  readCards, runNative, seenStates, sha256, watchStates,
} from './harness.js';
import { startServer } from './server.js';

// The modules converted side by side with the program; large.xm takes a moment.
const CONVERTED = ['normal.xm', 'truncated.xm', 'not_xm.xm', 'multi_sample.xm', 'large.xm', 'wide.xm'];
const SMALL = ['normal.xm', 'truncated.xm', 'not_xm.xm', 'multi_sample.xm'];

let work;
let browser;
const servers = {};
let hasFaithful = false;
// native[mode][file]: the program's run; losses[mode][file]: the core's loss summary.
const native = { standard: {}, faithful: {} };
const losses = { standard: {}, faithful: {} };

const modulePath = (name) => join(work, 'modules', name);

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'tavrel-web-test-'));
  mkdirSync(join(work, 'modules'));
  makeTestModules(join(work, 'modules'));
  hasFaithful = nativeHasFaithful(modulePath('normal.xm'), join(work, 'modules'));
  for (const mode of ['standard', 'faithful']) {
    if (mode === 'faithful' && !hasFaithful) continue;
    const dir = join(work, mode);
    mkdirSync(dir);
    for (const name of CONVERTED)
      native[mode][name] = runNative(modulePath(name), dir, { faithful: mode === 'faithful' });
  }
  for (const name of CONVERTED) {
    losses.standard[name] = nativeLosses(modulePath(name), false);
    losses.faithful[name] = nativeLosses(modulePath(name), true);
  }
  browser = await launchBrowser();
  servers.main = await startServer(paths.site);
  if (paths.plainSite) servers.plain = await startServer(paths.plainSite);
});

after(async () => {
  await browser?.close();
  for (const server of Object.values(servers)) await server.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const cardNamed = (cards, name) => {
  const card = cards.find((candidate) => candidate.name === name);
  assert.ok(card, `a card for ${name}`);
  return card;
};

const warningLines = (text) => text.split('\n').filter((line) => line.includes('Warning!')).map((line) => `${line}\n`);

// One card against the program's run of the same file.
async function expectLikeNative(page, card, run, lossSummary) {
  const what = `${card.name} (${card.mode})`;
  assert.equal(card.status, String(run.status), `${what}: status`);
  assert.equal(card.report, run.stdout, `${what}: the report is the program's standard output`);
  assert.deepEqual(card.warningLines, warningLines(run.stdout), `${what}: warning lines marked`);
  if (run.status === 1) {
    assert.equal(card.state, 'error');
    assert.equal(card.problemTitle, run.stderr.trim(), `${what}: the program's error message`);
    assert.equal(card.download, null);
  } else if (run.status === 255) {
    const lastLine = run.stdout.trimEnd().split('\n').pop();
    assert.equal(card.state, 'error');
    assert.match(lastLine, / Error: /);
    assert.equal(card.problemTitle, lastLine.slice(lastLine.indexOf(' Error: ') + 1), `${what}: the program's error`);
    assert.deepEqual(card.errorLines, [`${lastLine}\n`]);
    assert.equal(card.download, null);
  } else {
    assert.equal(card.state, 'done');
    assert.equal(card.download?.name, modName(card.name));
    const digest = await blobDigest(page, card.download.href);
    assert.equal(digest.size, run.modSize, `${what}: MOD size`);
    assert.equal(digest.hash, run.modHash, `${what}: MOD bytes`);
    assert.equal(card.losses, lossSummary, `${what}: loss summary of the native core`);
    if (run.stderr !== '') assert.equal(card.losses, run.stderr, `${what}: the program's standard error`);
  }
}

// Chooses the files through the input, in `mode`, and waits for every card.
async function convertThroughInput(page, names, mode) {
  await page.check(`input[name="mode"][value="${mode}"]`);
  await watchStates(page);
  await page.setInputFiles('#files', names.map(modulePath));
  return readCards(page, names.length, 180000);
}

async function expectStatesSeen(page, names) {
  const seen = await seenStates(page);
  for (const name of names) {
    const entry = seen.find((candidate) => candidate.name === name);
    assert.ok(entry, `states of ${name} recorded`);
    const converting = entry.states.indexOf('converting');
    assert.ok(converting >= 0, `${name} showed "converting": ${entry.states.join(' > ')}`);
    assert.ok(converting < entry.states.length - 1, `${name} left "converting": ${entry.states.join(' > ')}`);
  }
}

// The longest gap between animation frames while `work` runs: the page is
// expected to stay responsive, which is measured here, not asserted.
async function longestFrameGap(page, work) {
  await page.evaluate(() => {
    window.frameGap = { last: performance.now(), longest: 0, running: true };
    const tick = (now) => {
      const gap = window.frameGap;
      gap.longest = Math.max(gap.longest, now - gap.last);
      gap.last = now;
      if (gap.running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const result = await work();
  const longest = await page.evaluate(() => {
    window.frameGap.running = false;
    return window.frameGap.longest;
  });
  return { result, longest };
}

describe('the page converts as the program does', () => {
  test('standard mode: report, status, errors, loss summary and MOD bytes', async (t) => {
    const { context, page, problems } = await openPage(browser, servers.main.url);
    try {
      const { result: cards, longest } = await longestFrameGap(page, () => convertThroughInput(page, CONVERTED, 'standard'));
      t.diagnostic(`longest frame gap while converting (large.xm among them): ${longest.toFixed(0)} ms`);
      assert.deepEqual(cards.map((card) => card.name), CONVERTED, 'one card per file, in the order chosen');
      for (const name of CONVERTED) {
        const card = cardNamed(cards, name);
        assert.equal(card.mode, 'Standard');
        await expectLikeNative(page, card, native.standard[name], losses.standard[name]);
      }
      await expectStatesSeen(page, CONVERTED);
      const large = cardNamed(cards, 'large.xm');
      t.diagnostic(`large.xm: download offered ${large.elapsedMs.toFixed(0)} ms after choosing; conversion call ${large.callMs.toFixed(0)} ms`);

      // A real download of one of them, by a click.
      const downloading = page.waitForEvent('download');
      await page.locator('.card', { hasText: 'normal.xm' }).locator('a.download').click();
      const download = await downloading;
      assert.equal(download.suggestedFilename(), 'normal.mod');
      assert.equal(sha256(readFileSync(await download.path())), native.standard['normal.xm'].modHash);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('faithful mode: as tavrel --faithful', async (t) => {
    const { context, page, problems } = await openPage(browser, servers.main.url);
    try {
      const cards = await convertThroughInput(page, CONVERTED, 'faithful');
      for (const name of CONVERTED) {
        const card = cardNamed(cards, name);
        assert.equal(card.mode, 'Faithful');
        if (card.state === 'done')
          assert.equal(card.losses, losses.faithful[name], `${name}: faithful loss summary of the native core`);
      }
      assert.deepEqual(problems, []);
      if (!hasFaithful) {
        t.skip('NOTE: the native program does not take --faithful yet; the faithful report, status and MOD bytes are not compared');
        return;
      }
      for (const name of CONVERTED)
        await expectLikeNative(page, cardNamed(cards, name), native.faithful[name], losses.faithful[name]);
    } finally {
      await context.close();
    }
  });

  test('the build without SIMD converts as the program does', async (t) => {
    if (!servers.plain) {
      t.skip('TAVREL_WEB_PLAIN_SITE not given');
      return;
    }
    const { context, page, problems } = await openPage(browser, servers.plain.url);
    try {
      const cards = await convertThroughInput(page, CONVERTED, 'standard');
      for (const name of CONVERTED)
        await expectLikeNative(page, cardNamed(cards, name), native.standard[name], losses.standard[name]);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe('the page', () => {
  test('names the MOD after the source as the program does', async () => {
    const bytes = readFileSync(modulePath('normal.xm'));
    const cases = [
      ['song.xm', 'song.mod'],
      ['SONG.XM', 'SONG.mod'],
      ['name', 'name.mod'],
      ['my.song.xm', 'my.song.mod'],
      ['.xm', '.xm.mod'],
      ['a.txt', 'a.txt.mod'],
      ['Mixed.xM', 'Mixed.mod'],
      ['song.mod', 'song.mod.mod'],
    ];
    const expected = native.standard['normal.xm'].stdout.replace(/Writing normal\.mod\.\.\.\n$/, '');
    const { context, page, problems } = await openPage(browser, servers.main.url);
    try {
      await page.setInputFiles('#files', cases.map(([name]) => ({ name, mimeType: 'application/octet-stream', buffer: bytes })));
      const cards = await readCards(page, cases.length);
      for (const [source, destination] of cases) {
        const card = cardNamed(cards, source);
        assert.equal(card.download?.name, destination, source);
        assert.equal(card.report, `${expected}Writing ${destination}...\n`, source);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('works with the keyboard alone', async () => {
    const { context, page, problems } = await openPage(browser, servers.main.url);
    try {
      // Tab reaches the mode first, whose arrows choose; then the file input.
      const focused = () => page.evaluate(() => {
        const element = document.activeElement;
        const style = getComputedStyle(element);
        return {
          id: element.id, tag: element.tagName, type: element.type ?? '', value: element.value ?? '',
          className: typeof element.className === 'string' ? element.className : '',
          outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2,
        };
      });
      await page.keyboard.press('Tab');
      let now = await focused();
      assert.equal(now.type, 'radio', 'the first Tab reaches the mode');
      assert.ok(now.outline, 'the focused mode shows it');
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.locator('input[name="mode"]:checked').getAttribute('value'), 'faithful');
      for (let tabs = 0; tabs < 5 && now.id !== 'files'; ++tabs) {
        await page.keyboard.press('Tab');
        now = await focused();
      }
      assert.equal(now.id, 'files', 'Tab reaches the file input');
      assert.ok(now.outline, 'the focused file input shows it');

      const choosing = page.waitForEvent('filechooser');
      await page.keyboard.press('Space');
      await (await choosing).setFiles(modulePath('normal.xm'));
      const [card] = await readCards(page, 1);
      assert.equal(card.state, 'done');
      assert.equal(card.mode, 'Faithful');

      for (let tabs = 0; tabs < 10 && !now.className.includes('download'); ++tabs) {
        await page.keyboard.press('Tab');
        now = await focused();
      }
      assert.ok(now.className.includes('download'), 'Tab reaches the download');
      assert.ok(now.outline, 'the focused download shows it');
      const downloading = page.waitForEvent('download');
      await page.keyboard.press('Enter');
      const download = await downloading;
      assert.equal(download.suggestedFilename(), 'normal.mod');
      const offered = await blobDigest(page, card.download.href);
      assert.equal(sha256(readFileSync(await download.path())), offered.hash, 'the download is the MOD offered');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('takes dropped files', async () => {
    const { context, page, problems } = await openPage(browser, servers.main.url);
    try {
      const bytes = [...readFileSync(modulePath('normal.xm'))];
      const highlighted = await page.evaluate((bytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(bytes)], 'dropped.xm'));
        document.body.dispatchEvent(new DragEvent('dragenter', { dataTransfer: transfer, bubbles: true }));
        const shown = document.getElementById('drop-zone').classList.contains('dragging');
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        return shown;
      }, bytes);
      assert.ok(highlighted, 'the drop zone shows a drag');
      const [card] = await readCards(page, 1);
      const run = native.standard['normal.xm'];
      assert.equal(card.report, run.stdout.replace('Writing normal.mod...', 'Writing dropped.mod...'));
      assert.equal(card.download?.name, 'dropped.mod');
      assert.equal((await blobDigest(page, card.download.href)).hash, run.modHash);
      assert.equal(await page.evaluate(() => document.getElementById('drop-zone').classList.contains('dragging')), false);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  // A converter that cannot load, or a worker that dies, fails the file with
  // a message; the next file gets a new worker and converts.
  const failures = [
    { what: 'a damaged tavrel.wasm', url: '**/tavrel.wasm', reply: { status: 200, contentType: 'application/wasm', body: 'not a module' } },
    { what: 'a worker script that throws', url: '**/worker.js', reply: { status: 200, contentType: 'text/javascript', body: 'throw new Error("worker stopped");' } },
    { what: 'a missing loader', url: '**/tavrel.js', reply: { status: 404, contentType: 'text/plain', body: 'Not found' } },
  ];
  for (const failure of failures) {
    test(`shows a message for ${failure.what}, then recovers`, async () => {
      const { context, page } = await openPage(browser, servers.main.url);
      try {
        await context.route(failure.url, (route) => route.fulfill(failure.reply));
        await page.setInputFiles('#files', modulePath('normal.xm'));
        const [card] = await readCards(page, 1, 30000);
        assert.equal(card.state, 'failed');
        assert.equal(card.problemTitle, 'The converter stopped');
        assert.match(card.problemText, /^The page could not convert this file: .+\. Try again, or use the tavrel program\.$/);
        assert.equal(card.download, null);

        await context.unroute(failure.url);
        await page.setInputFiles('#files', modulePath('normal.xm'));
        const [again] = await readCards(page, 2, 30000);
        assert.equal(again.state, 'done');
        assert.equal((await blobDigest(page, again.download.href)).hash, native.standard['normal.xm'].modHash);
      } finally {
        await context.close();
      }
    });
  }

  test('screenshots: desktop, phone width, dark', async () => {
    mkdirSync(paths.artifacts, { recursive: true });
    const shots = [
      { file: 'page-first-visit.png', options: { viewport: { width: 1280, height: 900 } }, files: [] },
      { file: 'page.png', options: { viewport: { width: 1280, height: 900 } } },
      { file: 'page-phone.png', options: { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true } },
      { file: 'page-dark.png', options: { viewport: { width: 1280, height: 900 }, colorScheme: 'dark' } },
    ];
    for (const shot of shots) {
      const { context, page, problems } = await openPage(browser, servers.main.url, shot.options);
      try {
        const files = shot.files ?? [modulePath('normal.xm'), modulePath('multi_sample.xm')];
        if (files.length > 0) {
          await page.setInputFiles('#files', files);
          await readCards(page, files.length);
        }
        const width = await page.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(width <= shot.options.viewport.width, `${shot.file}: no sideways scrolling (${width} px)`);
        await page.screenshot({ path: join(paths.artifacts, shot.file), fullPage: true });
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    }
  });
});
