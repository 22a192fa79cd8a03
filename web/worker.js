// The converter's thread: loads tavrel.wasm once and converts one module per
// message, so that the page stays responsive however long a module takes.
//
// In:  { id, bytes: ArrayBuffer of the XM, target: "standard" or "faithful" }
// Out: { id, outcome: 'read' | 'not_xm' | 'too_many_samples', report, losses,
//        mod: ArrayBuffer | null, modSize, tooLarge, callMs, memoryBytes }
//      or { id, failure: text } when the converter itself failed.
import createTavrel from './tavrel.js';

// The largest MOD the page writes: the MOD is held in memory twice (in the
// converter and in the download), and browsers cap a tab's memory.
const OUTPUT_LIMIT = 256 * 1024 * 1024;
const OUTCOMES = ['read', 'not_xm', 'too_many_samples'];

// Module names are bytes of an old code page, printed as they are; Windows-1252
// shows the printable ASCII the reader keeps as itself.
const decoder = new TextDecoder('windows-1252');
const encoder = new TextEncoder();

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

self.onmessage = async (event) => {
  const { id, bytes, target } = event.data;
  try {
    const tavrel = await startConverter();
    const xm = new Uint8Array(bytes);
    const source = tavrel._tavrel_alloc(xm.length) >>> 0;
    if (source === 0)
      throw new Error(`not enough memory for a module of ${xm.length} bytes`);
    tavrel.HEAPU8.set(xm, source);

    const name = encoder.encode(`${target}\0`);
    const namePointer = tavrel._tavrel_alloc(name.length) >>> 0;
    if (namePointer === 0) {
      tavrel._tavrel_free(source);
      throw new Error('not enough memory');
    }
    tavrel.HEAPU8.set(name, namePointer);

    const start = performance.now();
    const result = tavrel._tavrel_convert(source, xm.length, namePointer, OUTPUT_LIMIT) >>> 0;
    const callMs = performance.now() - start;
    tavrel._tavrel_free(namePointer);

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
    self.postMessage({ id, outcome, report, losses, mod, modSize, tooLarge, callMs, memoryBytes }, mod ? [mod] : []);
  } catch (error) {
    // After an abort (out of memory, say) the module cannot be used again.
    converter = null;
    self.postMessage({ id, failure: String(error && error.message ? error.message : error) });
  }
};
