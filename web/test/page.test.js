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
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { gzipSync } from 'node:zlib';
import { unzipSync } from 'fflate';

import {
  blobDigest, launchBrowser, makeTestModules, modName, nativeHasTarget, nativeLosses, openPage, paths,
  readCards, runNative, seenStates, sha256, watchStates,
} from './harness.js';
import { startServer } from './server.js';

// The modules converted side by side with the program; large.xm takes a moment.
const CONVERTED = ['normal.xm', 'truncated.xm', 'not_xm.xm', 'id_only.xm', 'multi_sample.xm', 'large.xm', 'wide.xm'];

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
  hasFaithful = nativeHasTarget('faithful', modulePath('normal.xm'), join(work, 'modules'));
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
    // A MOD with no song position or no pattern opens in no player.
    const mod = readFileSync(run.modPath);
    const playable = mod[950] > 0 && mod.length > 1084;
    assert.equal(card.state, playable ? 'done' : 'unplayable', `${what}: state`);
    assert.equal(card.listen, playable, `${what}: listening offered`);
    if (!playable) assert.equal(card.problemTitle, 'No player opens this MOD');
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
  await page.check(`input[name="target"][value="${mode}"]`);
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
    const expected = native.faithful['normal.xm'].stdout.replace(/Writing normal\.mod\.\.\.\n$/, '');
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
      // Tab reaches the target first, whose arrows choose; then the file input.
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
      assert.equal(now.type, 'radio', 'the first Tab reaches the target');
      assert.equal(now.value, 'faithful', 'Faithful is preselected');
      assert.ok(now.outline, 'the focused target shows it');
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.locator('input[name="target"]:checked').getAttribute('value'), 'standard');
      for (let tabs = 0; tabs < 5 && now.id !== 'files'; ++tabs) {
        await page.keyboard.press('Tab');
        now = await focused();
      }
      assert.equal(now.id, 'files', 'Tab reaches the file input');
      assert.ok(now.outline, 'the focused file input shows it');

      // Playwright takes over the chooser a moment after it is asked to; a
      // busy machine can let the first Space open the browser's own.
      let chooser = null;
      for (let tries = 0; tries < 3 && !chooser; ++tries) {
        const choosing = page.waitForEvent('filechooser', { timeout: 5000 }).catch(() => null);
        await page.keyboard.press('Space');
        chooser = await choosing;
      }
      assert.ok(chooser, 'Space on the file input opens the file chooser');
      await chooser.setFiles(modulePath('normal.xm'));
      const [card] = await readCards(page, 1);
      assert.equal(card.state, 'done');
      assert.equal(card.mode, 'Standard');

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
      const run = native.faithful['normal.xm'];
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
      // The page loads its converter at once: the fault is there from the start.
      const { context, page } = await openPage(browser, servers.main.url, {},
        (context) => context.route(failure.url, (route) => route.fulfill(failure.reply)));
      try {
        await page.setInputFiles('#files', modulePath('normal.xm'));
        const [card] = await readCards(page, 1, 30000);
        assert.equal(card.state, 'failed');
        assert.equal(card.problemTitle, 'The converter stopped');
        assert.match(card.problemText, /^The page could not convert this file: .+\. Try again, or use the tavrel program\.$/);
        assert.equal(card.download, null);

        assert.deepEqual(card.again?.targets, ['standard'], 'a failed card offers the other target');

        await context.unroute(failure.url);
        await page.setInputFiles('#files', modulePath('normal.xm'));
        const [again] = await readCards(page, 2, 30000);
        assert.equal(again.state, 'done');
        assert.equal((await blobDigest(page, again.download.href)).hash, native.faithful['normal.xm'].modHash);
      } finally {
        await context.close();
      }
    });
  }

  test('screenshots: desktop, phone width, dark; loss lines wrap', async () => {
    mkdirSync(paths.artifacts, { recursive: true });
    const desktop = { viewport: { width: 1280, height: 900 } };
    const phone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
    const set = ['normal.xm', 'not_xm.xm', 'id_only.xm', 'multi_sample.xm'];
    const shots = [
      { file: 'page-first-visit.png', options: desktop, files: [] },
      { file: 'page.png', options: desktop },
      { file: 'page-standard.png', options: desktop, target: 'standard' },
      { file: 'page-amiga.png', options: desktop, target: 'amiga', sampleMemory: '512', ifOffered: true },
      { file: 'page-phone-amiga-refused.png', options: phone, target: 'amiga', sampleMemory: '12k', files: [], ifOffered: true },
      { file: 'page-set.png', options: desktop, files: set, target: 'standard' },
      { file: 'page-phone.png', options: phone, target: 'standard' },
      { file: 'page-phone-set.png', options: phone, files: set },
      { file: 'page-dark.png', options: { ...desktop, colorScheme: 'dark' }, files: set },
    ];
    for (const shot of shots) {
      const { context, page, problems } = await openPage(browser, servers.main.url, shot.options);
      try {
        if (shot.ifOffered) {
          // A target the core may not know: offered once the converter has said so.
          await page.waitForFunction(() => document.querySelector('.mode-choice[data-target="standard"] input').disabled === false);
          if (await page.locator(`.mode-choice[data-target="${shot.target}"]`).isHidden()) continue;
        }
        if (shot.target) await page.check(`input[name="target"][value="${shot.target}"]`);
        if (shot.sampleMemory) {
          await page.fill('#sample-memory', shot.sampleMemory);
          await page.keyboard.press('Enter');
        }
        const files = (shot.files ?? ['normal.xm', 'multi_sample.xm']).map(modulePath);
        if (files.length > 0) {
          await page.setInputFiles('#files', files);
          await readCards(page, files.length);
        }
        const width = await page.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(width <= shot.options.viewport.width, `${shot.file}: no sideways scrolling (${width} px)`);
        const cutOff = await page.evaluate(() => [...document.querySelectorAll('.losses:not([hidden]) pre')]
          .filter((pre) => pre.scrollWidth > pre.clientWidth + 1).map((pre) => pre.textContent));
        assert.deepEqual(cutOff, [], `${shot.file}: every loss line fits its box`);
        await page.screenshot({ path: join(paths.artifacts, shot.file), fullPage: true });
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    }
  });
});

