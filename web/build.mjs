// Makes the page: node web/build.mjs PACKAGE_DIR OUT_DIR copies the page's
// static files into OUT_DIR and writes worker-source.js, a classic script
// that holds the worker's whole code as a string: the module in base64,
// the package's codec.js and worker.js. A page opened from disk may neither
// fetch a file nor start a worker from one, but it may load a script beside
// it and start a worker from a blob.
import { copyFile, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

const [packageDir, outDir] = process.argv.slice(2);
if (!packageDir || !outDir) {
  console.error('usage: node build.mjs PACKAGE_DIR OUT_DIR');
  process.exit(2);
}
const here = new URL('.', import.meta.url);

// codec.js as a classic script: its exports become plain declarations.
const codec = (await readFile(join(packageDir, 'codec.js'), 'utf8')).replace(/^export /gm, '');
const left = codec.match(/^\s*(import|export)\b.*$/m);
if (left) {
  console.error(`codec.js: this line keeps it from running as a classic script: ${left[0]}`);
  process.exit(1);
}
const wasm = await readFile(join(packageDir, 'tovra.wasm'));
const worker = await readFile(new URL('worker.js', here), 'utf8');
const source = `'use strict';\nconst TOVRA_WASM = '${wasm.toString('base64')}';\n${codec}\n${worker}`;

await mkdir(outDir, { recursive: true });
for (const file of ['index.html', 'page.css', 'page.js', 'names.js'])
  await copyFile(new URL(file, here), join(outDir, file));
await writeFile(
  join(outDir, 'worker-source.js'),
  `// Made by build.mjs from worker.js, the package's codec.js and tovra.wasm.\n` +
    `globalThis.tovraWorkerSource = ${JSON.stringify(source)};\n`,
);
