// The page in headless Chromium (Debian's, named by TOVRA_CHROMIUM), opened
// from disk as a user opens a downloaded page: files dropped and picked,
// each checked; a stream expanded and a file compressed, the downloads
// compared byte for byte with the native library's; a stream cut short and
// a file past the format's limit refused with a message; and no request but
// for the page's own files. Then the same page, and the package's browser
// entry, from a web server. A screenshot of each state goes to
// TOVRA_TEST_OUTPUT/screenshots.
import assert from 'node:assert/strict';
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';
import { nativeStreams, packageDir, tovra } from '../../js/test/support.mjs';

const pageDir = process.env.TOVRA_WEB_PAGE;
const chromium = process.env.TOVRA_CHROMIUM;
if (!pageDir || !chromium) throw new Error('TOVRA_WEB_PAGE and TOVRA_CHROMIUM are not set: run this test with ctest (ctest -L js)');
const shots = join(process.env.TOVRA_TEST_OUTPUT ?? mkdtempSync(join(tmpdir(), 'tovra-page-')), 'screenshots');
mkdirSync(shots, { recursive: true });

const work = mkdtempSync(join(tmpdir(), 'tovra-page-'));
const native = nativeStreams();
const river = readFileSync(join(process.env.TOVRA_SAMPLES, 'river1.txt'));

// The files a user would have: a stream the program made in place (it keeps
// its name), a text to compress, a stream cut short, a file past the limit,
// and a large one whose compression takes long enough to watch.
const files = {
  stream: join(work, 'river1.txt'),
  text: join(work, 'river1.dec'),
  cut: join(work, 'cut.tov'),
  huge: join(work, 'huge.bin'),
  large: join(work, 'large.txt'),
};

