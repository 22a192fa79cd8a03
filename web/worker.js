// The converter's thread: loads tavrel.wasm once and converts one module per
// message, so that the page stays responsive however long a module takes.
//
// In:  { id, targets: true }, asking which targets the core knows
// Out: { id, targets: ['faithful', 'standard', ...], sampleMemoryMax: KiB }
// In:  { id, file: the XM's File, target: name, sampleMemory: text, others: [names] }
// Out: { id, outcome: 'read' | 'not_xm' | 'too_many_samples', report, losses,
//        mod: ArrayBuffer | null, modName, modSize, tooLarge, channels, patterns,
//        songLength, samples, convertible: [names], callMs, memoryBytes }
//      or { id, failure: text } when the converter itself failed.
// `sampleMemory` is the Amiga's budget in KiB as the program's --sample-memory
// takes it ('' for none; the Amiga target only). `convertible` names those of
// `others` that give a playable MOD the page can write, asked only when the
// target itself gives none.
import createTavrel from './tavrel.js';

// The largest MOD the page writes: the MOD is held in memory twice (in the
// converter and in the download), and browsers cap a tab's memory.
const OUTPUT_LIMIT = 256 * 1024 * 1024;
const OUTCOMES = ['read', 'not_xm', 'too_many_samples'];

// Module names are bytes of an old code page, printed as they are; Windows-1252
// shows the printable ASCII the reader keeps as itself.
const decoder = new TextDecoder('windows-1252');

let converter = null;

function startConverter() {
  converter ??= createTavrel({
    print: (line) => console.log(line),
    printErr: (line) => console.warn(line),
  });
  return converter;
}

function text(tavrel, pointer, size) {
  return size === 0 ? '' : decoder.decode(tavrel.HEAPU8.subarray(pointer, pointer + size));
}

// Calls `use` with `name` as a zero-terminated UTF-8 text in the converter's memory.
function withName(tavrel, name, use) {
  const bytes = new TextEncoder().encode(name);
  const at = tavrel._tavrel_alloc(bytes.length + 1) >>> 0;
  if (at === 0) throw new Error('not enough memory for a name');
  tavrel.HEAPU8.set(bytes, at);
  tavrel.HEAPU8[at + bytes.length] = 0;
  try {
    return use(at);
  } finally {
    tavrel._tavrel_free(at);
  }
}

// A MOD a player opens: one channel, one position and one pattern at least.
const playable = (counts) => counts.channels > 0 && counts.patterns > 0 && counts.songLength > 0;

function counts(tavrel, result) {
  return {
    channels: tavrel._tavrel_result_channels(result) >>> 0,
    patterns: tavrel._tavrel_result_patterns(result) >>> 0,
    songLength: tavrel._tavrel_result_song_length(result) >>> 0,
    samples: tavrel._tavrel_result_samples(result) >>> 0,
  };
}

// The budget goes with the Amiga target only, as in the program.
const budgetFor = (target, sampleMemory) => (target === 'amiga' ? sampleMemory : '');

function convert(tavrel, source, size, target, sampleMemory, limit) {
  const result = withName(tavrel, target, (name) => withName(tavrel, sampleMemory, (budget) =>
    tavrel._tavrel_convert(source, size, name, budget, limit) >>> 0));
  if (result === 0) {
    throw new Error(sampleMemory === ''
      ? `the converter does not know the target "${target}"`
      : `the converter takes no sample memory of "${sampleMemory}" for the target "${target}"`);
  }
  return result;
}

// Whether `target` gives a playable MOD of at most OUTPUT_LIMIT bytes; the
// MOD is only planned (a limit of 0 writes nothing).
function wouldConvert(tavrel, source, size, target, sampleMemory) {
  const result = convert(tavrel, source, size, target, budgetFor(target, sampleMemory), 0);
  try {
    return tavrel._tavrel_result_outcome(result) === 0 && tavrel._tavrel_result_planned_size(result) <= OUTPUT_LIMIT &&
      playable(counts(tavrel, result));
  } finally {
    tavrel._tavrel_result_free(result);
  }
}

