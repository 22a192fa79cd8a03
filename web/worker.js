// The converter's thread: loads tavrel.wasm once and converts one module per
// message, so that the page stays responsive however long a module takes.
//
// In:  { id, bytes: ArrayBuffer of the XM, faithful: boolean, name: the file's name }
// Out: { id, outcome: 'read' | 'not_xm' | 'too_many_samples', report, losses,
//        mod: ArrayBuffer | null, modName, modSize, tooLarge, callMs, memoryBytes }
//      or { id, failure: text } when the converter itself failed.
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

// The program's name for the MOD of a file named `name`.
function modName(tavrel, name) {
  const bytes = new TextEncoder().encode(name);
  const at = tavrel._tavrel_alloc(bytes.length + 1) >>> 0;
  if (at === 0) throw new Error('not enough memory for a file name');
  tavrel.HEAPU8.set(bytes, at);
  tavrel.HEAPU8[at + bytes.length] = 0;
  const made = tavrel._tavrel_mod_name(at) >>> 0;
  tavrel._tavrel_free(at);
  const end = tavrel.HEAPU8.indexOf(0, made);
  return new TextDecoder('utf-8').decode(tavrel.HEAPU8.subarray(made, end));
}

function text(tavrel, pointer, size) {
  return size === 0 ? '' : decoder.decode(tavrel.HEAPU8.subarray(pointer, pointer + size));
}

self.onmessage = async (event) => {
  const { id, bytes, faithful, name } = event.data;
  try {
    const tavrel = await startConverter();
    const destination = modName(tavrel, name);
    const xm = new Uint8Array(bytes);
    const source = tavrel._tavrel_alloc(xm.length) >>> 0;
    if (source === 0)
      throw new Error(`not enough memory for a module of ${xm.length} bytes`);
    tavrel.HEAPU8.set(xm, source);

    const start = performance.now();
    const result = tavrel._tavrel_convert(source, xm.length, faithful ? 1 : 0, OUTPUT_LIMIT) >>> 0;
    const callMs = performance.now() - start;

    const report = text(tavrel, tavrel._tavrel_result_report(result) >>> 0, tavrel._tavrel_result_report_size(result) >>> 0);
    const losses = text(tavrel, tavrel._tavrel_result_losses(result) >>> 0, tavrel._tavrel_result_losses_size(result) >>> 0);
    const outcome = OUTCOMES[tavrel._tavrel_result_outcome(result)];
    const tooLarge = tavrel._tavrel_result_too_large(result) !== 0;
    const modSize = tavrel._tavrel_result_planned_size(result);
    let mod = null;
    if (outcome === 'read' && !tooLarge) {
      const at = tavrel._tavrel_result_mod(result) >>> 0;
      mod = tavrel.HEAPU8.slice(at, at + (tavrel._tavrel_result_mod_bytes(result) >>> 0)).buffer;
    }
    tavrel._tavrel_result_free(result);
    const memoryBytes = tavrel.HEAPU8.buffer.byteLength;
    self.postMessage({ id, outcome, report, losses, mod, modName: destination, modSize, tooLarge, callMs, memoryBytes },
      mod ? [mod] : []);
  } catch (error) {
    // After an abort (out of memory, say) the module cannot be used again.
    converter = null;
    self.postMessage({ id, failure: String(error && error.message ? error.message : error) });
  }
};
