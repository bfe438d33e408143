// The page: files dropped or picked are each inspected by the worker (does
// it read as a stream, which levels make it, what it expands to), then
// expanded or compressed there on request, and saved under the name the
// program gives its output. Nothing leaves the browser: the files go to the
// worker, and the results come back as blobs to save.
(function () {
  'use strict';

  const { outputName } = globalThis.tovraNames;
  const LARGEST_INPUT = 0x7fff0000 - 1;

  const worker = new Worker(URL.createObjectURL(new Blob([globalThis.tovraWorkerSource], { type: 'text/javascript' })));
  const requests = new Map();
  let nextId = 1;

  // A request to the worker: a promise of its last message, with each
  // progress message handed to onProgress on the way.
  function ask(message, onProgress) {
    if (failure) return Promise.resolve(failure);
    const id = nextId++;
    return new Promise((resolve) => {
      requests.set(id, { resolve, onProgress });
      worker.postMessage({ id, ...message });
    });
  }

  const version = document.getElementById('version');
  // A worker that cannot run (a browser without WebAssembly's exceptions or
  // SIMD): said once, and every request answered with it.
  let failure = null;
  function broken(reason) {
    failure = { type: 'failed', message: `The codec could not be started: ${reason}` };
    version.textContent = failure.message;
    version.classList.add('error');
    for (const request of requests.values()) request.resolve(failure);
    requests.clear();
  }
  worker.onerror = (event) => {
    event.preventDefault();
    broken(event.message || 'the worker stopped');
  };
  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'ready') {
      version.textContent = `library ${message.version}, in WebAssembly`;
      document.body.dataset.ready = 'true';
      return;
    }
    if (message.type === 'broken') return broken(message.message);
    const request = requests.get(message.id);
    if (!request) return;
    if (message.type === 'progress') {
      if (request.onProgress) request.onProgress(message.phase, message.fraction);
      return;
    }
    requests.delete(message.id);
    request.resolve(message);
  };

  const bytes = (n) => `${n.toLocaleString('en')} byte${n === 1 ? '' : 's'}`;
  const chosenLevel = () => Number(document.querySelector('input[name=level]:checked').value);

  // Why a file does not read as a stream. The format has no signature: a
  // stream cut short and a file that is none look alike.
  const notStream = (answer) =>
    answer.status === 'TOVRA_ERROR_TRUNCATED'
      ? 'read as one, it ends inside a token or before its header says, as a stream cut short does.'
      : answer.reason;

  const list = document.getElementById('files');
  const template = document.getElementById('file-row');
  const rows = [];

  function addFile(file) {
    const row = template.content.firstElementChild.cloneNode(true);
    const part = (name) => row.querySelector(`.${name}`);
    part('name').textContent = file.name;
    part('size').textContent = bytes(file.size);
    const expandButton = part('expand');
    const compressButton = part('compress');
    const bar = part('bar');
    const status = part('status');
    const save = part('save');
    list.append(row);

    let canExpand = false;
    const compressName = outputName(file.name, false);
    const state = (name) => (row.dataset.state = name);
    const labels = () => {
      expandButton.textContent = `Expand to ${outputName(file.name, true)}`;
      const level = chosenLevel() === 4 ? 'the optimal level' : `level ${chosenLevel()}`;
      compressButton.textContent = `Compress at ${level}${compressName ? ` to ${compressName}` : ''}`;
    };
    const idle = () => {
      expandButton.disabled = !canExpand;
      compressButton.disabled = compressName === '' || file.size > LARGEST_INPUT;
    };
    const showProgress = (phase, fraction) => {
      bar.hidden = false;
      bar.value = fraction;
      status.textContent = `${phase[0].toUpperCase()}${phase.slice(1)}: ${Math.floor(fraction * 100)}%`;
    };
    const say = (text, isError) => {
      status.textContent = text;
      status.classList.toggle('error', Boolean(isError));
    };

    async function work(op, name, level) {
      expandButton.disabled = compressButton.disabled = true;
      state('working');
      say('Waiting for the work before it…');
      save.hidden = true;
      const started = performance.now();
      const answer = await ask({ op, file, level }, showProgress);
      bar.hidden = true;
      idle();
      if (answer.type === 'failed') {
        state('failed');
        say(`${answer.message}${answer.status ? ` (${answer.status})` : ''}`, true);
        return;
      }
      if (save.href) URL.revokeObjectURL(save.href);
      save.href = URL.createObjectURL(answer.blob);
      save.download = name;
      save.textContent = `Save ${name} again`;
      save.hidden = false;
      const seconds = (performance.now() - started) / 1000;
      const ratio = op === 'compress' && file.size > 0 ? `, ${((answer.blob.size / file.size) * 100).toFixed(1)}% of the file` : '';
      const time = seconds >= 0.1 ? `, in ${seconds.toFixed(1)} s` : '';
      say(`Saved as ${name}: ${bytes(answer.blob.size)}${ratio}${time}.`);
      state('done');
      save.click();
    }

    expandButton.addEventListener('click', () => work('expand', outputName(file.name, true)));
    compressButton.addEventListener('click', () => work('compress', compressName, chosenLevel()));
    rows.push(labels);
    labels();

    expandButton.disabled = compressButton.disabled = true;
    state('inspecting');
    ask({ op: 'inspect', file }, showProgress).then((answer) => {
      bar.hidden = true;
      const verdict = part('verdict');
      if (answer.type === 'failed') {
        state('failed');
        verdict.textContent = `It could not be read: ${answer.message}`;
        verdict.classList.add('error');
      } else if (answer.stream) {
        canExpand = true;
        const levels = answer.levels;
        const made =
          levels.length === 0
            ? "None of the program's levels 0 to 3 makes exactly these bytes (another encoder made them, or the optimal level)."
            : levels.length === 1
              ? `Level ${levels[0]} of the program makes exactly these bytes.`
              : `Levels ${levels.slice(0, -1).join(', ')} and ${levels[levels.length - 1]} of the program make exactly these bytes.`;
        verdict.textContent = `A stream that expands to ${bytes(answer.size)}. ${made}`;
        state('stream');
      } else {
        verdict.textContent = `Not a stream: ${notStream(answer)} (${answer.status})`;
        verdict.classList.add('warning');
        state('not-stream');
      }
      say('');
      if (compressName === '') say('The program names the compressed file after this name less its .DEC, which leaves nothing.', true);
      else if (file.size > LARGEST_INPUT) say("It is too large to compress: past the format's limit.", true);
      idle();
    });
  }

  document.querySelectorAll('input[name=level]').forEach((input) =>
    input.addEventListener('change', () => rows.forEach((labels) => labels())),
  );

  const pick = document.getElementById('pick');
  pick.addEventListener('change', () => {
    for (const file of pick.files) addFile(file);
    pick.value = '';
  });

  // Files dropped anywhere on the page are taken, not opened by the browser.
  const zone = document.getElementById('drop');
  let depth = 0;
  document.addEventListener('dragenter', (event) => {
    event.preventDefault();
    if (depth++ === 0) zone.classList.add('over');
  });
  document.addEventListener('dragleave', () => {
    if (--depth === 0) zone.classList.remove('over');
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    depth = 0;
    zone.classList.remove('over');
    for (const file of event.dataTransfer.files) addFile(file);
  });
})();
