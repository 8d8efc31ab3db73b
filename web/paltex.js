// paltex in the browser: the command line's conversion, rendering and description, run by
// paltex's own core built to WebAssembly (paltex_core.wasm). Loading this module sets
// globalThis.paltex; the page (page.js) is one caller of it among others.
//
//   const { texture, messages, notes, status } = await paltex.convert(bytes, { colors: 64, dither: 'ordered' });
//
// The texture's bytes and the messages are those paltex writes and prints for the same file
// and options. PNGs are decoded here, with pngjs, whose pixels the page's test compares with
// libpng's (the browser's own decoders premultiply alpha, which changes semi-transparent
// pixels), and handed to the core as the uncompressed 32-bit TGA of the same pixels, which
// paltex converts as it converts the PNG. Every other file goes to the core as it is: the core
// reads TGAs and names the kinds it refuses.
import createPaltexCore from './paltex_core.mjs';

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
// paltex's limits for a picture (src/image/picture.hpp).
const MAX_SIDE = 65535;
const MAX_PIXELS = 16384 * 16384;
const TGA_HEADER = 18;
// Channels of a PNG colour type (grey and palette have one), and the most bytes deflate gives
// for one compressed byte (src/image/png_reader.hpp).
const PNG_CHANNELS = { 2: 3, 4: 2, 6: 4 };
const DEFLATE_MAX_RATIO = 1032;

let corePromise = null;
const core = () => (corePromise ??= createPaltexCore());

// pngjs's browser build sets globalThis.png when it runs; its reader takes the Buffer of its
// own bundle, the type of a new picture's data.
let pngPromise = null;
async function pngjs() {
  pngPromise ??= import('./pngjs.js').then(() => {
    const { PNG } = globalThis.png;
    return { PNG, Buffer: new PNG({ width: 1, height: 1 }).data.constructor };
  });
  return pngPromise;
}

const startsWith = (bytes, signature) => bytes.length >= signature.length && signature.every((b, i) => bytes[i] === b);
const isPng = (bytes) => startsWith(bytes, PNG_SIGNATURE);

// A refusal carries paltex's message, printed as the command line prints it.
class Refusal extends Error {}

// The pixels of a PNG (red, green, blue, alpha, top row first), refused as paltex refuses it:
// a picture too large, or one its file is too short to hold, before anything is decoded (as
// src/image/png_reader.cpp does), else with pngjs's reason for a damaged file.
async function decodePng(bytes, name) {
  if (bytes.length >= 26 && String.fromCharCode(...bytes.subarray(12, 16)) === 'IHDR') {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const width = view.getUint32(16), height = view.getUint32(20);
    if (width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS) {
      throw new Refusal(`Error : ${name} is too large (${width} x ${height} pixels, at most ${MAX_SIDE} a side and ${MAX_PIXELS} in all)\n`);
    }
    const depth = bytes[24], channels = PNG_CHANNELS[bytes[25]] ?? 1;
    if (bytes.length * DEFLATE_MAX_RATIO < Math.ceil((width * height * channels * depth) / 8)) {
      throw new Refusal(`Error : ${name} is truncated (${bytes.length} bytes of PNG cannot hold ${width} x ${height} pixels)\n`);
    }
  }
  const { PNG, Buffer } = await pngjs();
  let png;
  try {
    png = PNG.sync.read(Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength));
  } catch (error) {
    throw new Refusal(`Error : ${name} is a damaged PNG (${error.message})\n`);
  }
  return { width: png.width, height: png.height, rgba: new Uint8Array(png.data.buffer, png.data.byteOffset, png.data.byteLength) };
}

// The uncompressed 32-bit TGA of the pixels, top row first: blue, green, red, alpha.
function tgaOf({ width, height, rgba }) {
  const tga = new Uint8Array(TGA_HEADER + rgba.length);
  tga[2] = 2;  // true colour
  tga[12] = width & 0xff; tga[13] = width >> 8;
  tga[14] = height & 0xff; tga[15] = height >> 8;
  tga[16] = 32;
  tga[17] = 0x28;  // 8 alpha bits, top row first
  for (let k = 0; k < rgba.length; k += 4) {
    tga[TGA_HEADER + k] = rgba[k + 2];
    tga[TGA_HEADER + k + 1] = rgba[k + 1];
    tga[TGA_HEADER + k + 2] = rgba[k];
    tga[TGA_HEADER + k + 3] = rgba[k + 3];
  }
  return tga;
}

