// The page's worker: reads the files the page hands it and runs the codec
// on them, so that the page stays responsive however long a call takes.
// build.mjs puts it after codec.js and TOVRA_WASM (the module, in base64) in
// one script that the page starts from a blob: a page opened from disk may
// neither fetch files nor start a worker from one. It uses codec.js's load,
// TovraError and limits (LARGEST_INPUT, LARGEST_STREAM).
//
// Messages in: {id, op: 'inspect' | 'expand' | 'compress', file, level}.
// Messages out: {type: 'ready', version}, and for each request {id, type:
// 'progress', phase, fraction}, then {id, type: 'inspected', ...} or {id,
// type: 'done', blob} or {id, type: 'failed', status, message}.

const codecReady = load(Uint8Array.from(atob(TOVRA_WASM), (c) => c.charCodeAt(0)));
codecReady.then(
  (codec) => postMessage({ type: 'ready', version: codec.version }),
  (error) => postMessage({ type: 'broken', message: String(error && error.message ? error.message : error) }),
);

// Requests run one at a time, in the order they came.
let queue = Promise.resolve();
onmessage = (event) => {
  const request = event.data;
  queue = queue.then(() => serve(request));
};

async function serve({ id, op, file, level }) {
  // Progress goes out when the bar would move: at most once per per-mille.
  let shown = -1;
  const report = (phase, position, total) => {
    const fraction = total > 0 ? position / total : 1;
    const step = Math.floor(fraction * 1000);
    if (step === shown) return;
    shown = step;
    postMessage({ id, type: 'progress', phase, fraction });
  };
  const phase = (name) => {
    shown = -1;
    return (position, total) => report(name, position, total);
  };
  try {
    const codec = await codecReady;
    if (op === 'inspect') {
      postMessage({ id, type: 'inspected', ...(await inspect(codec, file, phase('reading'))) });
    } else if (op === 'expand') {
      if (file.size > LARGEST_STREAM) throw new TovraError('TOVRA_ERROR_TOO_LARGE', pastLimit(file.size));
      const stream = await read(file, phase('reading'));
      const data = codec.decompress(stream, { onProgress: phase('expanding') });
      postMessage({ id, type: 'done', blob: new Blob([data], { type: 'application/octet-stream' }) });
    } else if (op === 'compress') {
      if (file.size > LARGEST_INPUT) throw new TovraError('TOVRA_ERROR_TOO_LARGE', pastLimit(file.size));
      const data = await read(file, phase('reading'));
      const stream = codec.compress(data, { level, onProgress: phase('compressing') });
      postMessage({ id, type: 'done', blob: new Blob([stream], { type: 'application/octet-stream' }) });
    }
  } catch (error) {
    postMessage({
      id,
      type: 'failed',
      status: error instanceof TovraError ? error.status : error && error.name,
      message: String(error && error.message ? error.message : error),
    });
  }
}

// Whether the file reads as a stream, its data's size and the levels that
// make it exactly; `reason` when it does not read.
async function inspect(codec, file, onProgress) {
  if (file.size > LARGEST_STREAM)
    return { stream: false, status: 'TOVRA_ERROR_TOO_LARGE', reason: pastLimit(file.size) };
  const bytes = await read(file, onProgress);
  try {
    const size = codec.decompressedSize(bytes);
    return { stream: true, size, levels: codec.streamLevels(bytes) };
  } catch (error) {
    if (!(error instanceof TovraError)) throw error;
    return { stream: false, status: error.status, reason: error.message };
  }
}

function pastLimit(size) {
  return (
    `The file is past the format's limit: ${size.toLocaleString('en')} bytes, where a stream ` +
    `holds at most 2 GiB (and compresses at most ${LARGEST_INPUT.toLocaleString('en')} bytes).`
  );
}

// The file's bytes, read in pieces so that a large one shows its progress.
async function read(file, onProgress) {
  const bytes = new Uint8Array(file.size);
  const reader = file.stream().getReader();
  let at = 0;
  onProgress(0, file.size);
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (at + value.length > bytes.length) throw new Error('The file grew while it was read.');
    bytes.set(value, at);
    at += value.length;
    onProgress(at, file.size);
  }
  if (at !== bytes.length) throw new Error('The file shrank while it was read.');
  return bytes;
}
