// The library's calls on an instance of tovra.wasm: each call copies its
// bytes into the module's memory, calls lib/tovra.h's C API there (through
// wasm/exports.c for the calls that take options) and copies the result out.
// The module has no state between calls but its allocator's, so any number
// of calls may follow one another, and a progress callback may call again.
//
// The page's worker runs this file as a classic script: its `export`s stand
// at the start of a line and it imports nothing.

export const OPTIMAL = 4;

// The format's limits (tovra.h): the largest input that compresses, and the
// largest stream or data there is.
const LARGEST_INPUT = 0x7fff0000 - 1;
const LARGEST_STREAM = 0x7fffffff;

const STATUS_OK = 0;
const STATUS_TOO_LARGE = 3;
const STATUS_MEMORY = 5;

// A failure of the format or of the module's memory: `status` is the
// library's name for it ("TOVRA_ERROR_TRUNCATED"), `message` its sentence.
export class TovraError extends Error {
  constructor(status, message) {
    super(message);
    this.name = 'TovraError';
    this.status = status;
  }
}

// The module's functions, from a WebAssembly.Module, its bytes (an
// ArrayBuffer or a view) or a Response (or a promise of one) that holds them.
export async function load(source) {
  // The innermost call's callback, and the first error it threw: the
  // library's callbacks must not throw, so the error waits for the call's end.
  let call = null;
  const imports = {
    env: {
      tovra_progress(position, total) {
        if (call === null || call.onProgress === undefined || call.failure !== undefined) return;
        try {
          call.onProgress(position, total);
        } catch (error) {
          call.failure = { error };
        }
      },
      emscripten_notify_memory_growth() {},
    },
    wasi_snapshot_preview1: {
      proc_exit(code) {
        throw new Error(`tovra.wasm stopped (exit status ${code})`);
      },
    },
  };
  const instance = await instantiate(await source, imports);
  const wasm = instance.exports;
  wasm._initialize();

  const heap = () => new Uint8Array(wasm.memory.buffer);
  const text = (address) => {
    const bytes = heap();
    const start = address >>> 0;
    const end = bytes.indexOf(0, start);
    return new TextDecoder().decode(bytes.subarray(start, end));
  };
  const statuses = new Map();
  const fail = (status) => {
    if (!statuses.has(status))
      statuses.set(status, [text(wasm.tovra_status_name(status)), text(wasm.tovra_status_string(status))]);
    const [name, sentence] = statuses.get(status);
    return new TovraError(name, sentence);
  };

  // n bytes of the module's memory for the duration of `use`, freed after.
  const withMemory = (n, use) => {
    const address = wasm.malloc(Math.max(n, 1)) >>> 0;
    if (address === 0) throw fail(STATUS_MEMORY);
    try {
      return use(address);
    } finally {
      wasm.free(address);
    }
  };
  // The input copied into the module, and a size_t for the call's result.
  const withInput = (input, use) =>
    withMemory(input.length, (src) => {
      heap().set(input, src);
      return withMemory(4, (out) => use(src, out));
    });
  const sizeAt = (address) => new DataView(wasm.memory.buffer).getUint32(address, true);
  const copyOut = (address, n) => heap().slice(address, address + n);

  // Runs a library call with its callback set for it; a status that is not
  // TOVRA_OK, or the callback's error, is thrown.
  const run = (onProgress, body) => {
    const outer = call;
    const own = { onProgress, failure: undefined };
    call = own;
    try {
      const status = body();
      if (own.failure !== undefined) throw own.failure.error;
      if (status !== STATUS_OK) throw fail(status);
    } finally {
      call = outer;
    }
  };

  const decodedSize = (src, n, out, ignoreHeader) => {
    run(undefined, () => wasm.tovra_js_decompressed_size(src, n, out, ignoreHeader ? 1 : 0));
    return sizeAt(out);
  };

  return {
    version: text(wasm.tovra_version()),

    compress(data, { level = 2, threads = 1, onProgress } = {}) {
      const input = bytesOf(data, 'compress');
      checkLevel(level);
      checkThreads(threads);
      checkCallback(onProgress);
      if (input.length > LARGEST_INPUT) throw fail(STATUS_TOO_LARGE);
      return withInput(input, (src, out) => {
        // Room for the stream made in place.
        const room = (wasm.tovra_compress_bound(input.length) >>> 0) + 1;
        return withMemory(room, (dst) => {
          run(onProgress, () =>
            wasm.tovra_js_compress(src, input.length, dst, room, out, level, threads, onProgress ? 1 : 0),
          );
          return copyOut(dst, sizeAt(out));
        });
      });
    },

    decompress(data, { ignoreHeader = false, onProgress } = {}) {
      const input = bytesOf(data, 'decompress');
      checkCallback(onProgress);
      if (input.length > LARGEST_STREAM) throw fail(STATUS_TOO_LARGE);
      return withInput(input, (src, out) => {
        const size = decodedSize(src, input.length, out, ignoreHeader);
        return withMemory(size, (dst) => {
          run(onProgress, () =>
            wasm.tovra_js_decompress(src, input.length, dst, size, out, ignoreHeader ? 1 : 0, onProgress ? 1 : 0),
          );
          return copyOut(dst, sizeAt(out));
        });
      });
    },

    decompressedSize(data, { ignoreHeader = false } = {}) {
      const input = bytesOf(data, 'decompressedSize');
      if (input.length > LARGEST_STREAM) throw fail(STATUS_TOO_LARGE);
      return withInput(input, (src, out) => decodedSize(src, input.length, out, ignoreHeader));
    },

    streamLevels(data) {
      const input = bytesOf(data, 'streamLevels');
      if (input.length > LARGEST_STREAM) throw fail(STATUS_TOO_LARGE);
      return withInput(input, (src, out) => {
        run(undefined, () => wasm.tovra_stream_levels(src, input.length, out));
        const bits = sizeAt(out);
        return [0, 1, 2, 3].filter((level) => (bits & (1 << level)) !== 0);
      });
    },
  };
}

