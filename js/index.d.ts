import type { Codec } from './codec.js';

export { OPTIMAL, TovraError, load } from './codec.js';
export type {
  Bytes,
  Codec,
  CompressOptions,
  DecompressOptions,
  Level,
  ProgressCallback,
} from './codec.js';

export declare const version: Codec['version'];
export declare const compress: Codec['compress'];
export declare const decompress: Codec['decompress'];
export declare const decompressedSize: Codec['decompressedSize'];
export declare const streamLevels: Codec['streamLevels'];
