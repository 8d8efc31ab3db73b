// The page: a file in (chooser or drop), paltex's options, and what paltex makes of it shown and
// offered for download. Every conversion, rendering and description runs in the page's worker
// (worker.js) through the paltex module (paltex.js), which this page loads too, for
// globalThis.paltex; this file only draws, and keeps the page answering meanwhile.
import './paltex.js';
import { widened } from './views.js';

const $ = (id) => document.getElementById(id);

const state = {
  file: null, handle: null, name: '', many: null, palette: null, paletteName: '', result: null,
  originalSize: null, textureSize: null,
};

// A texture file by its name: a picture never ends in .tpl.
const isTexture = (name) => /\.tpl$/i.test(name);
// A GIF by its name, whose frames --frames converts.
const isGif = (name) => /\.gif$/i.test(name);

// The page's fields, by the key of convert()'s option each sets: what the page names when the
// core refuses an option.
const FIELDS = {
  colors: 'Colours', dither: 'Dithering', palette: 'Forced palette', exact: 'Refuse colours the forced palette does not hold',
  bits: 'Index width', transparent: 'Transparent colour', keepPalette: "Keep the picture's palette",
  zeroTransparent: 'Entry 0 of the palette is transparent', trimPalette: "Drop the kept palette's entries",
  shared: 'One palette for all the pictures',
};

