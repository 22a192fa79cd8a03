// The page: takes .xm files from the file input or a drop, converts them one
// after the other in worker.js, and shows one card per file with the report
// as the program prints it, the loss summary, what the MOD holds, the MOD to
// download and to listen to beside its XM. A card converts again in another
// target; "Download all" gives every MOD in one ZIP.
import { archiveName, makeArchive } from './archive.js';
import { stopListening, wireListening } from './listen.js';

const MIB = 1024 * 1024;
const OUTPUT_LIMIT_MIB = 256;
// A worker whose memory grew past this is replaced once idle: WebAssembly
// memory never shrinks, and a tab that keeps a gigabyte is a poor neighbour.
const WORKER_MEMORY_KEPT = 256 * MIB;

// The targets the page can describe, in the order it offers them; the core
// says which of them it knows.
const TARGETS = {
  faithful: { label: 'Faithful', compatibility: 'plays in PC players and trackers' },
  standard: { label: 'Standard', compatibility: 'plays in PC players and trackers' },
  amiga: { label: 'Amiga', compatibility: 'plays in ProTracker on an Amiga' },
};
const DEFAULT_TARGET = 'faithful';
let knownTargets = ['faithful', 'standard'];

const fileInput = document.getElementById('files');
const folderInput = document.getElementById('folder');
const pickNote = document.getElementById('pick-note');
const dropZone = document.getElementById('drop-zone');
const results = document.getElementById('results');
const clearButton = document.getElementById('clear');
const downloadAllButton = document.getElementById('download-all');
const summary = document.getElementById('summary');
const cardTemplate = document.getElementById('card-template');
const budgetBox = document.querySelector('.budget');
const budgetInput = document.getElementById('sample-memory');
const budgetProblem = document.getElementById('sample-memory-problem');

