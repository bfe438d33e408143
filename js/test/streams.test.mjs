// The package's bytes against the native library's: every level of every
// input, the levels that make each stream, and what streams cut short give.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { levelBits, nativeStreams, tovra } from './support.mjs';

const native = nativeStreams();

test('the library is the native build\'s version', () => {
  assert.equal(tovra.version, native.version);
});

describe('each input at each level', () => {
  for (const input of native.inputs) {
    test(`${input.name} (${input.size} bytes)`, () => {
      const data = native.file(`${input.name}.bin`);
      for (const { level, file, levels } of input.streams) {
        const expected = native.file(file);
        const stream = tovra.compress(data, { level });
        assert.deepEqual(stream, expected, `level ${level}: not the native library's stream`);
        assert.deepEqual(tovra.decompress(stream), data, `level ${level}: does not expand to the input`);
        assert.equal(tovra.decompressedSize(stream), data.length);
        assert.equal(levelBits(tovra.streamLevels(stream)), levels, `level ${level}: other levels make it`);
      }
    });
  }
});

test('past 1 MiB, any thread count gives the same stream', () => {
  for (const input of native.inputs.filter((i) => i.size > 1 << 20)) {
    const data = native.file(`${input.name}.bin`);
    for (const { level, file } of input.streams.filter((s) => s.level > 0)) {
      for (const threads of [0, 4])
        assert.deepEqual(tovra.compress(data, { level, threads }), native.file(file), `${input.name} level ${level}`);
    }
  }
});

describe('streams that are changed or cut short', () => {
  for (const changed of native.changed) {
    test(changed.file, () => {
      const stream = native.file(changed.file);
      const outcome = (call) => {
        try {
          return { status: 'TOVRA_OK', data: call() };
        } catch (error) {
          assert.ok(error instanceof tovra.TovraError, `${error}`);
          return { status: error.status };
        }
      };
      const read = outcome(() => tovra.decompress(stream));
      assert.equal(read.status, changed.status, 'header read');
      const unseen = outcome(() => tovra.decompress(stream, { ignoreHeader: true }));
      assert.equal(unseen.status, changed.unseenStatus, 'header unseen');
      if (changed.unseen !== null) {
        const expected = native.file(changed.unseen);
        assert.deepEqual(unseen.data, expected);
        assert.equal(tovra.decompressedSize(stream, { ignoreHeader: true }), expected.length);
      }
      assert.equal(outcome(() => tovra.decompressedSize(stream)).status, changed.status);
    });
  }
});
