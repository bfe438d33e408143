// The declarations as a TypeScript program meets them (tsc -p tsconfig.json
// checks it, and runs nothing): every name is used as documented, and each
// call marked as an expected error at the end must be refused.
import {
  compress,
  decompress,
  decompressedSize,
  load,
  OPTIMAL,
  streamLevels,
  TovraError,
  version,
  type Bytes,
  type Codec,
  type CompressOptions,
  type DecompressOptions,
  type Level,
  type ProgressCallback,
} from 'tovra';
import { load as loadCodec, type Codec as CodecToo } from 'tovra/codec';

const onProgress: ProgressCallback = (position: number, total: number) => void (position / total);
const level: Level = OPTIMAL;
const options: CompressOptions = { level, threads: 0, onProgress };
const stream: Uint8Array = compress(new Uint8Array([1, 2, 3]), options);
const fromBuffer: Uint8Array = compress(new ArrayBuffer(8), { level: 3 });
const expandOptions: DecompressOptions = { ignoreHeader: true, onProgress };
const data: Uint8Array = decompress(new DataView(stream.buffer), expandOptions);
const size: number = decompressedSize(stream, { ignoreHeader: false });
const levels: number[] = streamLevels(fromBuffer);
const text: string = version;
const bytes: Bytes = data;

try {
  decompress(stream.subarray(0, 5));
} catch (error) {
  if (error instanceof TovraError) {
    const status: string = error.status;
    const message: string = error.message;
    const name: 'TovraError' = error.name;
    void [status, message, name];
  }
}

async function own(wasm: Uint8Array, response: Promise<Response>, module: WebAssembly.Module): Promise<Codec> {
  const a: Codec = await load(wasm);
  const b: CodecToo = await loadCodec(response);
  const c = await load(module);
  void [a.compress(bytes), b.decompress(bytes), c.streamLevels(bytes), a.version];
  return c;
}

// @ts-expect-error level 5 is no level
compress(bytes, { level: 5 });
// @ts-expect-error a string is no bytes
compress('text');
// @ts-expect-error decompress takes no level
decompress(bytes, { level: 2 });
// @ts-expect-error the results are bytes
const notText: string = decompress(bytes);
// @ts-expect-error the callback takes numbers
compress(bytes, { onProgress: (position: string) => void position });

void [size, levels, text, own, notText];