// What a player of the page shows, read from its card.
const listening = (page, cardId) => page.evaluate((id) => {
  const section = document.querySelector(`#${id} .listen`);
  return {
    playing: section.dataset.playing,
    which: section.dataset.which,
    position: Number(section.dataset.position ?? NaN),
    level: Number(section.dataset.level ?? 0),
    seeking: section.dataset.seeking === 'true',
    xmDuration: section.dataset.xmDuration === undefined ? null : Number(section.dataset.xmDuration),
    modDuration: section.dataset.modDuration === undefined ? null : Number(section.dataset.modDuration),
    clock: section.querySelector('.clock').textContent,
    note: section.querySelector('.listen-note').hidden ? '' : section.querySelector('.listen-note').textContent,
  };
}, cardId);

const until = (page, cardId, check, timeout = 30000) => page.waitForFunction(
  ({ id, check }) => new Function('section', `return ${check}`)(document.querySelector(`#${id} .listen`)),
  { id: cardId, check }, { timeout, polling: 20 });

describe('targets', () => {
  test('Faithful is chosen and marked for listening; each target says where its MOD plays', async (t) => {
    const { context, page, problems } = await openPage(browser, servers.main.url);
    try {
      // The targets offered once the converter has said which it knows.
      await page.waitForFunction(() => document.querySelector('.mode-choice[data-target="standard"] input').disabled === false);
      const offered = await page.evaluate(() => [...document.querySelectorAll('.mode-choice')].filter((choice) => !choice.hidden)
        .map((choice) => ({ name: choice.querySelector('input').value, checked: choice.querySelector('input').checked, text: choice.textContent.replace(/\s+/g, ' ').trim() })));
      assert.deepEqual(offered.slice(0, 2).map((target) => target.name), ['faithful', 'standard']);
      assert.deepEqual(offered.filter((target) => target.checked).map((target) => target.name), ['faithful']);
      assert.match(offered[0].text, /for listening/);
      assert.match(offered[1].text, /classic byte layout/);
      const amiga = offered.find((target) => target.name === 'amiga');
      if (amiga) assert.match(amiga.text, /plays in ProTracker on an Amiga/);

      const compatibility = { faithful: 'plays in PC players and trackers', standard: 'plays in PC players and trackers', amiga: 'plays in ProTracker on an Amiga' };
      for (const { name } of offered) {
        await page.check(`input[name="target"][value="${name}"]`);
        await page.setInputFiles('#files', modulePath('normal.xm'));
        const [card] = await readCards(page, 1);
        assert.equal(card.state, 'done', name);
        assert.match(card.details, /^\d+ channels? · \d+ patterns? · \d+ samples? written · /, name);
        assert.ok(card.details.endsWith(compatibility[name]), `${name}: ${card.details}`);
        // A target beyond these two is compared with the program when it takes the option.
        if (!native[name]) {
          const dir = join(work, name);
          mkdirSync(dir, { recursive: true });
          native[name] = nativeHasTarget(name, modulePath('normal.xm'), dir)
            ? { 'normal.xm': runNative(modulePath('normal.xm'), dir, { target: name }) } : {};
          if (!native[name]['normal.xm']) t.diagnostic(`NOTE: the program takes no --${name}; its MOD bytes are not compared`);
        }
        if (native[name]['normal.xm']) {
          assert.equal((await blobDigest(page, card.download.href)).hash, native[name]['normal.xm'].modHash, `${name}: MOD bytes`);
          // What the card says was written is what the program wrote.
          const mod = readFileSync(native[name]['normal.xm'].modPath);
          const channels = Number(card.details.match(/^(\d+) channel/)[1]);
          const patterns = Number(card.details.match(/ (\d+) pattern/)[1]);
          const samples = Number(card.details.match(/ (\d+) samples? written/)[1]);
          let slots = 0;
          for (let slot = 0; slot < 31; ++slot) slots += mod.readUInt16BE(20 + slot * 30 + 22) > 0 ? 1 : 0;
          assert.equal(samples, slots, `${name}: samples written`);
          const order = [...mod.subarray(952, 1080)];
          assert.equal(patterns, Math.max(...order) + 1, `${name}: patterns written`);
          const tag = mod.subarray(1080, 1084).toString('latin1');
          const tagged = tag === 'M.K.' ? 4 : Number((tag.match(/^(\d+)CH/) ?? tag.match(/^(\d)CHN/) ?? [])[1]);
          assert.equal(channels, tagged, `${name}: channels (tag ${tag})`);
        }
        await page.click('#clear');
      }
      // The last target chosen is chosen again on the next visit.
      await page.reload();
      await page.waitForFunction(() => document.querySelector('.mode-choice[data-target="standard"] input').disabled === false);
      const last = offered[offered.length - 1].name;
      await page.waitForFunction((last) => document.querySelector('input[name="target"]:checked').value === last, last, { timeout: 5000 });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('another target chosen converts every card again; a card converts again by itself', async () => {
    const names = ['normal.xm', 'multi_sample.xm', 'not_xm.xm'];
    const { context, page, problems } = await openPage(browser, servers.main.url);
    try {
      let cards = await convertThroughInput(page, names, 'faithful');
      for (const name of names) {
        const card = cardNamed(cards, name);
        assert.equal(card.mode, 'Faithful');
        await expectLikeNative(page, card, native.faithful[name], losses.faithful[name]);
      }
      assert.ok(cardNamed(cards, 'normal.xm').again.targets.includes('standard'), 'a converted card offers the other targets');
      assert.equal(cardNamed(cards, 'not_xm.xm').again, null, 'no target converts a text file');

      await watchStates(page);
      await page.check('input[name="target"][value="standard"]');
      cards = await readCards(page, names.length);
      await expectStatesSeen(page, names);
      for (const name of names) {
        const card = cardNamed(cards, name);
        assert.equal(card.mode, 'Standard', name);
        await expectLikeNative(page, card, native.standard[name], losses.standard[name]);
      }
      const multi = cardNamed(cards, 'multi_sample.xm');
      assert.match(multi.again?.label ?? '', /^Faithful( and \w+)? converts? this file:$/, 'the failed card says which target converts it');
      assert.ok(multi.again.targets.includes('faithful'));
      assert.ok(!multi.again.targets.includes('standard'));

      // Its button converts that card alone.
      await page.locator(`#${multi.id} .again-button[data-target="faithful"]`).click();
      cards = await readCards(page, names.length);
      await expectLikeNative(page, cardNamed(cards, 'multi_sample.xm'), native.faithful['multi_sample.xm'], losses.faithful['multi_sample.xm']);
      assert.equal(cardNamed(cards, 'multi_sample.xm').mode, 'Faithful');
      assert.equal(cardNamed(cards, 'normal.xm').mode, 'Standard', 'the other cards stay as they were');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe('the Amiga target\'s sample memory', () => {
  // What the program does with the same module and budget.
  const amigaRun = (name, budget) => {
    const dir = join(work, `amiga-${budget || 'none'}`);
    mkdirSync(dir, { recursive: true });
    return runNative(modulePath(name), dir, { target: 'amiga', options: budget ? [`--sample-memory=${budget}`] : [] });
  };
  const budgetField = (page) => page.evaluate(() => {
    const box = document.querySelector('.budget');
    const problem = document.getElementById('sample-memory-problem');
    return {
      shown: !box.hidden && getComputedStyle(box).display !== 'none',
      value: document.getElementById('sample-memory').value,
      invalid: document.getElementById('sample-memory').getAttribute('aria-invalid') === 'true',
      problem: problem.hidden ? '' : problem.textContent,
    };
  });
  // Each card as the program converts its file with `budget` ('' for none).
  async function expectBudget(page, cards, names, budget) {
    for (const name of names) {
      const card = cardNamed(cards, name);
      const run = amigaRun(name, budget);
      assert.equal(run.status, 0, `${name}: the program converts with ${budget || 'no budget'}`);
      assert.equal(card.mode, budget ? `Amiga, samples within ${budget} KiB` : 'Amiga', name);
      assert.equal(card.state, 'done', name);
      assert.equal((await blobDigest(page, card.download.href)).hash, run.modHash, `${name} with ${budget || 'no budget'}: MOD bytes`);
      assert.equal(card.losses, run.stderr, `${name} with ${budget || 'no budget'}: the program's loss summary`);
      const last = card.losses.trimEnd().split('\n').pop();
      if (budget) assert.match(last, new RegExp(`^Sample memory: \\d+ bytes of sample data, within ${budget} KiB$`), name);
      else assert.doesNotMatch(card.losses, /^Sample memory:/m, name);
    }
  }

  test('a budget converts as tavrel --amiga --sample-memory; a refused one converts nothing', async () => {
    const names = ['normal.xm', 'truncated.xm'];
    const { context, page, problems } = await openPage(browser, servers.main.url);
    try {
      await page.waitForFunction(() => document.querySelector('.mode-choice[data-target="standard"] input').disabled === false);
      assert.equal((await budgetField(page)).shown, false, 'no field for Faithful');
      await page.check('input[name="target"][value="amiga"]');
      let field = await budgetField(page);
      assert.deepEqual(field, { shown: true, value: '', invalid: false, problem: '' }, 'the field, empty: no budget');
      assert.match(await page.textContent('#sample-memory-hint'), /An Amiga 500 has 512 KiB of chip memory/);
      assert.equal(await page.textContent('label[for="sample-memory"]'), 'Sample memory');

      let cards = await convertThroughInput(page, names, 'amiga');
      await expectBudget(page, cards, names, '');
      const unbudgeted = amigaRun('normal.xm', '').modHash;

      // From the keyboard: Tab from the target reaches the field; Enter takes the budget.
      await page.focus('input[name="target"][value="amiga"]');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'sample-memory');
      await watchStates(page);
      await page.keyboard.type('2');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelector('.card .mode-used').textContent.includes('KiB'));
      cards = await readCards(page, names.length);
      await expectStatesSeen(page, names);
      await expectBudget(page, cards, names, '2');
      assert.notEqual(amigaRun('normal.xm', '2').modHash, unbudgeted, 'the budget shortens the samples');

      // What the program refuses, the page refuses: it says why and converts nothing.
      const held = join(work, 'modules', 'held.xm');
      copyFileSync(modulePath('normal.xm'), held);
      for (const value of ['0', '16385', '12k', '-1', '1.5', '2 KiB', '99999999999999999999']) {
        const refused = runNative(modulePath('normal.xm'), join(work, 'amiga-none'), { target: 'amiga', options: [`--sample-memory=${value}`], destination: 'refused.mod' });
        assert.equal(refused.status, 1, `the program refuses ${value}`);
        assert.match(refused.stderr, /^tavrel: invalid sample memory /);
        await page.fill('#sample-memory', value);
        await page.keyboard.press('Tab');
        field = await budgetField(page);
        assert.ok(field.invalid, `${value}: the field is marked`);
        assert.equal(field.problem, `"${value}" is not a sample memory: give a whole number of KiB from 1 to 16384, or leave it empty for no limit. Nothing is converted for the Amiga until then.`);
      }
      await page.setInputFiles('#files', held);
      await page.waitForTimeout(500);
      const waiting = await page.evaluate(() => [...document.querySelectorAll('#results .card')].map((card) => ({
        name: card.querySelector('.file-name').textContent, state: card.dataset.state, download: !card.querySelector('.download').hidden })));
      assert.deepEqual(waiting.find((card) => card.name === 'held.xm'), { name: 'held.xm', state: 'waiting', download: false }, 'nothing converted');
      cards = await page.evaluate(() => [...document.querySelectorAll('#results .card .mode-used')].map((mode) => mode.textContent));
      assert.deepEqual(cards.slice(1), ['Amiga, samples within 2 KiB', 'Amiga, samples within 2 KiB'], 'the cards keep their budget');
      assert.match(await page.textContent('#summary'), /\(1 to go\)/);

      // Mended (spaces and a leading zero are forgiven), the held file converts and the others again.
      await page.fill('#sample-memory', ' 0512 ');
      await page.keyboard.press('Enter');
      cards = await readCards(page, names.length + 1);
      field = await budgetField(page);
      assert.deepEqual(field, { shown: true, value: '512', invalid: false, problem: '' });
      await expectBudget(page, cards, [...names, 'held.xm'], '512');

      // A refused text is forgotten with another target; the budget stays for the Amiga.
      await page.fill('#sample-memory', 'x');
      await page.keyboard.press('Tab');
      await page.check('input[name="target"][value="faithful"]');
      assert.equal((await budgetField(page)).shown, false, 'no field for Faithful');
      cards = await readCards(page, names.length + 1);
      assert.ok(cards.every((card) => card.mode === 'Faithful'));
      await page.check('input[name="target"][value="amiga"]');
      assert.deepEqual(await budgetField(page), { shown: true, value: '512', invalid: false, problem: '' });
      cards = await readCards(page, names.length + 1);
      await expectBudget(page, cards, names, '512');

      // Emptied: no budget.
      await page.fill('#sample-memory', '');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => [...document.querySelectorAll('.card .mode-used')].every((mode) => mode.textContent === 'Amiga'));
      cards = await readCards(page, names.length + 1);
      await expectBudget(page, cards, names, '');

      // The budget is kept for the next visit, with the target.
      await page.fill('#sample-memory', '1');
      await page.keyboard.press('Enter');
      await page.reload();
      await page.waitForSelector('html.ready');
      await page.waitForFunction(() => document.getElementById('sample-memory').value === '1', null, { timeout: 5000 });
      await page.setInputFiles('#files', modulePath('normal.xm'));
      cards = await readCards(page, 1);
      await expectBudget(page, cards, ['normal.xm'], '1');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe('a set of files', () => {
  test('the summary links the failed cards; Download all gives one ZIP of the program\'s MODs', async () => {
    const names = ['normal.xm', 'truncated.xm', 'not_xm.xm', 'id_only.xm', 'multi_sample.xm'];
    const { context, page, problems } = await openPage(browser, servers.main.url);
    try {
      const cards = await convertThroughInput(page, names, 'faithful');
      const converted = cards.filter((card) => card.state === 'done');
      const failed = cards.filter((card) => card.state !== 'done');
      assert.deepEqual(failed.map((card) => card.name).sort(), ['id_only.xm', 'not_xm.xm']);
      for (const card of converted) assert.ok(card.download, `${card.name} keeps its own download`);

      const summary = await page.evaluate(() => ({
        text: document.getElementById('summary').textContent,
        links: [...document.querySelectorAll('#summary a')].map((link) => ({ text: link.textContent, href: link.getAttribute('href') })),
      }));
      assert.equal(summary.text, `${converted.length} converted, ${failed.length} failed: not_xm.xm, id_only.xm`);
      assert.deepEqual(summary.links, [
        { text: 'not_xm.xm', href: `#${cardNamed(cards, 'not_xm.xm').id}` },
        { text: 'id_only.xm', href: `#${cardNamed(cards, 'id_only.xm').id}` },
      ]);
      await page.click('#summary a >> text=id_only.xm');
      assert.equal(await page.evaluate(() => document.activeElement.id), cardNamed(cards, 'id_only.xm').id, 'the link takes you to the card');

      const downloading = page.waitForEvent('download');
      await page.click('#download-all');
      const download = await downloading;
      assert.equal(download.suggestedFilename(), 'normal and 4 more.zip');
      const entries = unzipSync(new Uint8Array(readFileSync(await download.path())));
      assert.deepEqual(Object.keys(entries), ['normal.mod', 'truncated.mod', 'multi_sample.mod'], 'the MODs a player opens, in the order chosen');
      for (const [entry, bytes] of Object.entries(entries)) {
        const source = entry.replace(/\.mod$/, '.xm');
        assert.equal(sha256(bytes), native.faithful[source].modHash, `${entry} is the program's MOD`);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('a folder converts its .xm files, in subfolders too, into one archive named after it', async () => {
    const folder = join(work, 'chosen', 'my songs');
    mkdirSync(join(folder, 'more'), { recursive: true });
    copyFileSync(modulePath('normal.xm'), join(folder, 'normal.xm'));
    copyFileSync(modulePath('truncated.xm'), join(folder, 'more', 'truncated.XM'));
    copyFileSync(modulePath('not_xm.xm'), join(folder, 'notes.txt'));
    const { context, page, problems } = await openPage(browser, servers.main.url);
    try {
      await page.setInputFiles('#folder', folder);
      const cards = await readCards(page, 2);
      assert.deepEqual(cards.map((card) => card.name).sort(), ['normal.xm', 'truncated.XM'], 'the .xm files only');
      const downloading = page.waitForEvent('download');
      await page.click('#download-all');
      const download = await downloading;
      assert.equal(download.suggestedFilename(), 'my songs.zip');
      const entries = unzipSync(new Uint8Array(readFileSync(await download.path())));
      assert.deepEqual(Object.keys(entries).sort(), ['more/truncated.mod', 'normal.mod']);
      assert.equal(sha256(entries['normal.mod']), native.faithful['normal.xm'].modHash);
      assert.equal(sha256(entries['more/truncated.mod']), native.faithful['truncated.xm'].modHash);

      // A folder without a module says so.
      const empty = join(work, 'chosen', 'empty');
      mkdirSync(empty);
      copyFileSync(modulePath('not_xm.xm'), join(empty, 'notes.txt'));
      await page.setInputFiles('#folder', empty);
      await page.waitForSelector('#pick-note:not([hidden])');
      assert.equal(await page.textContent('#pick-note'), 'empty holds no .xm file.');
      assert.equal(await page.locator('#results .card').count(), 2);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('names the archive after the set and keeps entry names apart', async () => {
    const { context, page } = await openPage(browser, servers.main.url);
    try {
      const names = await page.evaluate(async () => {
        const { archiveName, entryNames } = await import('./archive.js');
        const file = (name, folder = '') => ({ file: { name }, folder });
        return {
          one: archiveName([file('song.xm')]),
          several: archiveName([file('song.xm'), file('b.xm'), file('c.xm')]),
          folder: archiveName([file('a.xm', 'chip tunes'), file('b.xm', 'chip tunes')]),
          folders: archiveName([file('a.xm', 'one'), file('b.xm', 'two')]),
          folderAndFile: archiveName([file('a.xm', 'one'), file('b.xm')]),
          entries: entryNames(['a.mod', 'A.mod', 'a.mod', 'b.mod', 'a (2).mod']),
        };
      });
      assert.deepEqual(names, {
        one: 'song.zip',
        several: 'song and 2 more.zip',
        folder: 'chip tunes.zip',
        folders: 'a and 1 more.zip',
        folderAndFile: 'a and 1 more.zip',
        entries: ['a.mod', 'A (2).mod', 'a (3).mod', 'b.mod', 'a (2) (2).mod'],
      });
    } finally {
      await context.close();
    }
  });
});

describe('listening', () => {
  test('loads the player on the first Play only; durations as libopenmpt; plays, is heard, A/B keeps the position', async (t) => {
    const durationsTool = process.env.TAVREL_MODULE_DURATIONS ?? join(paths.program, '..', 'web', 'module_durations');
    const run = native.faithful['normal.xm'];
    const [xmSeconds, modSeconds] = execFileSync(durationsTool, [modulePath('normal.xm'), run.modPath]).toString()
      .trim().split('\n').map((line) => Number(line.split(' ')[0]));

    // What the server sent, each file gzipped as a server would send it.
    const { served } = servers.main;
    served.length = 0;
    const sent = () => served.map(({ path, file }) => {
      const body = readFileSync(file);
      return { path, bytes: body.length, gzipped: gzipSync(body, { level: 9 }).length };
    });
    const playerFiles = () => sent().filter((request) => request.path.includes('/vendor/'));
    const { context, page, problems } = await openPage(browser, servers.main.url);
    try {
      await page.waitForFunction(() => document.querySelector('.mode-choice[data-target="standard"] input').disabled === false);
      await page.waitForLoadState('networkidle');
      const requests = sent();
      const firstLoad = requests.reduce((sum, request) => sum + request.gzipped, 0);
      t.diagnostic(`first load: ${requests.length} files, ${firstLoad} bytes gzipped (${requests.map((r) => `${r.path} ${r.gzipped}`).join(', ')})`);
      assert.ok(firstLoad <= 300 * 1024, `the first load is ${firstLoad} bytes gzipped`);
      assert.deepEqual(playerFiles(), [], 'no player before it is asked for');

      copyFileSync(modulePath('normal.xm'), modulePath('second.xm'));
      await page.setInputFiles('#files', [modulePath('normal.xm'), modulePath('second.xm')]);
      const cards = await readCards(page, 2);
      const first = cardNamed(cards, 'normal.xm');
      const second = cardNamed(cards, 'second.xm');
      assert.equal((await listening(page, first.id)).playing, 'stopped', 'nothing plays before a click');
      await page.waitForTimeout(300);
      assert.deepEqual(playerFiles(), [], 'converting loads no player either');

      await page.click(`#${first.id} .play`);
      await until(page, first.id, "section.dataset.playing === 'playing' && !section.dataset.seeking");
      const player = playerFiles();
      t.diagnostic(`the player: ${player.map((r) => `${r.path} ${r.bytes} bytes, ${r.gzipped} gzipped`).join('; ')}`);
      assert.ok(player.some((request) => request.path.endsWith('/libopenmpt.worklet.js')), 'libopenmpt loaded on Play');

      let state = await listening(page, first.id);
      assert.equal(state.which, 'mod', 'the MOD plays first');
      assert.ok(Math.abs(state.xmDuration - xmSeconds) <= xmSeconds * 0.01, `XM: ${state.xmDuration} s against ${xmSeconds} s`);
      assert.ok(Math.abs(state.modDuration - modSeconds) <= modSeconds * 0.01, `MOD: ${state.modDuration} s against ${modSeconds} s`);
      assert.match(state.clock, /of XM \d+:\d\d · MOD \d+:\d\d$/);

      // The position advances, and what comes out is not silence.
      const start = state.position;
      let loudest = 0;
      for (let look = 0; look < 10; ++look) {
        await page.waitForTimeout(60);
        loudest = Math.max(loudest, (await listening(page, first.id)).level);
      }
      state = await listening(page, first.id);
      assert.ok(state.position > start + 0.3, `the position went from ${start} to ${state.position}`);
      assert.ok(loudest > 0.01, `the output's peak is ${loudest}`);

      // A/B: the other one starts where the first was (libopenmpt seeks to the nearest row).
      for (const which of ['xm', 'mod']) {
        const { before, after } = await page.evaluate(async ({ id, which }) => {
          const section = document.querySelector(`#${id} .listen`);
          // The switch marks a seek, then the first position reported after it.
          const landed = new Promise((resolve) => {
            let sawSeek = false;
            const observer = new MutationObserver(() => {
              if (section.dataset.seeking) { sawSeek = true; return; }
              if (!sawSeek) return;
              observer.disconnect();
              resolve(Number(section.dataset.position));
            });
            observer.observe(section, { attributes: true, attributeFilter: ['data-seeking', 'data-position'] });
          });
          const before = Number(section.dataset.position);
          section.querySelector(`.which[data-which="${which}"]`).click();
          return { before, after: await landed };
        }, { id: first.id, which });
        t.diagnostic(`switched to ${which} at ${before.toFixed(3)} s, went on at ${after.toFixed(3)} s`);
        assert.ok(Math.abs(after - before) <= 0.1, `${which}: from ${before} s to ${after} s`);
        assert.equal((await listening(page, first.id)).which, which);
        await page.waitForTimeout(400);
      }

      // The position bar seeks (to the row starting there, or just after).
      await page.evaluate((id) => {
        const bar = document.querySelector(`#${id} .position`);
        bar.value = '10';
        bar.dispatchEvent(new Event('change'));
      }, first.id);
      await until(page, first.id, "!section.dataset.seeking");
      const sought = (await listening(page, first.id)).position;
      assert.ok(sought >= 9.99 && sought < 10.25, `the bar asked for 10 s, the player went on at ${sought} s`);

      // Pause holds the position.
      await page.click(`#${first.id} .play`);
      const paused = (await listening(page, first.id)).position;
      await page.waitForTimeout(300);
      state = await listening(page, first.id);
      assert.equal(state.playing, 'stopped');
      assert.ok(Math.abs(state.position - paused) < 0.05, `paused at ${paused} s, then ${state.position} s`);

      // One card at a time.
      await page.click(`#${second.id} .play`);
      await until(page, second.id, "section.dataset.playing === 'playing' && !section.dataset.seeking");
      assert.equal((await listening(page, first.id)).playing, 'stopped', 'the first card stopped');
      mkdirSync(paths.artifacts, { recursive: true });
      await page.screenshot({ path: join(paths.artifacts, 'page-listening.png'), fullPage: true });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe('the page opened from a file', () => {
  test('says how to serve it, and takes no file', async () => {
    const { context, page } = await openPage(browser, `file://${paths.site}/index.html`).catch(async () => {
      // From a file, app.js never loads, so the page never says it is ready.
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(`file://${paths.site}/index.html`);
      return { context, page };
    });
    try {
      const note = await page.evaluate(() => {
        const box = document.querySelector('.from-file-note');
        return { shown: getComputedStyle(box).display !== 'none', text: box.textContent.replace(/\s+/g, ' '), command: box.querySelector('code').textContent };
      });
      assert.ok(note.shown, 'the note is shown');
      assert.equal(note.command, `python3 -m http.server --bind 127.0.0.1 -d ${paths.site} 8000`);
      assert.match(note.text, /http:\/\/127\.0\.0\.1:8000\//);
      assert.equal(await page.locator('#files').isDisabled(), true);
      mkdirSync(paths.artifacts, { recursive: true });
      await page.screenshot({ path: join(paths.artifacts, 'page-from-file.png') });
    } finally {
      await context.close();
    }

    // Served, the note stays away.
    const served = await openPage(browser, servers.main.url);
    try {
      assert.equal(await served.page.evaluate(() => getComputedStyle(document.querySelector('.from-file-note')).display), 'none');
    } finally {
      await served.context.close();
    }
  });
});