// The kinds the page decodes before the core sees them, a row each: the core reads the rest
// (every TGA, and whatever readers it gains, built in with its sources).
const DECODED_HERE = [{ matches: isPng, decode: decodePng }];

// The pixels of the files decoded here, kept while their bytes are, so that a file converted
// again with other options, or shown and converted, is decoded once. A Uint8Array handed in is
// taken as it is then: one changed afterwards must be handed in as a new array.
const decoded = new WeakMap();

async function decodedHere(kind, bytes, name) {
  let pixels = decoded.get(bytes);
  if (!pixels) {
    pixels = await kind.decode(bytes, name);
    decoded.set(bytes, pixels);
  }
  return pixels;
}

// The bytes the core converts for a picture file.
async function coreInput(bytes, name) {
  const kind = DECODED_HERE.find((k) => k.matches(bytes));
  return kind ? tgaOf(await decodedHere(kind, bytes, name)) : bytes;
}

// Memory in the core's heap for the duration of one call, freed by release().
class Heap {
  constructor(m) { this.m = m; this.blocks = []; }
  bytes(data) {
    if (data == null) return 0;
    const at = this.m._malloc(Math.max(1, data.length)) >>> 0;
    if (at === 0) throw new RangeError('paltex: not enough memory');
    this.blocks.push(at);
    this.m.HEAPU8.set(data, at);
    return at;
  }
  string(text) {
    if (text == null) return 0;
    const size = this.m.lengthBytesUTF8(text) + 1;
    const at = this.m._malloc(size) >>> 0;
    if (at === 0) throw new RangeError('paltex: not enough memory');
    this.blocks.push(at);
    this.m.stringToUTF8(text, at, size);
    return at;
  }
  release() { for (const at of this.blocks) this.m._free(at); this.blocks = []; }
}

const copyOut = (m, at, size) => m.HEAPU8.slice(at >>> 0, (at >>> 0) + size);

// The options, named as the command line's long options in camelCase, each turned into the
// core's argument; an option not listed is a mistake of the caller.
const OPTIONS = {
  colors: (v) => ({ colors: integer('colors', v) }),
  dither: (v) => {
    const modes = { false: 0, true: 1, diffusion: 1, ordered: 2 };
    if (!(String(v) in modes)) throw new TypeError(`paltex: dither is true, false, 'diffusion' or 'ordered', not ${v}`);
    return { dither: modes[String(v)] };
  },
  palette: (v) => {
    if (!(v instanceof Uint8Array)) throw new TypeError('paltex: palette is the bytes of a palette file, a Uint8Array');
    return { palette: v };
  },
  paletteName: (v) => ({ paletteName: String(v) }),
  exact: (v) => ({ exact: v ? 1 : 0 }),
  bits: (v) => ({ bits: integer('bits', v) }),
  transparent: (v) => {
    const text = typeof v === 'number' ? v.toString(16).padStart(6, '0') : String(v);
    if (!/^[0-9a-fA-F]{6}$/.test(text)) throw new TypeError(`paltex: transparent is a colour RRGGBB, not ${v}`);
    return { transparent: parseInt(text, 16) };
  },
  quiet: (v) => ({ quiet: v ? 1 : 0 }),
  name: (v) => ({ name: String(v) }),
  // keepPalette (--keep-palette) joins here once the core's options have it.
};

function integer(option, v) {
  if (!Number.isInteger(v)) throw new TypeError(`paltex: ${option} is a whole number, not ${v}`);
  return v;
}

function coreOptions(options) {
  const o = { colors: 0, dither: 0, palette: null, paletteName: 'palette.TPL', exact: 0, bits: 2, transparent: -1, quiet: 0, name: 'picture' };
  for (const [key, value] of Object.entries(options ?? {})) {
    if (value === undefined) continue;
    if (!(key in OPTIONS)) throw new TypeError(`paltex: no option ${key}`);
    Object.assign(o, OPTIONS[key](value));
  }
  return o;
}

const toBytes = (bytes) => (bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));

