// The package as npm packs it and as Node resolves it by name.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { packageDir } from './support.mjs';

test('npm packs the module, the code and the declarations', (t) => {
  const npm = spawnSync('npm', ['pack', '--dry-run', '--json', '--ignore-scripts'], { cwd: packageDir, encoding: 'utf8' });
  if (npm.error && npm.error.code === 'ENOENT') return t.skip('no npm');
  assert.equal(npm.status, 0, npm.stderr);
  const [packed] = JSON.parse(npm.stdout);
  assert.equal(packed.name, 'tovra');
  assert.deepEqual(packed.files.map((f) => f.path).sort(), [
    'README.md',
    'browser.js',
    'codec.d.ts',
    'codec.js',
    'index.d.ts',
    'node.js',
    'package.json',
    'tovra.wasm',
  ]);
});

test("'tovra' and 'tovra/codec' resolve to the package's entries", () => {
  const project = mkdtempSync(join(tmpdir(), 'tovra-user-'));
  mkdirSync(join(project, 'node_modules'));
  symlinkSync(packageDir, join(project, 'node_modules', 'tovra'), 'dir');
  const program = `
    import * as tovra from 'tovra';
    import { load } from 'tovra/codec';
    import { readFile } from 'node:fs/promises';
    import { createRequire } from 'node:module';
    const wasm = createRequire(import.meta.url).resolve('tovra/tovra.wasm');
    const codec = await load(await readFile(wasm));
    const data = new TextEncoder().encode('abcabcabcabc');
    const same = tovra.compress(data).join() === codec.compress(data).join();
    console.log(JSON.stringify({ names: Object.keys(tovra).sort(), same }));`;
  const node = spawnSync(process.execPath, ['--input-type=module', '-e', program], { cwd: project, encoding: 'utf8' });
  assert.equal(node.status, 0, node.stderr);
  assert.deepEqual(JSON.parse(node.stdout), {
    names: ['OPTIMAL', 'TovraError', 'compress', 'decompress', 'decompressedSize', 'load', 'streamLevels', 'version'],
    same: true,
  });
});
