// The page: a file in (chooser or drop), paltex's options, and what paltex makes of it shown and
// offered for download. Every conversion, rendering and description goes through the paltex
// module (paltex.js); this file only draws.
import { convert, render, describe, readPicture, encodePng } from './paltex.js';

const $ = (id) => document.getElementById(id);
// tpl2png's palette swatch: a square an entry, 16 a row (src/convert/render.hpp).
const SWATCH_SQUARE = 16, SWATCH_COLUMNS = 16;

const state = { file: null, name: '', palette: null, paletteName: '', original: null, texture: null, shown: null, info: null };

// A texture file by its name: a picture never ends in .tpl.
const isTexture = (name) => /\.tpl$/i.test(name);

function options() {
  const o = { name: state.name };
  if ($('bits').value !== '') o.bits = Number($('bits').value);
  const colors = $('colors').value.trim();
  if (colors !== '') o.colors = Number(colors);
  const dither = $('dither').value;
  if (dither !== 'none') o.dither = dither;
  if (state.palette) { o.palette = state.palette; o.paletteName = state.paletteName; }
  if ($('exact').checked) o.exact = true;
  if ($('keep-palette').checked) o.keepPalette = true;
  if ($('zero-transparent').checked) o.zeroTransparent = true;
  if ($('trim-palette').checked) o.trimPalette = true;
  const key = $('transparent').value.trim();
  if (key !== '') o.transparent = key;
  return o;
}

function draw(canvas, image, zoom) {
  canvas.width = image.width;
  canvas.height = image.height;
  canvas.style.width = `${image.width * zoom}px`;
  canvas.style.height = `${image.height * zoom}px`;
  // Only for showing: putImageData takes the pixels as they are, unpremultiplied.
  canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(image.rgba), image.width, image.height), 0, 0);
}

// The original left of the split, the texture right of it, in one picture.
function split(original, shown, fraction) {
  const rgba = new Uint8Array(shown.rgba);
  const cut = Math.round(shown.width * fraction);
  for (let y = 0; y < shown.height; ++y) {
    const row = 4 * y * shown.width;
    rgba.set(original.rgba.subarray(row, row + 4 * cut), row);
  }
  return { width: shown.width, height: shown.height, rgba };
}

function redraw() {
  const zoom = Number($('zoom').value);
  const comparing = $('compare').checked && state.original && state.shown;
  for (const id of ['split', 'split-label', 'compare-figure']) $(id).hidden = !comparing;
  $('original-figure').hidden = comparing || !state.original;
  $('texture-figure').hidden = comparing;
  if (state.original) draw($('original'), state.original, zoom);
  if (state.shown) draw($('texture'), state.shown, zoom);
  else $('texture').width = $('texture').height = 0;
  if (comparing) draw($('both'), split(state.original, state.shown, Number($('split').value) / 100), zoom);
}

// PSNR of the texture as shown against the original, over the pixels opaque in both.
function psnr(original, shown) {
  let sum = 0, count = 0;
  for (let k = 0; k < original.rgba.length; k += 4) {
    if (original.rgba[k + 3] < 128 || shown.rgba[k + 3] < 128) continue;
    for (let c = 0; c < 3; ++c) {
      const d = original.rgba[k + c] - shown.rgba[k + c];
      sum += d * d;
    }
    count += 3;
  }
  if (count === 0) return 'no opaque pixels';
  return sum === 0 ? 'identical (infinite)' : `${(10 * Math.log10((255 * 255 * count) / sum)).toFixed(2)} dB`;
}

function showFigures(info, size) {
  const rows = [
    ['Size', `${info.width} x ${info.height} pixels`],
    ['Colours', `${info.entries_used} of the ${info.colours} entries in use`],
    ['Layout', `format ${info.format}, ${info.bits_per_index} bits an index, ${info.index_bytes} bytes of indices, ${info.entries_stored} palette entries stored`],
    ['Transparency', info.transparency ? 'yes: entry 0 is transparent' : 'none'],
    ['File size', `${size} bytes`],
  ];
  if (state.original) rows.push(['PSNR against the original', psnr(state.original, state.shown)]);
  $('figures').replaceChildren(...rows.flatMap(([term, value]) => {
    const dt = document.createElement('dt'), dd = document.createElement('dd');
    dt.textContent = term;
    dd.textContent = value;
    dd.dataset.figure = term;
    return [dt, dd];
  }));
}

const hex = (c) => c.toString(16).padStart(2, '0').toUpperCase();
// A 5-bit channel as tpl2png shows it: the value nearest the replicated bits among those
// paltex's rounding (min((x + 4) >> 3, 31)) takes back to v.
const widened = (v) => Math.min(Math.max((v << 3) | (v >> 2), 8 * v - 4), v === 31 ? 255 : 8 * v + 3);

