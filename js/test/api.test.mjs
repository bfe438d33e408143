// The package's calls as a JavaScript caller meets them: what they take,
// what they throw, progress, and loading a module of one's own.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { tovra, wasmBytes } from './support.mjs';

const { compress, decompress, decompressedSize, streamLevels, TovraError, OPTIMAL } = tovra;

// Source-like text that the greedy levels and the optimal one parse apart.
const text = new TextEncoder().encode(
  Array.from({ length: 4000 }, (_, i) => `line ${i % 97}: value = buffer[${(i * 31) % 1013}];\n`).join(''),
);

describe('bytes in any form', () => {
  const expected = compress(text);
  const levels = streamLevels(expected);
  const copy = (array) => {
    const buffer = new ArrayBuffer(array.length + 3);
    new Uint8Array(buffer, 3).set(array);
    return buffer;
  };
  const forms = [
    ['a Buffer', (a) => Buffer.from(a)],
    ['a Uint8Array that starts inside its buffer', (a) => new Uint8Array(copy(a), 3)],
    ['a DataView', (a) => new DataView(copy(a), 3)],
    ['an ArrayBuffer', (a) => a.slice().buffer],
    ['a Uint8ClampedArray', (a) => new Uint8ClampedArray(a)],
  ];
  for (const [name, make] of forms) {
    test(name, () => {
      assert.deepEqual(compress(make(text)), expected);
      assert.deepEqual(decompress(make(expected)), text);
      assert.equal(decompressedSize(make(expected)), text.length);
      assert.deepEqual(streamLevels(make(expected)), levels);
    });
  }
  test('the levels that make a stream, ascending', () => assert.deepEqual(levels, [1, 2]));
  test('results are Uint8Arrays of their own', () => {
    const stream = compress(text);
    assert.equal(stream.constructor, Uint8Array);
    assert.equal(stream.byteOffset, 0);
    assert.equal(stream.buffer.byteLength, stream.length);
    const again = compress(text);
    stream.fill(0);
    assert.deepEqual(again, expected);
  });
});

describe('arguments that are refused', () => {
  const cases = [
    ['a string', () => compress('text'), TypeError, /a string/],
    ['a number', () => decompress(7), TypeError, /not 7/],
    ['nothing', () => streamLevels(), TypeError, /not undefined/],
    ['a plain array', () => decompressedSize([1, 2, 3]), TypeError, /not an Array/],
    ['null', () => compress(null), TypeError, /not null/],
    ['level 5', () => compress(text, { level: 5 }), RangeError, /level/],
    ['level -1', () => compress(text, { level: -1 }), RangeError, /level/],
    ['level 1.5', () => compress(text, { level: 1.5 }), RangeError, /level/],
    ["level '2'", () => compress(text, { level: '2' }), RangeError, /level/],
    ['threads -1', () => compress(text, { threads: -1 }), RangeError, /threads/],
    ['threads 2.5', () => compress(text, { threads: 2.5 }), RangeError, /threads/],
    ['a progress callback that is no function', () => compress(text, { onProgress: 1 }), TypeError, /onProgress/],
  ];
  for (const [name, call, type, message] of cases) test(name, () => assert.throws(call, { name: type.name, message }));
});

describe('failures of the format', () => {
  test('a stream cut short: TOVRA_ERROR_TRUNCATED, a TovraError with its sentence', () => {
    const cut = compress(text).subarray(0, 1000);
    for (const call of [decompress, decompressedSize, streamLevels]) {
      assert.throws(
        () => call(cut),
        (error) =>
          error instanceof TovraError &&
          error instanceof Error &&
          error.name === 'TovraError' &&
          error.status === 'TOVRA_ERROR_TRUNCATED' &&
          /cut short/.test(error.message),
      );
    }
  });
  // The limits are checked before a byte is copied: these arrays are never
  // touched, so their pages are never made.
  test("past the format's limit: TOVRA_ERROR_TOO_LARGE", () => {
    const tooLarge = { name: 'TovraError', status: 'TOVRA_ERROR_TOO_LARGE' };
    assert.throws(() => compress(new Uint8Array(0x7fff0000)), tooLarge);
    assert.throws(() => decompress(new Uint8Array(0x80000000)), tooLarge);
    assert.throws(() => decompressedSize(new Uint8Array(0x80000000)), tooLarge);
  });
});