function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < MIB) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / MIB).toFixed(1)} MiB`;
}

const plural = (count, one, many = `${one}s`) => `${count} ${count === 1 ? one : many}`;

function selectedTarget() {
  return document.querySelector('input[name="target"]:checked').value;
}

// The target is kept for the next visit; a browser that refuses storage gets the default.
const STORED_TARGET = 'tavrel-target';
function restoreTarget() {
  try {
    const saved = localStorage.getItem(STORED_TARGET);
    const radio = saved && document.querySelector(`input[name="target"][value="${saved}"]:not(:disabled)`);
    if (radio) radio.checked = true;
  } catch { /* no storage: keep the default */ }
}

// --- The Amiga's sample memory ------------------------------------------

// The budget the Amiga cards are converted with, as the program's
// --sample-memory takes it ('' for none), and whether the field holds one
// the converter refuses: then no card converts for the Amiga until it is
// mended. The converter tells the largest budget it takes.
let sampleMemory = '';
let sampleMemoryRefused = false;
let sampleMemoryMax = 0;
const STORED_SAMPLE_MEMORY = 'tavrel-sample-memory';

// The field's text as the program would take it: decimal KiB from 1 to the
// largest, leading zeros dropped; '' for none, null for a refused one.
function fieldSampleMemory() {
  const text = budgetInput.value.trim();
  if (text === '') return '';
  return /^[0-9]+$/.test(text) && Number(text) >= 1 && Number(text) <= sampleMemoryMax ? String(Number(text)) : null;
}

const budgetFor = (target) => (target === 'amiga' ? sampleMemory : '');

// The field is shown with the Amiga target only; another target forgets a
// refused text, so that the field holds the budget in force.
function showBudgetField() {
  const amiga = selectedTarget() === 'amiga';
  budgetBox.hidden = !amiga;
  if (!amiga && sampleMemoryRefused) {
    budgetInput.value = sampleMemory;
    showBudgetProblem(null);
  }
}

function showBudgetProblem(text) {
  sampleMemoryRefused = text !== null;
  budgetInput.setAttribute('aria-invalid', String(sampleMemoryRefused));
  budgetProblem.hidden = !sampleMemoryRefused;
  budgetProblem.textContent = sampleMemoryRefused
    ? `"${text}" is not a sample memory: give a whole number of KiB from 1 to ${sampleMemoryMax}, or leave it empty for no limit. Nothing is converted for the Amiga until then.`
    : '';
}

// Takes the field's budget: the Amiga cards converted with another one
// convert again, and cards held for a budget go on.
function applySampleMemory() {
  const taken = fieldSampleMemory();
  if (taken === null) {
    showBudgetProblem(budgetInput.value.trim());
    return;
  }
  showBudgetProblem(null);
  budgetInput.value = taken;
  if (taken !== sampleMemory) {
    sampleMemory = taken;
    try { localStorage.setItem(STORED_SAMPLE_MEMORY, taken); } catch { /* not kept */ }
    for (const entry of cardsInOrder())
      if (entry.target === 'amiga' && entry.sampleMemory !== taken) convertAgain(entry, 'amiga');
  }
  pump();
}

// A budget kept from a visit, once the converter has said what it takes.
function restoreSampleMemory() {
  try {
    budgetInput.value = localStorage.getItem(STORED_SAMPLE_MEMORY) ?? '';
  } catch { /* no storage: no budget */ }
  const taken = fieldSampleMemory();
  sampleMemory = taken ?? '';
  budgetInput.value = sampleMemory;
}

budgetInput.addEventListener('change', applySampleMemory);
budgetInput.addEventListener('keydown', (event) => {
  if (event.key === 'Enter') applySampleMemory();
});

// Offers the targets the core knows, and only those.
function showTargets(names, largestSampleMemory) {
  knownTargets = Object.keys(TARGETS).filter((name) => names.includes(name));
  sampleMemoryMax = largestSampleMemory ?? 0;
  for (const choice of document.querySelectorAll('.mode-choice')) {
    const known = knownTargets.includes(choice.dataset.target);
    choice.hidden = !known;
    choice.querySelector('input').disabled = !known;
  }
  if (!document.querySelector('input[name="target"]:checked:not(:disabled)'))
    document.querySelector(`input[name="target"][value="${DEFAULT_TARGET}"]`).checked = true;
  // A target kept from a visit may be one known only now; once cards are
  // shown, the choice stays the one they were converted in.
  if (entries.size === 0) {
    restoreTarget();
    restoreSampleMemory();
  }
  showBudgetField();
  for (const entry of entries.values()) showAgain(entry);
}

// --- The worker and its queue -------------------------------------------

let worker = null;
let current = null;  // { entry, id }: the conversion the worker runs
const queue = [];    // cards waiting for a conversion
let nextId = 1;
const asked = new Map();  // id -> what to do with a reply that is no conversion

function startWorker() {
  worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = (event) => {
    const reply = asked.get(event.data.id);
    if (reply) {
      asked.delete(event.data.id);
      reply(event.data);
    } else {
      finishJob(event.data);
    }
  };
  // A worker that cannot load, or dies, fails the job it had; the next job
  // gets a new worker.
  worker.onerror = (event) => {
    event.preventDefault();
    const reason = event.message || 'the converter could not be loaded';
    stopWorker();
    if (current) failJob(current.entry, reason);
  };
  worker.onmessageerror = () => {
    stopWorker();
    if (current) failJob(current.entry, 'the result could not be passed to the page');
  };
}

function stopWorker() {
  if (worker) worker.terminate();
  worker = null;
  asked.clear();
}

// The converter is loaded at once, so that the first file does not wait for
// it; it tells which targets it knows.
function askTargets() {
  if (!worker) startWorker();
  const id = nextId++;
  asked.set(id, (reply) => { if (reply.targets) showTargets(reply.targets, reply.sampleMemoryMax); });
  worker.postMessage({ id, targets: true });
}

function enqueue(entry) {
  if (!queue.includes(entry)) queue.push(entry);
  pump();
}

// The next card in the queue that can convert: an Amiga card waits while
// the sample memory is refused.
function pump() {
  if (current) return;
  const next = queue.findIndex((entry) => entry.target !== 'amiga' || !sampleMemoryRefused);
  if (next < 0) return;
  const [entry] = queue.splice(next, 1);
  const job = { entry, id: nextId++ };
  current = job;
  entry.sampleMemory = budgetFor(entry.target);
  showMode(entry);
  setState(entry, 'converting');
  if (!worker) startWorker();
  const others = knownTargets.filter((name) => name !== entry.target);
  // The worker reads the file itself, straight into the converter's memory.
  worker.postMessage({ id: job.id, file: entry.file, target: entry.target, sampleMemory, others });
}

function finishJob(message) {
  const job = current;
  if (!job || message.id !== job.id) return;
  current = null;
  if (message.failure) {
    stopWorker();
    failJob(job.entry, message.failure);
    return;
  }
  if (message.memoryBytes > WORKER_MEMORY_KEPT && queue.length === 0) stopWorker();
  // A card asked to convert again while this ran waits in the queue.
  if (!queue.includes(job.entry)) showResult(job.entry, message);
  pump();
}

function failJob(entry, reason) {
  if (current?.entry === entry) current = null;
  setState(entry, 'failed');
  entry.card.dataset.status = 'failed';
  showError(entry.card, 'The converter stopped', `The page could not convert this file: ${reason}. Try again, or use the tavrel program.`);
  showAgain(entry);
  showSummary();
  pump();
}

// --- Cards ---------------------------------------------------------------

const STATE_TEXT = {
  waiting: 'Waiting…',
  converting: 'Converting…',
  done: 'Converted',
  unplayable: 'Converted, but no player opens it',
  error: 'Not converted',
  refused: 'Not converted',
  failed: 'Failed',
};
const FINAL = ['done', 'unplayable', 'error', 'refused', 'failed'];

const entries = new Map();  // card -> { id, file, folder, path, target, sampleMemory, card, startedAt, mod }

function setState(entry, state) {
  entry.card.dataset.state = state;
  entry.card.querySelector('.state').textContent = STATE_TEXT[state];
}

// `folder` and `path`: the folder chosen or dropped, and the file's own
// folder inside it ('' for a file chosen by itself).
function addCard({ file, folder = '', path = '' }, target, startedAt) {
  const card = cardTemplate.content.firstElementChild.cloneNode(true);
  const entry = { id: nextId++, file, folder, path, target, sampleMemory: '', card, startedAt, mod: null };
  card.id = `card-${entry.id}`;
  card.querySelector('.file-name').textContent = file.name;
  card.querySelector('.source-size').textContent = formatSize(file.size);
  wireListening(card.querySelector('.listen'), {
    xm: () => entry.file.arrayBuffer(),
    mod: () => entry.mod.arrayBuffer(),
  });
  entries.set(card, entry);
  resetCard(entry);
  return entry;
}

// The target a card is converted in, with the Amiga's budget.
function showMode(entry) {
  const budget = entry.sampleMemory === '' ? '' : `, samples within ${entry.sampleMemory} KiB`;
  entry.card.querySelector('.mode-used').textContent = TARGETS[entry.target].label + budget;
}

// Back to a card waiting for its conversion in entry.target.
function resetCard(entry) {
  const { card } = entry;
  stopListening(card.querySelector('.listen'));
  const link = card.querySelector('.download');
  if (link.href.startsWith('blob:')) URL.revokeObjectURL(link.href);
  link.removeAttribute('href');
  entry.mod = null;
  delete card.dataset.status;
  entry.sampleMemory = budgetFor(entry.target);
  showMode(entry);
  card.querySelector('.timing').textContent = '';
  for (const selector of ['.details', '.problem', '.download', '.again', '.listen', '.warnings', '.losses', '.report'])
    card.querySelector(selector).hidden = true;
  setState(entry, 'waiting');
}

function convertAgain(entry, target) {
  entry.target = target;
  entry.startedAt = performance.now();
  resetCard(entry);
  showSummary();
  enqueue(entry);
}

// The buttons that convert the card in the other targets; a card without a
// MOD says which of them would give one.
function showAgain(entry) {
  const { card } = entry;
  const again = card.querySelector('.again');
  if (!FINAL.includes(card.dataset.state)) return;
  const convertible = entry.convertible ?? [];
  again.replaceChildren();
  const label = document.createElement('span');
  label.className = 'again-label';
  const failed = card.dataset.state !== 'done';
  const offered = knownTargets.filter((name) => name !== entry.target && (!failed || convertible.includes(name) || card.dataset.state === 'failed'));
  if (offered.length === 0) {
    again.hidden = true;
    return;
  }
  if (failed && convertible.length > 0)
    label.textContent = `${convertible.map((name) => TARGETS[name].label).join(' and ')} ${convertible.length === 1 ? 'converts' : 'convert'} this file:`;
  else
    label.textContent = 'Convert again as';
  again.append(label);
  for (const name of offered) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'again-button';
    button.dataset.target = name;
    button.textContent = TARGETS[name].label;
    button.addEventListener('click', () => convertAgain(entry, name));
    again.append(' ', button);
  }
  again.hidden = false;
}

// The report as lines, each marked by what it says, whose text is exactly
// the program's standard output.
function fillReport(pre, text) {
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  pre.replaceChildren();
  lines.forEach((line, index) => {
    const span = document.createElement('span');
    span.className = 'line';
    if (line.includes('Warning!')) span.classList.add('warning');
    if (/ Error: /.test(line)) span.classList.add('error');
    if (line.startsWith('Writing ')) span.classList.add('writing');
    span.textContent = line + (index < lines.length - 1 || text.endsWith('\n') ? '\n' : '');
    pre.append(span);
  });
}

function showError(card, title, text) {
  const box = card.querySelector('.problem');
  box.querySelector('.problem-title').textContent = title;
  box.querySelector('.problem-text').textContent = text;
  box.hidden = false;
}

// What the MOD holds, and where it plays.
function showDetails(entry, result) {
  const details = entry.card.querySelector('.details');
  details.textContent = [
    plural(result.channels, 'channel'),
    plural(result.patterns, 'pattern'),
    `${plural(result.samples, 'sample')} written`,
    TARGETS[entry.target].compatibility,
  ].join(' · ');
  details.hidden = false;
}

// Why a written MOD opens in no player.
function unplayableReason(result) {
  const missing = [];
  if (result.channels === 0) missing.push('no channels');
  if (result.patterns === 0) missing.push('no patterns');
  if (result.songLength === 0) missing.push('no song positions');
  return missing.join(', ');
}

function showResult(entry, result) {
  const { card, file } = entry;
  const destination = result.modName;  // the program's name for it, from the converter
  entry.modName = destination;
  let stdout = result.report;
  let state;
  if (result.outcome === 'not_xm') {
    state = 'error';
    card.dataset.status = '1';
    showError(card, 'Not an XM', `${file.name} does not start as an XM module does.`);
  } else if (result.outcome === 'too_many_samples') {
    state = 'error';
    card.dataset.status = '255';
    // The reader's own words, which end the report.
    const last = stdout.trimEnd().split('\n').pop();
    const at = last.indexOf('Error: ');
    showError(card, at >= 0 ? last.slice(at) : 'Error: more than 1 sample per instrument',
      `In the ${TARGETS[entry.target].label} target a MOD sample slot holds one instrument, so an instrument of several samples cannot be converted. No MOD was written.`);
  } else if (result.tooLarge) {
    state = 'refused';
    card.dataset.status = 'refused';
    const mib = (result.modSize / MIB).toFixed(1);
    showError(card, 'File too large for the page',
      `File too large for the page: the MOD would be ${mib} MiB (the page writes at most ${OUTPUT_LIMIT_MIB} MiB). The tavrel program converts it.`);
  } else {
    card.dataset.status = '0';
    stdout += `Writing ${destination}...\n`;
    entry.mod = new Blob([result.mod], { type: 'audio/x-mod' });
    const link = card.querySelector('.download');
    link.href = URL.createObjectURL(entry.mod);
    link.download = destination;
    link.querySelector('.download-name').textContent = destination;
    link.querySelector('.download-size').textContent = formatSize(entry.mod.size);
    link.hidden = false;
    showDetails(entry, result);
    const missing = unplayableReason(result);
    if (missing) {
      state = 'unplayable';
      showError(card, 'No player opens this MOD',
        `The file was written as the program writes it, but it has ${missing}: there is nothing to play.`);
    } else {
      state = 'done';
      card.querySelector('.listen').hidden = false;
    }
  }
  entry.convertible = result.convertible;

  const warnings = stdout.split('\n').filter((line) => line.includes('Warning!')).length;
  if (warnings > 0) {
    const note = card.querySelector('.warnings');
    note.textContent = warnings === 1 ? '1 warning, marked in the report' : `${warnings} warnings, marked in the report`;
    note.hidden = false;
  }
  if (result.losses) {
    const losses = card.querySelector('.losses');
    losses.querySelector('pre').textContent = result.losses;
    losses.hidden = false;
  }
  if (stdout) {
    const report = card.querySelector('.report');
    fillReport(report.querySelector('pre'), stdout);
    report.hidden = false;
  }
  const elapsed = performance.now() - entry.startedAt;
  card.dataset.elapsedMs = elapsed.toFixed(1);
  card.dataset.callMs = result.callMs.toFixed(1);
  card.querySelector('.timing').textContent = `${(elapsed / 1000).toFixed(2)} s`;
  setState(entry, state);
  showAgain(entry);
  showSummary();
}

// --- The set of cards ----------------------------------------------------

// "N converted, M failed", the failed ones linked; and the ZIP of every MOD
// a player opens.
function showSummary() {
  const all = [...entries.values()];
  const finished = all.filter((entry) => FINAL.includes(entry.card.dataset.state));
  const converted = finished.filter((entry) => entry.card.dataset.state === 'done');
  const failed = finished.filter((entry) => entry.card.dataset.state !== 'done');
  summary.replaceChildren(`${converted.length} converted, ${failed.length} failed`);
  if (failed.length > 0) {
    summary.append(': ');
    failed.forEach((entry, index) => {
      if (index > 0) summary.append(', ');
      const link = document.createElement('a');
      link.href = `#${entry.card.id}`;
      link.textContent = entry.file.name;
      link.addEventListener('click', (event) => {
        event.preventDefault();
        entry.card.scrollIntoView({ block: 'start' });
        entry.card.focus({ preventScroll: true });
      });
      summary.append(link);
    });
  }
  const pending = all.length - finished.length;
  if (pending > 0) summary.append(` (${pending} to go)`);
  summary.hidden = all.length === 0;
  downloadAllButton.hidden = converted.length === 0;
  downloadAllButton.disabled = pending > 0;
  downloadAllButton.querySelector('.zip-name').textContent = archiveName(all);
}

