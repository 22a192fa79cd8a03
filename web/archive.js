// "Download all": every converted MOD of the page in one ZIP, named after
// the set of files, written in zip-worker.js.

const stem = (name) => {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
};

// The folder the files came from when they share one (a folder chosen or
// dropped), else the first file's name, with the count of the others.
// files: [{ file: { name }, folder }]
export function archiveName(files) {
  const folders = new Set(files.map((item) => item.folder ?? ''));
  if (folders.size === 1) {
    const [folder] = folders;
    if (folder) return `${folder}.zip`;
  }
  if (files.length === 0) return 'mods.zip';
  const first = stem(files[0].file.name) || 'mods';
  return files.length === 1 ? `${first}.zip` : `${first} and ${files.length - 1} more.zip`;
}

// Entry names as given, a second "a.mod" becoming "a (2).mod".
export function entryNames(names) {
  const taken = new Set();
  return names.map((name) => {
    let candidate = name;
    for (let copy = 2; taken.has(candidate.toLowerCase()); ++copy) candidate = `${stem(name)} (${copy})${name.slice(stem(name).length)}`;
    taken.add(candidate.toLowerCase());
    return candidate;
  });
}

// entries: [{ name, blob }]; resolves with the ZIP as a Blob.
export async function makeArchive(entries) {
  const names = entryNames(entries.map((entry) => entry.name));
  const payload = await Promise.all(entries.map(async (entry, index) => ({ name: names[index], bytes: await entry.blob.arrayBuffer() })));
  const worker = new Worker(new URL('./zip-worker.js', import.meta.url), { type: 'module' });
  try {
    const reply = await new Promise((resolve, reject) => {
      worker.onmessage = (event) => resolve(event.data);
      worker.onerror = (event) => { event.preventDefault(); reject(new Error(event.message || 'the archive writer could not be loaded')); };
      worker.postMessage({ entries: payload }, payload.map((entry) => entry.bytes));
    });
    if (reply.failure) throw new Error(reply.failure);
    return new Blob([reply.zip], { type: 'application/zip' });
  } finally {
    worker.terminate();
  }
}