// Converts the picture file's bytes: { texture (a Uint8Array, or null when refused), messages
// (paltex's standard output), notes (its standard error), status (its exit status) }.
export async function convert(bytes, options = {}) {
  const o = coreOptions(options);
  let input;
  try {
    input = await coreInput(toBytes(bytes), o.name);
  } catch (error) {
    if (!(error instanceof Refusal)) throw error;
    // What paltex prints before it reads the picture, then the refusal.
    const activated = o.palette && !o.quiet ? 'Force Palette mode activated\n' : '';
    return { texture: null, messages: activated + error.message, notes: '', status: 1 };
  }
  const m = await core();
  const heap = new Heap(m);
  try {
    const result = m._web_convert(heap.bytes(input), input.length, heap.bytes(o.palette), o.palette?.length ?? 0,
                                  o.colors, o.dither, o.exact, o.bits, o.transparent, o.quiet,
                                  heap.string(o.name), heap.string(o.paletteName)) >>> 0;
    if (result === 0) throw new RangeError('paltex: not enough memory');
    const status = m._web_result_status(result);
    const out = {
      texture: status === 0 ? copyOut(m, m._web_result_texture(result), m._web_result_texture_size(result) >>> 0) : null,
      messages: m.UTF8ToString(m._web_result_messages(result) >>> 0),
      notes: m.UTF8ToString(m._web_result_notes(result) >>> 0),
      status,
    };
    m._web_result_free(result);
    return out;
  } finally {
    heap.release();
  }
}

// An image of the core's ({ width, height, rgba }), or a rejection with paltex's message.
function takeImage(m, image) {
  if (image === 0) throw new RangeError('paltex: not enough memory');
  try {
    const message = m._web_image_message(image) >>> 0;
    if (message !== 0) throw new Error(m.UTF8ToString(message));
    const width = m._web_image_width(image) >>> 0, height = m._web_image_height(image) >>> 0;
    return { width, height, rgba: copyOut(m, m._web_image_rgba(image), 4 * width * height) };
  } finally {
    m._web_image_free(image);
  }
}

// The texture as tpl2png shows it: { width, height, rgba }, top row first.
export async function render(texture, name = 'texture.TPL') {
  const m = await core();
  const heap = new Heap(m);
  try {
    const bytes = toBytes(texture);
    return takeImage(m, m._web_render(heap.bytes(bytes), bytes.length, heap.string(name)) >>> 0);
  } finally {
    heap.release();
  }
}

// What `tpl2png --info --json` prints of the texture: the JSON line, newline included.
export async function describe(texture, name = 'texture.TPL') {
  const m = await core();
  const heap = new Heap(m);
  try {
    const bytes = toBytes(texture);
    const refused = heap.bytes(new Uint8Array(4));
    const text = m._web_describe(heap.bytes(bytes), bytes.length, heap.string(name), refused) >>> 0;
    if (text === 0) throw new RangeError('paltex: not enough memory');
    const out = m.UTF8ToString(text);
    m._free(text);
    if (m.HEAPU8[refused] !== 0) throw new Error(out);
    return out;
  } finally {
    heap.release();
  }
}

// The pixels paltex converts for a picture file ({ width, height, rgba }, top row first): a
// PNG's as decoded here, any other's as the core reads them.
export async function readPicture(bytes, name = 'picture') {
  bytes = toBytes(bytes);
  const kind = DECODED_HERE.find((k) => k.matches(bytes));
  try {
    if (kind) return await decodedHere(kind, bytes, name);
  } catch (error) {
    throw error instanceof Refusal ? new Error(error.message) : error;
  }
  const m = await core();
  const heap = new Heap(m);
  try {
    return takeImage(m, m._web_read_picture(heap.bytes(bytes), bytes.length, heap.string(name)) >>> 0);
  } finally {
    heap.release();
  }
}

// A PNG of RGBA pixels (8 bits a channel), for the page's downloads.
export async function encodePng({ width, height, rgba }) {
  const { PNG, Buffer } = await pngjs();
  const png = new PNG({ width, height });
  png.data = Buffer.from(rgba.buffer, rgba.byteOffset, rgba.byteLength);
  const file = PNG.sync.write(png);
  return new Uint8Array(file.buffer, file.byteOffset, file.byteLength);
}

export const limits = { maxSide: MAX_SIDE, maxPixels: MAX_PIXELS };

globalThis.paltex = { convert, render, describe, readPicture, encodePng, limits };