// The cards in the order their files were chosen, as the ZIP lists them.
const cardsInOrder = () => [...entries.values()];

downloadAllButton.addEventListener('click', async () => {
  const chosen = cardsInOrder().filter((entry) => entry.card.dataset.state === 'done');
  const name = archiveName(cardsInOrder());
  const label = downloadAllButton.firstChild;
  downloadAllButton.disabled = true;
  label.textContent = 'Writing the archive… ';
  try {
    const zip = await makeArchive(chosen.map((entry) => ({ name: entry.path + entry.modName, blob: entry.mod })));
    const link = document.createElement('a');
    link.href = URL.createObjectURL(zip);
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  } catch (error) {
    summary.append(` The archive could not be written: ${error.message}.`);
  } finally {
    label.textContent = 'Download all ';
    downloadAllButton.disabled = false;
  }
});

// items: [{ file, folder, path }]
function convertFiles(items) {
  if (items.length === 0) return;
  const startedAt = performance.now();
  const target = selectedTarget();
  // A budget typed but not yet taken (files dropped straight after it) counts.
  if (target === 'amiga') applySampleMemory();
  const added = items.map((item) => addCard(item, target, startedAt));
  // The newest files first, in the order they were chosen.
  results.prepend(...added.map((entry) => entry.card));
  clearButton.hidden = false;
  for (const entry of added) enqueue(entry);
  showSummary();
}