// The program's name for the MOD of a file named `name`.
function modName(tavrel, name) {
  const made = withName(tavrel, name, (at) => tavrel._tavrel_mod_name(at) >>> 0);
  const end = tavrel.HEAPU8.indexOf(0, made);
  return new TextDecoder('utf-8').decode(tavrel.HEAPU8.subarray(made, end));
}

function targetNames(tavrel) {
  const at = tavrel._tavrel_targets() >>> 0;
  const end = tavrel.HEAPU8.indexOf(0, at);
  return text(tavrel, at, end - at).split('\n').filter((name) => name !== '');
}

// Reads `file` into a block of the converter's memory, with no copy of it
// beside: a module can be as large as the memory the tab may have.
async function readInto(tavrel, file) {
  const size = file.size;
  const source = tavrel._tavrel_alloc(size) >>> 0;
  if (source === 0)
    throw new Error(`not enough memory for a module of ${size} bytes`);
  try {
    const reader = file.stream().getReader();
    let at = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (at + value.length > size) throw new Error('it grew while it was read');
      tavrel.HEAPU8.set(value, source + at);
      at += value.length;
    }
    if (at !== size) throw new Error('it shrank while it was read');
    return source;
  } catch (error) {
    tavrel._tavrel_free(source);
    throw new Error(`the file could not be read (${error.message})`);
  }
}

async function convertModule(tavrel, { id, file, target, sampleMemory = '', others = [] }) {
  const destination = modName(tavrel, file.name);
  const source = await readInto(tavrel, file);
  const size = file.size;

  let result = 0;
  try {
    const start = performance.now();
    result = convert(tavrel, source, size, target, budgetFor(target, sampleMemory), OUTPUT_LIMIT);
    const callMs = performance.now() - start;

    const report = text(tavrel, tavrel._tavrel_result_report(result) >>> 0, tavrel._tavrel_result_report_size(result) >>> 0);
    const losses = text(tavrel, tavrel._tavrel_result_losses(result) >>> 0, tavrel._tavrel_result_losses_size(result) >>> 0);
    const outcome = OUTCOMES[tavrel._tavrel_result_outcome(result)];
    const tooLarge = tavrel._tavrel_result_too_large(result) !== 0;
    const modSize = tavrel._tavrel_result_planned_size(result);
    const written = counts(tavrel, result);
    let mod = null;
    if (outcome === 'read' && !tooLarge) {
      const at = tavrel._tavrel_result_mod(result) >>> 0;
      mod = tavrel.HEAPU8.slice(at, at + (tavrel._tavrel_result_mod_bytes(result) >>> 0)).buffer;
    }
    tavrel._tavrel_result_free(result);
    result = 0;

    // A module that is an XM but gives no MOD here may give one elsewhere.
    const convertible = outcome !== 'not_xm' && (!mod || !playable(written))
      ? others.filter((other) => wouldConvert(tavrel, source, size, other, sampleMemory))
      : [];
    const memoryBytes = tavrel.HEAPU8.buffer.byteLength;
    return {
      message: { id, outcome, report, losses, mod, modName: destination, modSize, tooLarge, ...written, convertible, callMs,
        memoryBytes },
      transfer: mod ? [mod] : [],
    };
  } finally {
    if (result !== 0) tavrel._tavrel_result_free(result);
    tavrel._tavrel_free(source);
  }
}

self.onmessage = async (event) => {
  const { id } = event.data;
  try {
    const tavrel = await startConverter();
    if (event.data.targets) {
      self.postMessage({ id, targets: targetNames(tavrel), sampleMemoryMax: tavrel._tavrel_sample_memory_max() >>> 0 });
      return;
    }
    const { message, transfer } = await convertModule(tavrel, event.data);
    self.postMessage(message, transfer);
  } catch (error) {
    // After an abort (out of memory, say) the module cannot be used again.
    converter = null;
    self.postMessage({ id, failure: String(error && error.message ? error.message : error) });
  }
};
