/** The library's own level beside the program's 0..3: the smallest stream there is for the data. */
export declare const OPTIMAL: 4;

/** What the calls take as bytes: a Uint8Array (a Node Buffer is one), any other ArrayBuffer view, or an ArrayBuffer. */
export type Bytes = ArrayBufferView | ArrayBufferLike;

/** The level of `compress`: 0 (no search), 1, 2 (the program's default), 3, or OPTIMAL. */
export type Level = 0 | 1 | 2 | 3 | typeof OPTIMAL;

/** Called with a position that grows and never passes the total, both in bytes of the call's input, and once at the end with (total, total). */
export type ProgressCallback = (position: number, total: number) => void;

export interface CompressOptions {
  /** 0, 1, 2 (the default), 3 or OPTIMAL. */
  level?: Level;
  /** The library's thread count (0: one per core); the stream is the same at any count. The WebAssembly build works on one. */
  threads?: number;
  onProgress?: ProgressCallback;
}

export interface DecompressOptions {
  /** Read the stream as the format's own decoder does, its header unseen, so that a stream cut short is not told from a whole one. */
  ignoreHeader?: boolean;
  onProgress?: ProgressCallback;
}

/** A failure of the format or of the module's memory. */
export declare class TovraError extends Error {
  name: 'TovraError';
  /** The library's name for it: "TOVRA_ERROR_TRUNCATED", "TOVRA_ERROR_TOO_LARGE", "TOVRA_ERROR_MEMORY", ... */
  status: string;
}

export interface Codec {
  /** The library's version, "major.minor.patch". */
  readonly version: string;
  /** The stream for the data: at levels 0 to 3 the program's exact bytes, at OPTIMAL the smallest there is. */
  compress(data: Bytes, options?: CompressOptions): Uint8Array;
  /** The data that the stream holds; a stream cut short throws a TovraError (TOVRA_ERROR_TRUNCATED) unless ignoreHeader. */
  decompress(data: Bytes, options?: DecompressOptions): Uint8Array;
  /** The size that decompress gives for the stream, found without writing the data. */
  decompressedSize(data: Bytes, options?: { ignoreHeader?: boolean }): number;
  /** The levels (0 to 3, ascending) that compress the stream's data to exactly these bytes; empty when none does. */
  streamLevels(data: Bytes): number[];
}

/** The calls on a module of one's own: a compiled WebAssembly.Module, the bytes of tovra.wasm, or a Response (or a promise of one) that holds them. */
export declare function load(source: WebAssembly.Module | Bytes | Response | PromiseLike<Response>): Promise<Codec>;
