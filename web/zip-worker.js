// Writes the ZIP of "Download all" off the page's thread.
// In:  { entries: [{ name, bytes: ArrayBuffer }] }   Out: { zip: ArrayBuffer } or { failure: text }
import { zipSync } from './vendor/fflate/fflate.js';

self.onmessage = (event) => {
  try {
    const files = {};
    for (const { name, bytes } of event.data.entries) files[name] = new Uint8Array(bytes);
    const zip = zipSync(files, { level: 6 });
    self.postMessage({ zip: zip.buffer }, [zip.buffer]);
  } catch (error) {
    self.postMessage({ failure: String(error && error.message ? error.message : error) });
  }
};
