// The page: takes .xm files from the file input or a drop, converts them one
// after the other in worker.js, and shows one card per file with the report
// as the program prints it, the loss summary and the MOD to download.

const MIB = 1024 * 1024;
const OUTPUT_LIMIT_MIB = 256;
// A worker whose memory grew past this is replaced once idle: WebAssembly
// memory never shrinks, and a tab that keeps a gigabyte is a poor neighbour.
const WORKER_MEMORY_KEPT = 256 * MIB;

const fileInput = document.getElementById('files');
const dropZone = document.getElementById('drop-zone');
const results = document.getElementById('results');
const clearButton = document.getElementById('clear');
const cardTemplate = document.getElementById('card-template');

// `song.xm` -> `song.mod`, `SONG.XM` -> `SONG.mod`, `name` -> `name.mod`.
export function modName(fileName) {
  const dot = fileName.lastIndexOf('.');
  return (dot > 0 ? fileName.slice(0, dot) : fileName) + '.mod';
}

function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < MIB) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / MIB).toFixed(1)} MiB`;
}

function selectedMode() {
  return document.querySelector('input[name="mode"]:checked').value;
}

// The mode is kept for the next visit; a browser that refuses storage gets the default.
function restoreMode() {
  try {
    const saved = localStorage.getItem('tavrel-mode');
    const radio = saved && document.querySelector(`input[name="mode"][value="${saved}"]`);
    if (radio) radio.checked = true;
  } catch { /* no storage: keep the default */ }
  for (const radio of document.querySelectorAll('input[name="mode"]')) {
    radio.addEventListener('change', () => {
      try { localStorage.setItem('tavrel-mode', selectedMode()); } catch { /* not kept */ }
    });
  }
}

// --- The worker and its queue -------------------------------------------

let worker = null;
let current = null;  // the job the worker converts
const queue = [];
let nextId = 1;

function startWorker() {
  worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = (event) => finishJob(event.data);
  // A worker that cannot load, or dies, fails the job it had; the next job
  // gets a new worker.
  worker.onerror = (event) => {
    event.preventDefault();
    const reason = event.message || 'the converter could not be loaded';
    stopWorker();
    if (current) failJob(current, reason);
  };
  worker.onmessageerror = () => {
    stopWorker();
    if (current) failJob(current, 'the result could not be passed to the page');
  };
}

function stopWorker() {
  if (worker) worker.terminate();
  worker = null;
}

function enqueue(job) {
  queue.push(job);
  pump();
}

function pump() {
  if (current || queue.length === 0) return;
  current = queue.shift();
  const job = current;
  setState(job, 'converting');
  job.file.arrayBuffer().then((bytes) => {
    if (current !== job) return;
    if (!worker) startWorker();
    worker.postMessage({ id: job.id, bytes, target: job.mode }, [bytes]);
  }, (error) => failJob(job, `the file could not be read (${error.message})`));
}

function finishJob(message) {
  const job = current;
  if (!job || message.id !== job.id) return;
  if (message.failure) {
    stopWorker();
    failJob(job, message.failure);
    return;
  }
  if (message.memoryBytes > WORKER_MEMORY_KEPT && queue.length === 0) stopWorker();
  current = null;
  showResult(job, message);
  pump();
}

function failJob(job, reason) {
  current = null;
  const card = job.card;
  setState(job, 'failed');
  card.dataset.status = 'failed';
  showError(card, 'The converter stopped', `The page could not convert this file: ${reason}. Try again, or use the tavrel program.`);
  pump();
}

// --- Cards ---------------------------------------------------------------

const STATE_TEXT = {
  waiting: 'Waiting…',
  converting: 'Converting…',
  done: 'Converted',
  error: 'Not converted',
  refused: 'Not converted',
  failed: 'Failed',
};

function setState(job, state) {
  job.card.dataset.state = state;
  job.card.querySelector('.state').textContent = STATE_TEXT[state];
}

function addCard(file, mode, startedAt) {
  const card = cardTemplate.content.firstElementChild.cloneNode(true);
  card.querySelector('.file-name').textContent = file.name;
  card.querySelector('.mode-used').textContent = mode === 'faithful' ? 'Faithful' : 'Standard';
  card.querySelector('.source-size').textContent = formatSize(file.size);
  const job = { id: nextId++, file, mode, card, startedAt };
  setState(job, 'waiting');
  return job;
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

function showResult(job, result) {
  const { card } = job;
  const destination = modName(job.file.name);
  let stdout = result.report;
  let state;
  if (result.outcome === 'not_xm') {
    state = 'error';
    card.dataset.status = '1';
    showError(card, 'Not an XM', `${job.file.name} does not start as an XM module does.`);
  } else if (result.outcome === 'too_many_samples') {
    state = 'error';
    card.dataset.status = '255';
    // The reader's own words, which end the report.
    const last = stdout.trimEnd().split('\n').pop();
    const at = last.indexOf('Error: ');
    showError(card, at >= 0 ? last.slice(at) : 'Error: more than 1 sample per instrument',
      'In the Standard mode a MOD sample slot holds one instrument, so an instrument of several samples cannot be converted; the Faithful mode gives each of its samples a slot of its own. No MOD was written.');
  } else if (result.tooLarge) {
    state = 'refused';
    card.dataset.status = 'refused';
    const mib = (result.modSize / MIB).toFixed(1);
    showError(card, 'File too large for the page',
      `File too large for the page: the MOD would be ${mib} MiB (the page writes at most ${OUTPUT_LIMIT_MIB} MiB). The tavrel program converts it.`);
  } else {
    state = 'done';
    card.dataset.status = '0';
    stdout += `Writing ${destination}...\n`;
    const blob = new Blob([result.mod], { type: 'audio/x-mod' });
    const link = card.querySelector('.download');
    link.href = URL.createObjectURL(blob);
    link.download = destination;
    link.querySelector('.download-name').textContent = destination;
    link.querySelector('.download-size').textContent = formatSize(blob.size);
    link.hidden = false;
  }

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
  const elapsed = performance.now() - job.startedAt;
  card.dataset.elapsedMs = elapsed.toFixed(1);
  card.dataset.callMs = result.callMs.toFixed(1);
  card.querySelector('.timing').textContent = `${(elapsed / 1000).toFixed(2)} s`;
  setState(job, state);
}

function convertFiles(files) {
  const startedAt = performance.now();
  const mode = selectedMode();
  const jobs = files.map((file) => addCard(file, mode, startedAt));
  // The newest files first, in the order they were chosen.
  results.prepend(...jobs.map((job) => job.card));
  clearButton.hidden = false;
  for (const job of jobs) enqueue(job);
}

// --- Input ---------------------------------------------------------------

fileInput.addEventListener('change', () => {
  convertFiles([...fileInput.files]);
  // The same file chosen again converts again.
  fileInput.value = '';
});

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
  if (event.dataTransfer.files.length > 0) convertFiles([...event.dataTransfer.files]);
});

clearButton.addEventListener('click', () => {
  for (const link of results.querySelectorAll('a.download[href^="blob:"]')) URL.revokeObjectURL(link.href);
  results.replaceChildren();
  clearButton.hidden = true;
  queue.length = 0;
  if (current) {
    stopWorker();
    current = null;
  }
  fileInput.focus();
});

restoreMode();
document.documentElement.classList.add('ready');