let browser;
let downloads;
before(async () => {
  writeFileSync(files.stream, native.file('river1.txt.2.tov'));
  writeFileSync(files.text, river);
  writeFileSync(files.cut, native.file('cut-in-token.tov'));
  closeSync(openSync(files.huge, 'w'));
  truncateSync(files.huge, 0x80000000); // sparse: no byte of it is stored
  writeFileSync(files.large, largeText(24 << 20));
  const profile = join(work, 'profile');
  mkdirSync(profile);
  browser = await puppeteer.launch({
    executablePath: chromium,
    ignoreDefaultArgs: true,
    pipe: true,
    args: [
      '--headless',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--user-data-dir=${profile}`,
      ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
      'about:blank',
    ],
  });
  downloads = await Downloads.start(browser, join(work, 'downloads'));
});
after(async () => {
  if (browser) await browser.close();
  rmSync(work, { recursive: true, force: true });
});

// Deterministic text of n bytes: words of a skewed vocabulary in lines.
function largeText(n) {
  const words = ['the', 'stream', 'window', 'match', 'length', 'of', 'a', 'and', 'river', 'tovra', 'token', 'group'];
  const out = Buffer.alloc(n);
  let seed = 54;
  let at = 0;
  while (at < n) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    const word = words[(seed >>> 16) % words.length];
    at += out.write(`${word}${seed % 11 === 0 ? '\n' : ' '}`, at);
  }
  return out;
}

// The browser's downloads, each kept under the name Chromium gives it (its
// guid) with the name the page asked for.
class Downloads {
  static async start(browser, dir) {
    mkdirSync(dir);
    const session = await browser.target().createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: dir, eventsEnabled: true });
    return new Downloads(session, dir);
  }
  constructor(session, dir) {
    this.dir = dir;
    this.names = new Map();
    this.waiting = [];
    session.on('Browser.downloadWillBegin', (event) => this.names.set(event.guid, event.suggestedFilename));
    session.on('Browser.downloadProgress', (event) => {
      if (event.state !== 'completed') return;
      const done = { name: this.names.get(event.guid), bytes: readFileSync(join(this.dir, event.guid)) };
      const next = this.waiting.shift();
      if (next) next(done);
    });
  }
  next() {
    return new Promise((resolve) => this.waiting.push(resolve));
  }
}

async function openPage(url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 960, height: 860 });
  const requests = [];
  const problems = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warn') problems.push(message.text());
  });
  page.on('pageerror', (error) => problems.push(String(error)));
  await page.goto(url);
  await page.waitForSelector('body[data-ready=true]');
  return { page, requests, problems };
}

const row = (page, name) =>
  page.waitForFunction(
    (name) => [...document.querySelectorAll('li.file')].find((li) => li.querySelector('.name').textContent === name),
    {},
    name,
  );

// The row's state once it has settled into one of `states`, with its texts.
async function settled(page, name, states) {
  const handle = await row(page, name);
  await page.waitForFunction((li, states) => states.includes(li.dataset.state), { polling: 'raf' }, handle, states);
  return handle.evaluate((li) => ({
    state: li.dataset.state,
    verdict: li.querySelector('.verdict').textContent,
    status: li.querySelector('.status').textContent,
    expand: li.querySelector('.expand').disabled ? null : li.querySelector('.expand').textContent,
    compress: li.querySelector('.compress').disabled ? null : li.querySelector('.compress').textContent,
  }));
}

async function shot(t, page, name, element) {
  const path = join(shots, `${name}.png`);
  await (element ?? page).screenshot({ path, ...(element ? {} : { fullPage: true }) });
  t.diagnostic(`screenshot: ${path}`);
}

// Drops files on the drop zone as a user drags them from a file manager.
async function drop(page, paths) {
  const zone = await page.$('#drop');
  const box = await zone.boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const session = await page.createCDPSession();
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) await session.send('Input.dispatchDragEvent', { type, ...at, data });
  await session.detach();
}

async function pick(page, paths) {
  const input = await page.$('#pick');
  await input.uploadFile(...paths);
}

describe('the page opened from disk', () => {
  let page;
  let requests;
  let problems;
  before(async () => {
    ({ page, requests, problems } = await openPage(pathToFileURL(join(pageDir, 'index.html')).href));
  });

  test('starts with the codec ready and nothing listed', async (t) => {
    assert.match(await page.$eval('#version', (e) => e.textContent), new RegExp(`library ${tovra.version}`));
    await shot(t, page, '01-ready');
  });

  test('checks each file dropped or picked', async (t) => {
    await drop(page, [files.stream, files.cut]);
    await pick(page, [files.text, files.huge]);
    const stream = await settled(page, 'river1.txt', ['stream']);
    assert.match(stream.verdict, /^A stream that expands to 15,895 bytes\. Levels 1 and 2 of the program make exactly these bytes\.$/);
    assert.equal(stream.expand, 'Expand to RIVER1.DEC');
    assert.equal(stream.compress, 'Compress at level 2 to RIVER1.TXT');

    const cut = await settled(page, 'cut.tov', ['not-stream']);
    assert.match(cut.verdict, /^Not a stream: read as one, it ends inside a token or before its header says, as a stream cut short does\. \(TOVRA_ERROR_TRUNCATED\)$/);
    assert.equal(cut.expand, null);

    const huge = await settled(page, 'huge.bin', ['not-stream']);
    assert.match(huge.verdict, /^Not a stream: The file is past the format's limit: 2,147,483,648 bytes/);
    assert.match(huge.status, /too large to compress/);
    assert.equal(huge.expand, null);
    assert.equal(huge.compress, null);

    const text = await settled(page, 'river1.dec', ['not-stream']);
    assert.equal(text.compress, 'Compress at level 2 to RIVER1');
    await shot(t, page, '02-checked');
    await shot(t, page, '03-cut-stream', await row(page, 'cut.tov'));
    await shot(t, page, '04-past-the-limit', await row(page, 'huge.bin'));
  });

  test('expands a stream, saved as the program names it, byte for byte', async (t) => {
    const saved = downloads.next();
    await (await row(page, 'river1.txt')).evaluate((li) => li.querySelector('.expand').click());
    const { name, bytes } = await saved;
    assert.equal(name, 'RIVER1.DEC');
    assert.deepEqual(bytes, river);
    const done = await settled(page, 'river1.txt', ['done']);
    assert.match(done.status, /^Saved as RIVER1\.DEC: 15,895 bytes/);
    await shot(t, page, '05-expanded', await row(page, 'river1.txt'));
  });

  test("compresses at the level chosen, into the native library's stream", async () => {
    await page.click('input[name=level][value="3"]');
    const text = await settled(page, 'river1.dec', ['not-stream']);
    assert.equal(text.compress, 'Compress at level 3 to RIVER1');
    const saved = downloads.next();
    await (await row(page, 'river1.dec')).evaluate((li) => li.querySelector('.compress').click());
    const { name, bytes } = await saved;
    assert.equal(name, 'RIVER1');
    assert.deepEqual(new Uint8Array(bytes), native.file('river1.txt.3.tov'));
  });

  test('shows the progress of a long compression, and stays responsive', async (t) => {
    await page.click('input[name=level][value="4"]');
    await pick(page, [files.large]);
    const large = await settled(page, 'large.txt', ['not-stream']);
    assert.equal(large.compress, 'Compress at the optimal level to LARGE.TXT');
    // The longest the page's own thread went without running, while the worker works.
    await page.evaluate(() => {
      window.longestPause = 0;
      let last = performance.now();
      window.pauseWatch = setInterval(() => {
        const now = performance.now();
        window.longestPause = Math.max(window.longestPause, now - last);
        last = now;
      }, 10);
    });
    const saved = downloads.next();
    const handle = await row(page, 'large.txt');
    await handle.evaluate((li) => li.querySelector('.compress').click());
    await page.waitForFunction((li) => !li.querySelector('.bar').hidden && li.querySelector('.bar').value > 0.02 && /^Compressing/.test(li.querySelector('.status').textContent), { polling: 'raf' }, handle);
    await shot(t, page, '06-compressing', handle);
    const { name, bytes } = await saved;
    const longestPause = await page.evaluate(() => {
      clearInterval(window.pauseWatch);
      return window.longestPause;
    });
    assert.equal(name, 'LARGE.TXT');
    assert.deepEqual(new Uint8Array(bytes), tovra.compress(readFileSync(files.large), { level: tovra.OPTIMAL }));
    assert.ok(longestPause < 500, `the page stood still for ${longestPause} ms`);
    await settled(page, 'large.txt', ['done']);
    await shot(t, page, '07-compressed');
  });

  test('asks for nothing but its own files, and reports no error', () => {
    const own = new Set(['index.html', 'page.css', 'names.js', 'worker-source.js', 'page.js'].map((f) => pathToFileURL(join(pageDir, f)).href));
    const others = requests.filter((url) => !own.has(url) && !url.startsWith('blob:') && !url.startsWith('data:'));
    assert.deepEqual(others, []);
    assert.deepEqual(problems, []);
  });
});

describe('from a web server', () => {
  let server;
  let base;
  before(async () => {
    // The page's folder at /, the package's at /npm/, and a bare page.
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
    server = createServer((request, response) => {
      const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
      if (path === '/bare.html') return response.end('<!doctype html><title>bare</title>');
      const [root, rest] = path.startsWith('/npm/') ? [packageDir, path.slice(5)] : [pageDir, path.slice(1) || 'index.html'];
      const file = normalize(join(root, rest));
      if (!file.startsWith(root)) return response.writeHead(403).end();
      try {
        const body = readFileSync(file);
        response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' }).end(body);
      } catch {
        response.writeHead(404).end();
      }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${server.address().port}`;
  });
  after(() => server && server.close());

  test('the page expands a stream it is given', async () => {
    const { page, requests, problems } = await openPage(`${base}/`);
    await pick(page, [files.stream]);
    await settled(page, 'river1.txt', ['stream']);
    const saved = downloads.next();
    await (await row(page, 'river1.txt')).evaluate((li) => li.querySelector('.expand').click());
    const { name, bytes } = await saved;
    assert.equal(name, 'RIVER1.DEC');
    assert.deepEqual(bytes, river);
    const own = ['/', '/page.css', '/names.js', '/worker-source.js', '/page.js'].map((p) => base + p);
    assert.deepEqual(requests.filter((url) => !own.includes(url) && !url.startsWith('blob:') && !url.startsWith('data:')), []);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a codec that cannot start is said so, on the page and for each file', async () => {
    // As in a browser without WebAssembly's exceptions: the worker's script fails.
    const page = await browser.newPage();
    await page.evaluateOnNewDocument(() =>
      Object.defineProperty(globalThis, 'tovraWorkerSource', {
        get: () => "throw new Error('no WebAssembly exceptions here');",
        set: () => {},
      }),
    );
    await page.goto(`${base}/`);
    await page.waitForFunction(() => document.getElementById('version').classList.contains('error'));
    assert.match(await page.$eval('#version', (e) => e.textContent), /^The codec could not be started: .*no WebAssembly exceptions here/);
    await pick(page, [files.stream]);
    const stream = await settled(page, 'river1.txt', ['failed']);
    assert.match(stream.verdict, /^It could not be read: The codec could not be started/);
    assert.equal(stream.expand, null);
    await page.close();
  });

  test("the package's browser entry gives the native library's streams", async () => {
    const page = await browser.newPage();
    await page.goto(`${base}/bare.html`);
    const data = native.file('text-100000.bin');
    const streams = await page.evaluate(async (data) => {
      const tovra = await import('/npm/browser.js');
      const bytes = new Uint8Array(data);
      return [0, 1, 2, 3, tovra.OPTIMAL].map((level) => Array.from(tovra.compress(bytes, { level })));
    }, Array.from(data));
    for (const level of [0, 1, 2, 3, 4])
      assert.deepEqual(new Uint8Array(streams[level]), native.file(`text-100000.${level}.tov`), `level ${level}`);
    await page.close();
  });
});