function showPalette(info) {
  $('swatch').replaceChildren(...info.palette.map((entry) => {
    const li = document.createElement('li');
    li.className = 'entry';
    const transparent = info.transparency && entry.index === 0;
    const c = [widened(entry.red), widened(entry.green), widened(entry.blue)];
    if (transparent) li.classList.add('transparent');
    else li.style.backgroundColor = `rgb(${c.join(', ')})`;
    // Crossed as in tpl2png's swatch: black on a light colour, white on a dark one.
    if (!entry.used) li.classList.add('unused', c[0] + c[1] + c[2] > 3 * 127 ? 'light' : 'dark');
    const word = `0x${hex(entry.word >> 8)}${hex(entry.word & 255)}`;
    li.title = `${entry.index}: ${word}, ${entry.red} ${entry.green} ${entry.blue}${transparent ? ', transparent' : ''}${entry.used ? '' : ', unused'}`;
    li.setAttribute('aria-label', li.title);
    return li;
  }));
}

// tpl2png's swatch (--palette) of the texture as shown: entry 0 of a transparent texture
// transparent, the square of an unused entry crossed in the palette's darkest opaque entry on a
// light colour and its lightest on a dark one.
function swatchImage(info) {
  const entries = info.palette.length;
  const columns = Math.min(entries, SWATCH_COLUMNS), rows = Math.ceil(entries / SWATCH_COLUMNS);
  const width = columns * SWATCH_SQUARE, height = rows * SWATCH_SQUARE;
  const colors = info.palette.map((entry, j) =>
    [widened(entry.red), widened(entry.green), widened(entry.blue), j === 0 && info.transparency ? 0 : 255]);
  const brightness = (j) => colors[j][0] + colors[j][1] + colors[j][2];
  let darkest = 0, lightest = 0;
  for (let j = 0; j < entries; ++j) {
    if (colors[j][3] === 0) continue;
    if (colors[darkest][3] === 0 || brightness(j) < brightness(darkest)) darkest = j;
    if (colors[lightest][3] === 0 || brightness(j) > brightness(lightest)) lightest = j;
  }
  const rgba = new Uint8Array(4 * width * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const j = Math.floor(y / SWATCH_SQUARE) * SWATCH_COLUMNS + Math.floor(x / SWATCH_SQUARE);
      const dx = x % SWATCH_SQUARE, dy = y % SWATCH_SQUARE;
      let index = j;
      if (!info.palette[j].used && (dx === dy || dx + dy === SWATCH_SQUARE - 1)) {
        index = colors[j][3] !== 0 && brightness(j) > 3 * 127 ? darkest : lightest;
      }
      rgba.set(colors[index], 4 * (y * width + x));
    }
  }
  return { width, height, rgba };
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

async function showTexture(texture, messages) {
  state.texture = texture;
  state.shown = texture ? await render(texture, state.name) : null;
  state.info = texture ? JSON.parse(await describe(texture, state.name)) : null;
  $('messages').textContent = messages || '(nothing)';
  redraw();
  if (texture) {
    showFigures(state.info, texture.length);
    showPalette(state.info);
  } else {
    $('figures').replaceChildren();
    $('swatch').replaceChildren();
  }
  const base = stem(state.name);
  offer('download-tpl', texture, `${base}.TPL`, 'application/octet-stream');
  offer('download-png', texture && await encodePng(state.shown), `${base}.png`, 'image/png');
  offer('download-swatch', texture && await encodePng(swatchImage(state.info)), `${base}-palette.png`, 'image/png');
  document.body.dataset.state = texture ? 'converted' : 'refused';
}

let pending = Promise.resolve();
// One conversion at a time, in the order asked.
function update() {
  pending = pending.then(run, run);
  return pending;
}

async function run() {
  if (!state.file) return;
  document.body.dataset.state = 'working';
  try {
    if (isTexture(state.name)) {
      state.original = null;
      await showTexture(state.file, '');
      return;
    }
    state.original = await readPicture(state.file, state.name).catch(() => null);
    const result = await convert(state.file, options());
    await showTexture(result.texture, result.messages + result.notes);
  } catch (error) {
    $('messages').textContent = String(error.message ?? error);
    document.body.dataset.state = 'refused';
  }
}

async function open(file) {
  state.file = new Uint8Array(await file.arrayBuffer());
  state.name = file.name;
  $('options').disabled = isTexture(file.name);
  await update();
}

$('file').addEventListener('change', () => { if ($('file').files[0]) open($('file').files[0]); });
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
for (const id of ['colors', 'dither', 'exact', 'bits', 'transparent', 'keep-palette', 'zero-transparent', 'trim-palette']) $(id).addEventListener('change', update);
for (const id of ['zoom', 'compare', 'split']) $(id).addEventListener('input', redraw);

// Drop anywhere on the page.
document.addEventListener('dragover', (event) => { event.preventDefault(); document.body.classList.add('dragging'); });
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const file = event.dataTransfer.files[0];
  if (file) open(file);
});

document.body.dataset.state = 'ready';