function options() {
  const o = { name: state.name };
  if ($('bits').value !== '') o.bits = Number($('bits').value);
  const colors = $('colors').value.trim();
  if (colors !== '') o.colors = Number(colors);
  // A field of type number gives '' for what is not a number: paltex's words say so.
  else if ($('colors').validity.badInput) o.colors = 'not a number';
  const dither = $('dither').value;
  if (dither !== 'none') o.dither = dither;
  if (state.palette) { o.palette = state.palette; o.paletteName = state.paletteName; }
  if ($('exact').checked) o.exact = true;
  if ($('keep-palette').checked) o.keepPalette = true;
  if ($('zero-transparent').checked) o.zeroTransparent = true;
  if ($('trim-palette').checked) o.trimPalette = true;
  // #RRGGBB as a colour picker or a stylesheet writes it, RRGGBB as paltex takes it.
  const key = $('transparent').value.trim().replace(/^#(?=[0-9A-Fa-f]{6}$)/, '');
  if (key !== '') o.transparent = key;
  return o;
}

// --- The worker: one job at a time; a new one, or Cancel, ends the one under way. ---------------
let worker = null, job = null, jobs = 0;

function startWorker() {
  worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  worker.addEventListener('message', (event) => {
    if (!job || event.data.id !== job.id) return;
    // For the page's test: when the worker's answer came, apart from the drawing after it.
    performance.mark('paltex-answer');
    const { resolve } = job;
    job = null;
    resolve(event.data);
  });
  worker.addEventListener('error', (event) => {
    if (!job) return;
    const { resolve, id } = job;
    job = null;
    resolve({ id, error: event.message || 'the page\'s worker stopped' });
  });
}

function ask(request) {
  if (!worker) startWorker();
  return new Promise((resolve) => {
    job = { id: ++jobs, resolve };
    worker.postMessage({ ...request, id: job.id });
  });
}

// Ends the job under way, and its worker with it (a conversion cannot be stopped halfway).
function cancel() {
  if (!job) return false;
  const { resolve, id, showing } = job;
  job = null;
  // A result being shown has left the worker, which then has nothing to end.
  if (!showing) {
    worker.terminate();
    worker = null;
  }
  resolve({ id, cancelled: true });
  return true;
}

function working(on) {
  $('progress').hidden = !on;
  $('cancel').hidden = !on;
  $('view').classList.toggle('busy', on);
  $('view').setAttribute('aria-busy', String(on));
  if (on) $('current').textContent = `Converting ${state.name}…`;
}

// --- Drawing ----------------------------------------------------------------------------------
// The worker's ImageBitmap handed to the canvas as it is (a bitmap renderer's, no copy drawn on
// the page's thread: drawing a 4096 x 4096 one held the thread some 60 ms, and its paint as long
// again); no bitmap clears it. The compare view draws from these canvases.
function drawBitmap(canvas, bitmap, size) {
  canvas.width = size ? size[0] : 0;
  canvas.height = size ? size[1] : 0;
  canvas.getContext('bitmaprenderer').transferFromImageBitmap(bitmap ?? null);
}

// The zoom of a picture: an integer one, or "fit": as large as its box is wide (and 70% of the
// window high), up or down.
function scaleOf(width, height) {
  const zoom = $('zoom').value;
  if (zoom !== 'fit') return Number(zoom);
  if (width === 0 || height === 0) return 1;
  const box = $('pictures').clientWidth;
  return Math.min(box / width, (0.7 * window.innerHeight) / height);
}

function size(canvas) {
  const scale = scaleOf(canvas.width, canvas.height);
  canvas.style.width = `${Math.floor(canvas.width * scale)}px`;
  canvas.style.height = `${Math.floor(canvas.height * scale)}px`;
}

const fraction = () => Number($('split').value) / 100;

// The original left of the cut, the texture right of it, in one picture, the cut drawn on it.
function drawCompare() {
  const both = $('both'), original = $('original'), texture = $('texture');
  both.width = texture.width;
  both.height = texture.height;
  const cut = Math.round(both.width * fraction());
  const context = both.getContext('2d');
  context.clearRect(0, 0, both.width, both.height);
  if (cut > 0) context.drawImage(original, 0, 0, cut, both.height, 0, 0, cut, both.height);
  if (cut < both.width) context.drawImage(texture, cut, 0, both.width - cut, both.height, cut, 0, both.width - cut, both.height);
  size(both);
  $('cut').style.left = `${(parseFloat(both.style.width) * cut) / Math.max(both.width, 1)}px`;
  $('both').setAttribute('aria-label', `The original left of the cut at ${$('split').value}% of the width, the texture right of it`);
}

function redraw() {
  const comparing = $('compare').checked && state.originalSize && state.textureSize;
  for (const id of ['split', 'split-label', 'compare-figure']) $(id).hidden = !comparing;
  $('original-figure').hidden = comparing || !state.originalSize;
  $('texture-figure').hidden = comparing;
  // Fitted, the pictures need no scrolling in their box, whose width (less a scroll bar gone)
  // is then measured again.
  $('pictures').classList.toggle('fit', $('zoom').value === 'fit');
  for (let pass = 0, width = -1; pass < 2 && width !== $('pictures').clientWidth; ++pass) {
    width = $('pictures').clientWidth;
    size($('original'));
    size($('texture'));
    if (comparing) drawCompare();
  }
}

function showFigures(info, size, psnr) {
  const rows = [
    ['Size', `${info.width} x ${info.height} pixels`],
    ['Colours', `${info.entries_used} of the ${info.colours} entries in use`],
    ['Layout', `format ${info.format}, ${info.bits_per_index} bits an index, ${info.index_bytes} bytes of indices, ${info.entries_stored} palette entries stored`],
    ['Transparency', info.transparency ? 'yes: entry 0 is transparent' : 'none'],
    ['File size', `${size} bytes`],
  ];
  if (psnr !== null) rows.push(['PSNR against the original', psnr]);
  $('figures').replaceChildren(...rows.flatMap(([term, value]) => {
    const dt = document.createElement('dt'), dd = document.createElement('dd');
    dt.textContent = term;
    dd.textContent = value;
    dd.dataset.figure = term;
    return [dt, dd];
  }));
}

const hex = (c) => c.toString(16).padStart(2, '0').toUpperCase();

// The palette as squares, a list the arrow keys move through (one entry in the tab order), each
// described in words when it has the focus.
function showPalette(info) {
  $('swatch').replaceChildren(...info.palette.map((entry) => {
    const li = document.createElement('li');
    li.className = 'entry';
    li.setAttribute('role', 'option');
    li.setAttribute('aria-selected', 'false');
    li.tabIndex = entry.index === 0 ? 0 : -1;
    const transparent = info.transparency && entry.index === 0;
    const c = [widened(entry.red), widened(entry.green), widened(entry.blue)];
    if (transparent) li.classList.add('transparent');
    else li.style.backgroundColor = `rgb(${c.join(', ')})`;
    // Crossed as in tpl2png's swatch: black on a light colour, white on a dark one.
    if (!entry.used) li.classList.add('unused', c[0] + c[1] + c[2] > 3 * 127 ? 'light' : 'dark');
    const word = `0x${hex(entry.word >> 8)}${hex(entry.word & 255)}`;
    li.title = `${entry.index}: ${word}, ${entry.red} ${entry.green} ${entry.blue}${transparent ? ', transparent' : ''}${entry.used ? '' : ', unused'}`;
    li.setAttribute('aria-label', `Entry ${entry.index}: ${transparent ? 'transparent' : `red ${entry.red}, green ${entry.green}, blue ${entry.blue} of 31 (#${c.map(hex).join('')})`}, `
      + `word ${word}${entry.used ? '' : ', unused'}`);
    return li;
  }));
  $('entry').textContent = '';
}

function moveInPalette(event) {
  const entries = [...$('swatch').children];
  const at = entries.indexOf(document.activeElement);
  if (at < 0) return;
  const row = window.getComputedStyle($('swatch')).gridTemplateColumns.split(' ').length;
  const to = { ArrowLeft: at - 1, ArrowRight: at + 1, ArrowUp: at - row, ArrowDown: at + row, Home: 0, End: entries.length - 1 }[event.key];
  if (to === undefined) return;
  event.preventDefault();
  const next = entries[Math.max(0, Math.min(entries.length - 1, to))];
  entries[at].tabIndex = -1;
  next.tabIndex = 0;
  next.focus();
}

function offer(id, bytes, name, type) {
  const a = $(id);
  if (a.href) URL.revokeObjectURL(a.href);
  if (!bytes) {
    a.removeAttribute('href');
    a.setAttribute('aria-disabled', 'true');
    return;
  }
  a.href = URL.createObjectURL(new Blob([bytes], { type }));
  a.download = name;
  a.setAttribute('aria-disabled', 'false');
}

const stem = (name) => name.replace(/\.[^./\\]*$/, '');

// The refusal told in the page's words, above paltex's own (in "paltex says").
function alert(title, text, reduce = false) {
  $('alert').hidden = !title;
  $('alert-title').textContent = title ?? '';
  $('alert-text').textContent = text ?? '';
  $('reduce').hidden = !reduce;
  $('messages').classList.toggle('refused', Boolean(title));
}

// The line paltex adds to a usage mistake, which speaks of the command line: the page names its
// fields instead.
const TRY_HELP = "Try 'paltex --help'.\n";

function showRefusal(answer) {
  // The core's refusal of a picture of more colours than a texture holds.
  if (answer.reason === 'too_many_colors') {
    alert('More colours than a texture holds',
      `${state.name} has more than 256 colours, and a texture's palette holds at most 256. The page can reduce it to 256 colours (the Colours field), or to fewer.`, true);
  } else if (answer.status === 2) {
    // With one palette for many pictures, that option goes with the others or not.
    const given = [...Object.keys(options()), ...(state.many && $('shared').checked ? ['shared'] : [])];
    const fields = (answer.refusedAlone.length > 0 ? answer.refusedAlone : given.filter((k) => k in FIELDS))
      .map((key) => FIELDS[key]).filter(Boolean);
    alert('An option is refused',
      answer.refusedAlone.length > 0 ? `Change the field${fields.length > 1 ? 's' : ''} ${fields.join(', ')}: paltex's reason is below.`
        : `These fields do not go together: ${fields.join(', ')}. paltex's reason is below.`);
  } else {
    alert(`paltex refused ${state.name}`, 'The reason is below, in paltex\'s words.');
  }
}

// A turn for the page's other work between the steps of showing a large result.
const turn = () => new Promise((resolve) => setTimeout(resolve, 0));
// After the next frame is painted (the callback of the frame after it), so that each large
// picture is painted in a frame of its own; in a hidden tab, which draws no frames, after a
// timer's turn.
const nextFrame = () => new Promise((resolve) => {
  requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
  setTimeout(resolve, 100);
});

async function show(answer) {
  state.result = answer;
  const texture = answer.texture;
  state.originalSize = answer.size;
  state.textureSize = answer.info && [answer.info.width, answer.info.height];
  // Each sized as it is drawn, so that the redraw below paints neither again.
  drawBitmap($('original'), answer.original, answer.size);
  size($('original'));
  await nextFrame();
  drawBitmap($('texture'), answer.shown, state.textureSize);
  size($('texture'));
  await nextFrame();
  $('original').setAttribute('aria-label', answer.size ? `The original picture, ${answer.size[0]} x ${answer.size[1]} pixels` : 'No original picture');
  $('texture').setAttribute('aria-label', texture ? `The texture as tpl2png shows it, ${answer.info.width} x ${answer.info.height} pixels` : 'No texture');
  const said = answer.status === 2 ? (answer.messages + answer.notes).replace(TRY_HELP, '') : answer.messages + answer.notes;
  $('messages').textContent = said || '(nothing)';
  if (texture) alert(null);
  else showRefusal(answer);
  redraw();
  if (texture) {
    showFigures(answer.info, texture.length, answer.psnr);
    showPalette(answer.info);
  } else {
    $('figures').replaceChildren();
    $('swatch').replaceChildren();
  }
  await turn();
  const base = stem(state.name);
  offer('download-tpl', texture, `${base}.TPL`, 'application/octet-stream');
  await turn();
  // Each file tpl2png writes of the texture, named as tpl2png -o and --palette would be given.
  const files = answer.files ?? {};
  offer('download-png', files.png, `${base}.png`, 'image/png');
  offer('download-rgba', files.rgba, `${base}-rgba.png`, 'image/png');
  offer('download-swatch', files['palette.png'], `${base}-palette.png`, 'image/png');
  for (const kind of ['gpl', 'pal', 'act', 'hex', 'ase']) {
    offer(`download-${kind}`, files[`palette.${kind}`], `${base}.${kind}`, kind === 'gpl' || kind === 'pal' || kind === 'hex' ? 'text/plain' : 'application/octet-stream');
  }
  $('current').textContent = `Showing ${state.name}.`;
}

// Converts the file with the fields as they are, ending a conversion under way first.
async function update() {
  if (!state.file) return;
  cancel();
  document.body.dataset.state = 'working';
  working(true);
  const together = state.many && $('shared').checked ? state.many : undefined;
  const answer = await ask({ file: state.file, name: state.name, options: options(), texture: isTexture(state.name), together });
  if (answer.cancelled) return;
  if (answer.error) {
    working(false);
    alert(`${state.name} could not be read`, `${answer.error}. Choose or drop the file again.`);
    $('messages').textContent = answer.error;
    $('current').textContent = '';
    document.body.dataset.state = 'refused';
    return;
  }
  const shown = (job = { id: ++jobs, resolve: () => {}, showing: true });
  await show(answer);
  // A new conversion or Cancel during the steps of showing takes over from here.
  if (job !== shown) return;
  job = null;
  if (state.many) {
    $('current').textContent = `Converting ${state.many.length} pictures…`;
    const many = await ask({ files: state.many, options: options(), shared: $('shared').checked });
    if (many.cancelled) return;
    if (many.error) {
      alert('The pictures could not be read', `${many.error}. Choose or drop them again.`);
    } else {
      showMany(many);
    }
    $('current').textContent = `Showing ${state.name}, the first of ${state.many.length} pictures.`;
  } else if ($('frames').checked && isGif(state.name)) {
    // Every frame, listed as many pictures are: paltex --frames's textures.
    $('current').textContent = `Converting every frame of ${state.name}…`;
    const frames = await ask({ frames: state.file, name: state.name, options: options() });
    if (frames.cancelled) return;
    if (frames.error) {
      alert(`The frames of ${state.name} could not be read`, `${frames.error}. Choose or drop it again.`);
    } else {
      showMany(frames, 'frames');
    }
    $('current').textContent = `Showing ${state.name}; its frames are listed below.`;
  } else {
    showMany(null);
  }
  working(false);
  document.body.dataset.state = answer.texture ? 'converted' : 'refused';
}

const manyLinks = [];

// The pictures converted together (or a GIF's frames), a row each with its figures and its
// texture, and the zip of all the textures.
function showMany(answer, what = 'pictures') {
  for (const url of manyLinks.splice(0)) URL.revokeObjectURL(url);
  $('batch').hidden = !answer;
  $('batch-title').textContent = what === 'frames' ? 'The frames, with one palette' : 'The pictures, with the same options';
  $('batch-table').tBodies[0].replaceChildren(...(answer?.many ?? []).map((m) => {
    const tr = document.createElement('tr');
    if (!m.texture) tr.className = 'refused';
    const cell = (text, className) => {
      const td = document.createElement('td');
      td.textContent = text;
      if (className) td.className = className;
      tr.append(td);
      return td;
    };
    cell(m.name);
    const link = cell('');
    if (m.texture) {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([m.texture], { type: 'application/octet-stream' }));
      manyLinks.push(a.href);
      a.download = m.tpl;
      a.textContent = m.tpl;
      link.append(a);
    } else {
      link.textContent = 'refused';
    }
    cell(m.info ? `${m.info.width} x ${m.info.height}` : '');
    cell(m.info ? `${m.info.entries_used} of ${m.info.colours}` : '');
    cell(m.texture ? `${m.texture.length} bytes` : '');
    cell((m.status === 2 ? (m.messages + m.notes).replace(TRY_HELP, '') : m.messages + m.notes) || '(nothing)', 'said');
    return tr;
  }));
  const converted = answer?.many.filter((m) => m.texture).length ?? 0;
  offer('download-zip', answer?.zip, 'textures.zip', 'application/zip');
  $('zip-note').textContent = !answer ? '' : answer.zipError ? `(${answer.zipError})`
    : `(${converted} of the ${answer.many.length} ${what} converted)`;
}

// Several pictures: the first shown, all converted together with the same options.
function openFiles(files) {
  state.many = files.length > 1 ? files : null;
  return open(files[0]);
}

function open(file, handle = null) {
  state.file = file;
  state.handle = handle;
  state.name = file.name;
  $('options').disabled = isTexture(file.name);
  $('again').disabled = false;
  // Cleared, so that choosing the same file again, after an edit, is a change again.
  $('file').value = '';
  return update();
}

$('file').addEventListener('change', () => { if ($('file').files[0]) openFiles([...$('file').files]); });
$('again').addEventListener('click', async () => {
  // A dropped file's handle reads what the file holds now; a chosen file is read again as it is.
  if (state.handle) {
    try {
      state.file = await state.handle.getFile();
    } catch { /* read as it was chosen */ }
  }
  update();
});
$('cancel').addEventListener('click', () => {
  if (!cancel()) return;
  working(false);
  $('current').textContent = `Cancelled: ${state.name} was not converted. The result shown is the one before.`;
  document.body.dataset.state = 'cancelled';
});
$('reduce').addEventListener('click', () => {
  $('colors').value = '256';
  update();
});
$('palette').addEventListener('change', async () => {
  const file = $('palette').files[0];
  if (!file) return;
  state.palette = new Uint8Array(await file.arrayBuffer());
  state.paletteName = file.name;
  $('palette-clear').disabled = false;
  update();
});
$('palette-clear').addEventListener('click', () => {
  state.palette = null;
  $('palette').value = '';
  $('palette-clear').disabled = true;
  update();
});
for (const id of ['colors', 'dither', 'exact', 'bits', 'transparent', 'keep-palette', 'zero-transparent', 'trim-palette', 'frames', 'shared']) $(id).addEventListener('change', update);
$('transparent-pick').addEventListener('change', () => {
  $('transparent').value = $('transparent-pick').value.toUpperCase();
  update();
});
$('transparent').addEventListener('input', () => {
  const value = $('transparent').value.trim();
  if (/^#?[0-9A-Fa-f]{6}$/.test(value)) $('transparent-pick').value = `#${value.replace('#', '').toLowerCase()}`;
});
for (const id of ['zoom', 'compare', 'split']) $(id).addEventListener('input', redraw);
new ResizeObserver(() => { if ($('zoom').value === 'fit') redraw(); }).observe($('pictures'));
$('swatch').addEventListener('keydown', moveInPalette);
$('swatch').addEventListener('focusin', (event) => {
  for (const li of $('swatch').children) li.setAttribute('aria-selected', String(li === event.target));
  $('entry').textContent = event.target.getAttribute('aria-label') ?? '';
});

// The cut dragged on the picture.
function dragCut(event) {
  const box = $('both').getBoundingClientRect();
  if (box.width === 0) return;
  $('split').value = String(Math.round((100 * Math.max(0, Math.min(box.width, event.clientX - box.left))) / box.width));
  drawCompare();
}
$('compare-box').addEventListener('pointerdown', (event) => {
  $('compare-box').setPointerCapture(event.pointerId);
  dragCut(event);
});
$('compare-box').addEventListener('pointermove', (event) => { if ($('compare-box').hasPointerCapture(event.pointerId)) dragCut(event); });

// Drop anywhere on the page.
document.addEventListener('dragover', (event) => { event.preventDefault(); document.body.classList.add('dragging'); });
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const item = event.dataTransfer.items?.[0];
  // Asked for during the drop, or never: the handle re-reads the file for "Convert again".
  const handle = item?.getAsFileSystemHandle?.() ?? null;
  const files = [...event.dataTransfer.files];
  if (files.length === 0) return;
  if (handle) handle.then((h) => { if (state.file === files[0]) state.handle = h; }, () => {});
  openFiles(files);
});

document.body.dataset.state = 'ready';