// --- Input ---------------------------------------------------------------

const isXm = (name) => /\.xm$/i.test(name);

// A folder gives its .xm files, in its subfolders too, and nothing else.
function convertFolder(folder, items) {
  const modules = items.filter((item) => isXm(item.file.name));
  pickNote.textContent = modules.length === 0 ? `${folder || 'The folder'} holds no .xm file.` : '';
  pickNote.hidden = modules.length > 0;
  convertFiles(modules);
}

fileInput.addEventListener('change', () => {
  pickNote.hidden = true;
  convertFiles([...fileInput.files].map((file) => ({ file })));
  // The same file chosen again converts again.
  fileInput.value = '';
});

folderInput.addEventListener('change', () => {
  const items = [...folderInput.files].map((file) => {
    const parts = file.webkitRelativePath.split('/');
    return { file, folder: parts[0], path: parts.slice(1, -1).map((part) => `${part}/`).join('') };
  });
  convertFolder(items[0]?.folder ?? '', items);
  folderInput.value = '';
});

// The files under a dropped folder, with their paths inside it.
async function folderItems(directory, folder, path = '') {
  const reader = directory.createReader();
  const children = [];
  // A reader gives a folder's entries in batches, until an empty one.
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    children.push(...batch);
  }
  children.sort((a, b) => a.name.localeCompare(b.name));
  const items = [];
  for (const child of children) {
    if (child.isDirectory) items.push(...await folderItems(child, folder, `${path}${child.name}/`));
    else items.push({ file: await new Promise((resolve, reject) => child.file(resolve, reject)), folder, path });
  }
  return items;
}

