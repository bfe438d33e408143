// The npm package's speed in Node against the native library's, on the same
// input and core:
//
//   taskset -c 2 node bench/js_bench.mjs [--rounds N] [--levels 0,1,2,3,4] PACKAGE NATIVE [file ...]
//
// PACKAGE is the package as built (build/wasm/npm), NATIVE the bench
// preset's tovra_js_native_bench, which this runs on each input and level
// (a child keeps the parent's core). Without files, the input is the C++
// standard library's headers under /usr/include/c++ (the newest version
// there, sorted), as tovra_calls_bench takes them, up to 32 MB.
//
// Times are wall time per call, best of N rounds (5 unless told), each of
// as many calls as take 20 ms. For the module:
// "call", the module's own exports called on buffers in its memory used
// again (the native figures' like); "package", the package's compress and
// decompress, which copy the input in and return the result in a new
// Uint8Array.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { pathToFileURL } from 'node:url';

const args = process.argv.slice(2);
let rounds = 5;
let levels = [0, 1, 2, 3, 4];
while (args[0]?.startsWith('--')) {
  const [flag, value] = args.splice(0, 2);
  if (flag === '--rounds') rounds = Number(value);
  else if (flag === '--levels') levels = value.split(',').map(Number);
  else throw new Error(`unknown option ${flag}`);
}
const [packageDir, nativeBench, ...files] = args;
if (!packageDir || !nativeBench) {
  console.error('usage: node bench/js_bench.mjs [--rounds N] [--levels L,...] PACKAGE NATIVE [file ...]');
  process.exit(2);
}

const tovra = await import(pathToFileURL(join(packageDir, 'node.js')).href);
const raw = await rawModule(readFileSync(join(packageDir, 'tovra.wasm')));

const inputs = files.length > 0 ? files : [headers(32 << 20)];
// Seconds per call, best of the rounds, each of as many calls as take 20 ms
// (one at least), after a few that let the engine compile the code.
const best = (call) => {
  let start = performance.now();
  for (let warm = 0; warm < 3; ++warm) call();
  const calls = Math.max(1, Math.floor(20 / Math.max((performance.now() - start) / 3, 1e-6)));
  let time = Infinity;
  for (let r = 0; r < rounds; ++r) {
    start = performance.now();
    for (let c = 0; c < calls; ++c) call();
    time = Math.min(time, (performance.now() - start) / 1000 / calls);
  }
  return time;
};
const rate = (bytes, seconds) => (bytes / seconds / 1e6).toFixed(0);
const part = (a, b) => `${((b / a) * 100).toFixed(0)}%`;

console.log(`tovra ${tovra.version}, Node ${process.versions.node}, best of ${rounds} rounds, MB/s of the input's bytes`);
console.log('');
console.log('| input | level | ratio | compress native | call | package | decompress native | call | package |');
console.log('|---|---|---|---|---|---|---|---|---|');
for (const file of inputs) {
  const data = new Uint8Array(readFileSync(file));
  for (const level of levels) {
    const native = JSON.parse(execFileSync(nativeBench, [file, String(level), String(rounds)], { encoding: 'utf8' }));
    const stream = tovra.compress(data, { level });
    const packageCompress = best(() => tovra.compress(data, { level }));
    const packageDecompress = best(() => tovra.decompress(stream));
    const call = raw.time(data, level, best);
    const n = data.length;
    console.log(
      `| ${basename(file)} | ${level} | ${(stream.length / n).toFixed(3)} ` +
        `| ${rate(n, native.compress)} | ${rate(n, call.compress)} (${part(call.compress, native.compress)}) ` +
        `| ${rate(n, packageCompress)} (${part(packageCompress, native.compress)}) ` +
        `| ${rate(n, native.decompress)} ` +
        `| ${rate(n, call.decompress)} (${part(call.decompress, native.decompress)}) ` +
        `| ${rate(n, packageDecompress)} (${part(packageDecompress, native.decompress)}) |`,
    );
  }
}

// The C++ headers as one file of at most `limit` bytes.
function headers(limit) {
  const root = '/usr/include/c++';
  const version = readdirSync(root).sort((a, b) => Number.parseFloat(a) - Number.parseFloat(b)).at(-1);
  const parts = [];
  let size = 0;
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      if (size >= limit) return;
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else {
        const bytes = readFileSync(path);
        parts.push(bytes);
        size += bytes.length;
      }
    }
  };
  walk(join(root, version));
  const file = join(mkdtempSync(join(tmpdir(), 'tovra-js-bench-')), 'cxx-headers');
  writeFileSync(file, Buffer.concat(parts).subarray(0, limit));
  return file;
}

// The module's exports themselves, on buffers in its memory kept from call
// to call.
async function rawModule(bytes) {
  const { instance } = await WebAssembly.instantiate(bytes, {
    env: { tovra_progress() {}, emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: { proc_exit() {} },
  });
  const wasm = instance.exports;
  wasm._initialize();
  return {
    time(data, level, best) {
      const n = data.length;
      const room = (wasm.tovra_compress_bound(n) >>> 0) + 1;
      const src = wasm.malloc(n) >>> 0;
      const dst = wasm.malloc(room) >>> 0;
      const back = wasm.malloc(n) >>> 0;
      const out = wasm.malloc(4) >>> 0;
      new Uint8Array(wasm.memory.buffer).set(data, src);
      const size = () => new DataView(wasm.memory.buffer).getUint32(out, true);
      const compress = best(() => {
        if (wasm.tovra_js_compress(src, n, dst, room, out, level, 1, 0) !== 0) throw new Error('compress failed');
      });
      const made = size();
      const decompress = best(() => {
        if (wasm.tovra_js_decompressed_size(dst, made, out, 0) !== 0) throw new Error('size failed');
        if (wasm.tovra_js_decompress(dst, made, back, size(), out, 0, 0) !== 0) throw new Error('decompress failed');
      });
      for (const address of [src, dst, back, out]) wasm.free(address);
      return { compress, decompress };
    },
  };
}