async function instantiate(source, imports) {
  if (source instanceof WebAssembly.Module) return WebAssembly.instantiate(source, imports);
  if (typeof Response !== 'undefined' && source instanceof Response) {
    if (!source.ok) throw new Error(`tovra.wasm could not be loaded: ${source.status} ${source.statusText}`);
    // A server that does not send application/wasm gets the bytes read whole.
    const copy = source.clone();
    try {
      return (await WebAssembly.instantiateStreaming(source, imports)).instance;
    } catch (error) {
      if (!(error instanceof TypeError)) throw error;
      return (await WebAssembly.instantiate(await copy.arrayBuffer(), imports)).instance;
    }
  }
  return (await WebAssembly.instantiate(bytesOf(source, 'load'), imports)).instance;
}

function bytesOf(data, call) {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer || (typeof SharedArrayBuffer !== 'undefined' && data instanceof SharedArrayBuffer))
    return new Uint8Array(data);
  const type = typeof data === 'object' && data !== null ? (data.constructor?.name ?? 'Object') : null;
  const what =
    typeof data === 'string'
      ? 'a string (encode it first, with TextEncoder)'
      : type !== null
        ? `${/^[AEIOU]/.test(type) ? 'an' : 'a'} ${type}`
        : typeof data === 'symbol'
          ? 'a symbol'
          : String(data);
  throw new TypeError(`tovra ${call}: the bytes must be a Uint8Array, another ArrayBuffer view or an ArrayBuffer, not ${what}`);
}

function checkLevel(level) {
  if (!Number.isInteger(level) || level < 0 || level > OPTIMAL)
    throw new RangeError(`tovra compress: level must be 0, 1, 2, 3 or OPTIMAL (4), not ${String(level)}`);
}

function checkThreads(threads) {
  if (!Number.isInteger(threads) || threads < 0 || threads > 0x7fffffff)
    throw new RangeError(`tovra compress: threads must be an integer of 0 or more, not ${String(threads)}`);
}

function checkCallback(onProgress) {
  if (onProgress !== undefined && typeof onProgress !== 'function')
    throw new TypeError('tovra: onProgress must be a function');
}
