// The page's worker: everything the page asks of paltex's core (reading, converting, rendering,
// describing, writing the downloads) runs here, off the page's thread, so the page keeps
// drawing and answering while a large picture converts; the page ends the worker to cancel.
//
// A job: { id, file (a File or Blob), name, options (convert()'s), texture (true for a .TPL opened
// to look at), together (the Files that share one palette with it, it first, as paltex --shared
// converts them) }, or { id, files, options, shared } for many pictures at once. The
// answer: { id, texture, messages, notes, status, info, psnr, original, shown (ImageBitmaps),
// files (the bytes of the downloads tpl2png writes, by PAGE_FILES' keys), refusedAlone (the keys
// of the options the core refuses alone) }
// or { id, error }. A job of { files } (many pictures, with `shared` one palette for them all) or
// { frames, name } (every frame of a GIF) is answered with { id, many, zip, zipError } (workMany).
import { convert, convertFrames, convertShared, render, describe, readPicture, preview, paletteFile } from './paltex.js';
import { psnr } from './views.js';
import { zipStored } from './zip.js';

// An ImageBitmap of pixels as they are (unpremultiplied), or null for a picture of no pixels.
async function bitmapOf({ width, height, rgba }) {
  if (width === 0 || height === 0) return null;
  const data = new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.byteLength), width, height);
  return createImageBitmap(data, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
}

// The options the core refuses each on its own: what the page's fields name when the set is
// refused (status 2). Judged on no picture at all, as convert() judges them first.
async function refusedAlone(options) {
  const keys = [];
  for (const [key, value] of Object.entries(options)) {
    if (key === 'name' || key === 'paletteName') continue;
    const alone = { name: options.name, [key]: value };
    if (key === 'palette') alone.paletteName = options.paletteName;
    const r = await convert(new Uint8Array(0), alone);
    if (r.status === 2) keys.push(key);
  }
  return keys;
}

const stem = (name) => name.replace(/\.[^./\\]*$/, '');

const readAll = (files) => Promise.all(files.map(async (file) => ({ name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) })));

// Many pictures with the same options, each converted on its own as `paltex -d` converts it, or
// with `shared` all with one palette as `paltex --shared -d` converts them: { id, many: [{ name,
// texture, messages, notes, status, info }], zip (the textures under their names in paltex -d's
// folder, NAME.TPL) }.
async function workMany(job) {
  // One palette needs every picture at once; else one file is held at a time.
  const shared = job.shared ? await convertShared(await readAll(job.files), job.options) : null;
  const many = [];
  for (const [i, file] of job.files.entries()) {
    const { name } = file;
    const result = shared ? shared[i] : await convert(new Uint8Array(await file.arrayBuffer()), { ...job.options, name });
    const info = result.texture ? JSON.parse(await describe(result.texture, name)) : null;
    many.push({ name, ...result, texture: result.texture && result.texture.slice(), info, tpl: `${stem(name)}.TPL` });
  }
  return withZip(job, many);
}

// Every frame of a GIF (job.frames, a File or Blob, named job.name) as `paltex --frames`
// converts them, answered as workMany answers: a row a frame, NAME[k], its texture NAME_k.TPL.
async function workFrames(job) {
  const bytes = new Uint8Array(await job.frames.arrayBuffer());
  const results = await convertFrames(bytes, { ...job.options, name: job.name });
  const many = [];
  for (const [k, result] of results.entries()) {
    const name = `${job.name}[${k}]`;
    const info = result.texture ? JSON.parse(await describe(result.texture, name)) : null;
    many.push({ name, ...result, texture: result.texture && result.texture.slice(), info, tpl: `${stem(job.name)}_${k}.TPL` });
  }
  return withZip(job, many);
}

// The answer of many textures, with the zip of those made.
function withZip(job, many) {
  const stored = many.filter((m) => m.texture).map((m) => ({ name: m.tpl, bytes: m.texture }));
  let zip = null, zipError = null;
  try {
    zip = stored.length > 0 ? zipStored(stored) : null;
  } catch (error) {
    zipError = error.message;
  }
  return { id: job.id, many, zip, zipError };
}

// The files the page offers of a texture, each the bytes tpl2png writes: the PNG (indexed, and
// --rgba) and the palette as each file of --palette, titled by the picture's name.
const PAGE_FILES = {
  png: (texture, name) => preview(texture, {}, name),
  rgba: (texture, name) => preview(texture, { rgba: true }, name),
  ...Object.fromEntries(['png', 'gpl', 'pal', 'act', 'hex', 'ase'].map((kind) => [
    `palette.${kind}`, (texture, name, title) => paletteFile(texture, kind, title, name)])),
};

async function work(job) {
  if (job.files) return workMany(job);
  if (job.frames) return workFrames(job);
  const bytes = new Uint8Array(await job.file.arrayBuffer());
  let original = null, result;
  if (job.texture) {
    result = { texture: bytes, messages: '', notes: '', status: 0 };
  } else {
    original = await readPicture(bytes, job.name).catch(() => null);
    result = job.together ? (await convertShared(await readAll(job.together), job.options))[0] : await convert(bytes, job.options);
  }
  const answer = { id: job.id, ...result, texture: result.texture && result.texture.slice(), original: null, shown: null, info: null, psnr: null, files: null,
                   size: original && [original.width, original.height], refusedAlone: [] };
  if (result.status === 2) answer.refusedAlone = await refusedAlone(job.options);
  if (result.texture) {
    const shown = await render(result.texture, job.name);
    answer.info = JSON.parse(await describe(result.texture, job.name));
    if (original) answer.psnr = psnr(original, shown);
    answer.files = {};
    for (const [key, make] of Object.entries(PAGE_FILES)) answer.files[key] = await make(result.texture, job.name, stem(job.name));
    answer.shown = await bitmapOf(shown);
  }
  if (original) answer.original = await bitmapOf(original);
  return answer;
}

self.addEventListener('message', async (event) => {
  const job = event.data;
  let answer;
  try {
    answer = await work(job);
  } catch (error) {
    self.postMessage({ id: job.id, error: String(error?.message ?? error) });
    return;
  }
  const moved = [answer.original, answer.shown].filter(Boolean);
  for (const bytes of [answer.texture, ...Object.values(answer.files ?? {}), answer.zip, ...(answer.many ?? []).map((m) => m.texture)]) {
    if (bytes) moved.push(bytes.buffer);
  }
  self.postMessage(answer, [...new Set(moved)]);
});
self.postMessage({ ready: true });
