// The package in browsers and bundlers: the module fetched from beside this
// file (a bundler that knows `new URL(..., import.meta.url)` copies it).
import { load } from './codec.js';

const codec = await load(fetch(new URL('./tovra.wasm', import.meta.url)));

export const { compress, decompress, decompressedSize, streamLevels, version } = codec;
export { OPTIMAL, TovraError, load } from './codec.js';
