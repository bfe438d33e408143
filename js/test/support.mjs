// What the package's tests share: the package as built for them, and the
// native library's streams to compare with. ctest (js/test/CMakeLists.txt)
// names both in the environment.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

export const packageDir = process.env.TOVRA_JS_PACKAGE;
if (!packageDir) throw new Error('TOVRA_JS_PACKAGE is not set: run these tests with ctest (ctest -L js)');

// The package as Node loads it: its entry for the "node" condition.
export const tovra = await import(pathToFileURL(join(packageDir, 'node.js')).href);
export const wasmBytes = readFileSync(join(packageDir, 'tovra.wasm'));

// The native library's inputs and streams (js/test/native_streams.cpp),
// made once per test file.
export function nativeStreams() {
  const helper = process.env.TOVRA_TEST_HELPER;
  if (!helper) throw new Error('TOVRA_TEST_HELPER is not set: run these tests with ctest (ctest -L js)');
  const dir = mkdtempSync(join(tmpdir(), 'tovra-js-'));
  const samples = process.env.TOVRA_SAMPLES ? [join(process.env.TOVRA_SAMPLES, 'river1.txt')] : [];
  const run = spawnSync(helper, [dir, ...samples], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`${helper} failed: ${run.stderr}`);
  const manifest = JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8'));
  const file = (name) => new Uint8Array(readFileSync(join(dir, name)));
  return { ...manifest, file };
}

// Bit k set for each level k in the list: stream_levels' answer.
export const levelBits = (levels) => levels.reduce((bits, level) => bits | (1 << level), 0);
