// The package in Node (and other runtimes that take the "node" condition):
// the module read from beside this file.
import { readFile } from 'node:fs/promises';
import { load } from './codec.js';

const codec = await load(await readFile(new URL('./tovra.wasm', import.meta.url)));

export const { compress, decompress, decompressedSize, streamLevels, version } = codec;
export { OPTIMAL, TovraError, load } from './codec.js';
