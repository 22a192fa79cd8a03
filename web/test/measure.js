// Measures the page against the program, by hand (never a test):
//   [TARGET=faithful|standard|amiga] node measure.js FILE.xm...
// For each file: the time from choosing it to the download being offered
// (as the page counts it, from the input's change event), the conversion
// call alone in the worker, the program's whole run (`tavrel X.xm Y.mod`)
// and, with TAVREL_TIME_CONVERSION set to the time_conversion tool, the
// native in-memory conversion of the same bytes. Medians of RUNS (default 5).
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';

import { launchBrowser, modName, openPage, paths, readCards } from './harness.js';
import { startServer } from './server.js';

const runs = Number(process.env.RUNS ?? 5);
// The page's target, and the program's option for it.
const target = process.env.TARGET ?? 'faithful';
const targetOptions = target === 'standard' ? [] : [`--${target}`];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const files = process.argv.slice(2);
if (files.length === 0) {
  console.error('node measure.js FILE.xm...');
  process.exit(1);
}

const work = mkdtempSync(join(tmpdir(), 'tavrel-measure-'));
const server = await startServer(paths.site);
const browser = await launchBrowser();
try {
  for (const file of files) {
    const offered = [];
    const calls = [];
    const warmCalls = [];
    for (let run = 0; run < runs; ++run) {
      // A new page each time, as a visitor has: the converter loads with the
      // first file. The same file once more then times a warm converter.
      const { context, page } = await openPage(browser, server.url);
      await page.check(`input[name="target"][value="${target}"]`);
      await page.setInputFiles('#files', file);
      const [card] = await readCards(page, 1, 300000);
      if (card.state !== 'done') throw new Error(`${file}: ${card.state} ${card.problemText}`);
      offered.push(card.elapsedMs);
      calls.push(card.callMs);
      await page.setInputFiles('#files', [file, file, file, file]);
      const again = await readCards(page, 5, 300000);
      for (const warm of again.slice(0, 4)) warmCalls.push(warm.callMs);
      await context.close();
    }
    const whole = [];
    for (let run = 0; run < runs; ++run) {
      const start = process.hrtime.bigint();
      const done = spawnSync(paths.program, [...targetOptions, file, join(work, modName(basename(file)))], { stdio: 'ignore' });
      whole.push(Number(process.hrtime.bigint() - start) / 1e6);
      if (done.status !== 0) throw new Error(`${file}: the program stopped with status ${done.status}`);
    }
    let memory = '';
    if (process.env.TAVREL_TIME_CONVERSION) {
      const line = execFileSync(process.env.TAVREL_TIME_CONVERSION, [file, String(Math.max(runs, 30)), ...targetOptions]).toString();
      memory = `, native in-memory conversion: median ${line.match(/median ([\d.]+) ms/)[1]} ms`;
    }
    console.log(`${basename(file)} (${target}): download offered after ${median(offered).toFixed(1)} ms, ` +
      `page conversion call ${median(calls).toFixed(1)} ms (warm: ${median(warmCalls).toFixed(1)} ms); program's whole run ${median(whole).toFixed(1)} ms${memory}`);
  }
} finally {
  await browser.close();
  await server.close();
  rmSync(work, { recursive: true, force: true });
}