// Another target chosen converts every card again in it.
for (const radio of document.querySelectorAll('input[name="target"]')) {
  radio.addEventListener('change', () => {
    const target = selectedTarget();
    try { localStorage.setItem(STORED_TARGET, target); } catch { /* not kept */ }
    showBudgetField();
    for (const entry of cardsInOrder()) if (entry.target !== target) convertAgain(entry, target);
  });
}

// Dropping is an extra: the whole page takes files, the zone shows it.
let dragDepth = 0;
document.addEventListener('dragenter', (event) => {
  if (![...event.dataTransfer.types].includes('Files')) return;
  dragDepth += 1;
  dropZone.classList.add('dragging');
});
document.addEventListener('dragleave', () => {
  dragDepth = Math.max(0, dragDepth - 1);
  if (dragDepth === 0) dropZone.classList.remove('dragging');
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  event.dataTransfer.dropEffect = 'copy';
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  dragDepth = 0;
  dropZone.classList.remove('dragging');
  // Folders are read through their entries, which only last this event.
  const folders = [];
  const files = [];
  for (const item of event.dataTransfer.items) {
    if (item.kind !== 'file') continue;
    const dropped = item.webkitGetAsEntry?.();
    if (dropped?.isDirectory) folders.push(dropped);
    else files.push(item.getAsFile());
  }
  pickNote.hidden = true;
  convertFiles(files.map((file) => ({ file })));
  for (const folder of folders) {
    folderItems(folder, folder.name).then((items) => convertFolder(folder.name, items),
      (error) => { pickNote.textContent = `${folder.name} could not be read: ${error.message}.`; pickNote.hidden = false; });
  }
});

clearButton.addEventListener('click', () => {
  stopListening();
  for (const link of results.querySelectorAll('a.download[href^="blob:"]')) URL.revokeObjectURL(link.href);
  results.replaceChildren();
  entries.clear();
  clearButton.hidden = true;
  queue.length = 0;
  if (current) {
    stopWorker();
    current = null;
  }
  showSummary();
  fileInput.focus();
});

restoreTarget();
askTargets();
document.documentElement.classList.add('ready');