describe('the smallest inputs', () => {
  test('no data is the header alone, and back', () => {
    assert.deepEqual(compress(new Uint8Array(0)), new Uint8Array(4));
    assert.deepEqual(compress(new Uint8Array(0), { level: OPTIMAL }), new Uint8Array(4));
    assert.deepEqual(decompress(new Uint8Array(4)), new Uint8Array(0));
  });
  test('streams of 3 bytes or fewer hold no data', () => {
    for (let n = 0; n <= 3; ++n) {
      assert.deepEqual(decompress(new Uint8Array(n).fill(0xff)), new Uint8Array(0));
      assert.equal(decompressedSize(new Uint8Array(n)), 0);
    }
  });
  test('the format\'s first worked example: the letter A', () => {
    assert.deepEqual(compress(new Uint8Array([0x41])), new Uint8Array([2, 0, 0, 0, 1, 0x41]));
  });
});

describe('progress', () => {
  // The calls' (position, total) pairs: growing, within the total, and the
  // last one (total, total).
  const record = (run) => {
    const calls = [];
    const result = run((position, total) => calls.push([position, total]));
    return { calls, result };
  };
  const assertProgress = (calls, total) => {
    assert.ok(calls.length > 1, `${calls.length} calls`);
    for (let i = 0; i < calls.length; ++i) {
      assert.equal(calls[i][1], total);
      assert.ok(calls[i][0] <= total);
      if (i > 0) assert.ok(calls[i][0] >= calls[i - 1][0]);
    }
    assert.deepEqual(calls[calls.length - 1], [total, total]);
  };
  test('compressing counts the input, at every level', () => {
    for (const level of [0, 1, 2, 3, OPTIMAL]) {
      const { calls, result } = record((onProgress) => compress(text, { level, onProgress }));
      assertProgress(calls, text.length);
      assert.deepEqual(result, compress(text, { level }));
    }
  });
  test('expanding counts the stream', () => {
    const stream = compress(text);
    const { calls, result } = record((onProgress) => decompress(stream, { onProgress }));
    assertProgress(calls, stream.length);
    assert.deepEqual(result, text);
  });
  test("a callback's error is thrown when the call ends, and the next call works", () => {
    let calls = 0;
    const failing = () => {
      calls += 1;
      throw new Error('stop');
    };
    assert.throws(() => compress(text, { onProgress: failing }), { message: 'stop' });
    assert.equal(calls, 1, 'called again after it threw');
    assert.throws(() => decompress(compress(text), { onProgress: failing }), { message: 'stop' });
    assert.deepEqual(decompress(compress(text)), text);
  });
  test('a callback may call the package itself', () => {
    const small = new Uint8Array([1, 2, 3, 1, 2, 3, 1, 2, 3]);
    let inner = null;
    let outer = 0;
    compress(text, {
      onProgress: () => {
        outer += 1;
        if (inner === null) inner = decompress(compress(small, { onProgress: () => {} }));
      },
    });
    assert.deepEqual(inner, small);
    assert.ok(outer > 1);
  });
});

test('threads are taken and give the same stream', () => {
  for (const threads of [0, 1, 3]) assert.deepEqual(compress(text, { threads }), compress(text));
});

describe('a module of one\'s own, through load', () => {
  const sources = [
    ['its bytes', () => wasmBytes],
    ['a compiled WebAssembly.Module', () => new WebAssembly.Module(wasmBytes)],
    ['a Response', () => new Response(wasmBytes, { headers: { 'content-type': 'application/wasm' } })],
    ['a Response of another type', () => new Response(wasmBytes, { headers: { 'content-type': 'text/plain' } })],
    ['a promise of a Response', () => Promise.resolve(new Response(wasmBytes, { headers: { 'content-type': 'application/wasm' } }))],
  ];
  for (const [name, source] of sources) {
    test(name, async () => {
      const codec = await tovra.load(source());
      assert.equal(codec.version, tovra.version);
      assert.deepEqual(codec.compress(text, { level: 3 }), compress(text, { level: 3 }));
    });
  }
  test('a Response that failed', async () => {
    await assert.rejects(tovra.load(new Response('', { status: 404, statusText: 'Not Found' })), /404/);
  });
});
