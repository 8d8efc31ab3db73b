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

// Refuses, as src/image/png_reader.cpp does before anything is decoded, a picture too large or
// one its file is too short to hold.
function checkPngHeader(bytes, name) {
  if (bytes.length < 26 || String.fromCharCode(...bytes.subarray(12, 16)) !== 'IHDR') return;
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

// The pixels of a PNG (red, green, blue, alpha, top row first), refused as paltex refuses it,
// or with pngjs's reason for a damaged file.
async function decodePng(bytes, name) {
  checkPngHeader(bytes, name);
  const { PNG, Buffer } = await pngjs();
  let png;
  try {
    png = PNG.sync.read(Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength));
  } catch (error) {
    throw new Refusal(`Error : ${name} is a damaged PNG (${error.message})\n`);
  }
  return { width: png.width, height: png.height, rgba: new Uint8Array(png.data.buffer, png.data.byteOffset, png.data.byteLength) };
}

// A PNG of colour type 3, whose palette and indices --keep-palette keeps. pngjs gives only
// colours, from which the indices of a palette holding a colour twice cannot be told back.
const PNG_INDEXED = 3;
const isIndexedPng = (bytes) => isPng(bytes) && bytes.length >= 26 && String.fromCharCode(...bytes.subarray(12, 16)) === 'IHDR' && bytes[25] === PNG_INDEXED;
// Adam7's passes: the first column and row of each, and the steps between them.
const ADAM7 = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];

const damaged = (name, reason) => new Refusal(`Error : ${name} is a damaged PNG (${reason})\n`);

// The chunks up to IEND: IHDR's fields, the palette (as libpng keeps it: no more entries than
// the depth can index; tRNS's alphas, 255 past them) and the IDAT data joined.
function indexedPngChunks(bytes, name) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const truncated = new Refusal(`Error : ${name} is truncated (the PNG ends after ${bytes.length} bytes)\n`);
  let header = null, colors = null, alphas = null;
  const idat = [];
  for (let at = 8; ; ) {
    if (at + 12 > bytes.length) throw truncated;
    const length = view.getUint32(at), type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (length > bytes.length - at - 12) throw truncated;
    const data = bytes.subarray(at + 8, at + 8 + length);
    at += 12 + length;
    if (type === 'IHDR') {
      header = { width: view.getUint32(16), height: view.getUint32(20), depth: bytes[24], interlace: bytes[28] };
      if (![1, 2, 4, 8].includes(header.depth)) throw damaged(name, 'Invalid bit depth in IHDR');
      if (header.interlace > 1) throw damaged(name, 'Unknown interlace method in IHDR');
    } else if (type === 'PLTE') {
      if (length % 3 !== 0 || length === 0) throw damaged(name, 'PLTE: invalid');
      const count = Math.min(length / 3, 1 << header.depth);
      colors = Array.from({ length: count }, (_, j) => data.subarray(3 * j, 3 * j + 3));
    } else if (type === 'tRNS') {
      if (colors && length > 0 && length <= colors.length) alphas = data;
    } else if (type === 'IDAT') {
      if (!colors) throw damaged(name, 'Missing PLTE before IDAT');
      idat.push(data);
    } else if (type === 'IEND') {
      break;
    }
  }
  if (idat.length === 0) throw damaged(name, 'Not enough image data');
  const palette = colors.map(([r, g, b], j) => [r, g, b, alphas && j < alphas.length ? alphas[j] : 255]);
  return { ...header, palette, idat };
}

async function inflate(parts, name) {
  try {
    const stream = new Blob(parts).stream().pipeThrough(new DecompressionStream('deflate'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  } catch (error) {
    throw damaged(name, error.message);
  }
}

const paeth = (a, b, c) => {
  const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
};

// Undoes the filter of each of `rows` rows of `rowBytes` bytes from `data` at `at` (one byte a
// pixel at most, as for indices); the rows' bytes in order.
function unfilter(data, at, rows, rowBytes, name) {
  const out = new Uint8Array(rows * rowBytes);
  for (let y = 0; y < rows; ++y, at += 1 + rowBytes) {
    if (at + 1 + rowBytes > data.length) throw damaged(name, 'Not enough image data');
    const filter = data[at], row = y * rowBytes, prior = row - rowBytes;
    for (let x = 0; x < rowBytes; ++x) {
      const raw = data[at + 1 + x];
      const a = x > 0 ? out[row + x - 1] : 0, b = y > 0 ? out[prior + x] : 0, c = x > 0 && y > 0 ? out[prior + x - 1] : 0;
      switch (filter) {
        case 0: out[row + x] = raw; break;
        case 1: out[row + x] = raw + a; break;
        case 2: out[row + x] = raw + b; break;
        case 3: out[row + x] = raw + ((a + b) >> 1); break;
        case 4: out[row + x] = raw + paeth(a, b, c); break;
        default: throw damaged(name, 'bad adaptive filter value');
      }
    }
  }
  return { rows: out, next: at };
}

// The palette ([red, green, blue, alpha] each) and indices (top row first) of a PNG of colour
// type 3, refused as paltex refuses it.
async function decodeIndexedPng(bytes, name) {
  checkPngHeader(bytes, name);
  const { width, height, depth, interlace, palette, idat } = indexedPngChunks(bytes, name);
  const data = await inflate(idat, name);
  const indices = new Uint8Array(width * height);
  const passes = interlace ? ADAM7 : [[0, 0, 1, 1]];
  let at = 0;
  for (const [x0, y0, dx, dy] of passes) {
    const columns = Math.ceil((width - x0) / dx), rows = Math.ceil((height - y0) / dy);
    if (columns <= 0 || rows <= 0) continue;
    const rowBytes = Math.ceil((columns * depth) / 8);
    const pass = unfilter(data, at, rows, rowBytes, name);
    at = pass.next;
    const perByte = 8 / depth, mask = (1 << depth) - 1;
    for (let y = 0; y < rows; ++y) {
      for (let x = 0; x < columns; ++x) {
        const byte = pass.rows[y * rowBytes + Math.floor(x / perByte)];
        const shift = 8 - depth * (1 + (x % perByte));
        indices[(y0 + y * dy) * width + x0 + x * dx] = (byte >> shift) & mask;
      }
    }
  }
  const outside = indices.findIndex((index) => index >= palette.length);
  if (outside >= 0) {
    throw damaged(name, `a pixel has index ${indices[outside]}, its palette has ${palette.length} entries`);
  }
  return { width, height, palette, indices };
}

// The colour-mapped TGA of a palette and its indices: 8-bit indices, top row first, a map of
// 32-bit entries (blue, green, red, alpha).
function mappedTgaOf({ width, height, palette, indices }) {
  const mapBytes = 4 * palette.length;
  const tga = new Uint8Array(TGA_HEADER + mapBytes + indices.length);
  tga[1] = 1;  // a colour map
  tga[2] = 1;  // colour-mapped
  tga[5] = palette.length & 0xff; tga[6] = palette.length >> 8;
  tga[7] = 32;
  tga[12] = width & 0xff; tga[13] = width >> 8;
  tga[14] = height & 0xff; tga[15] = height >> 8;
  tga[16] = 8;
  tga[17] = 0x28;  // 8 alpha bits, top row first
  palette.forEach(([r, g, b, a], j) => tga.set([b, g, r, a], TGA_HEADER + 4 * j));
  tga.set(indices, TGA_HEADER + mapBytes);
  return tga;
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

// The kinds the page decodes before the core sees them, a row each, the first that matches
// taken: the core reads the rest (every TGA, and whatever readers it gains, built in with its
// sources). `keeping`: a row for --keep-palette only.
const DECODED_HERE = [
  { matches: isIndexedPng, keeping: true, decode: decodeIndexedPng, coreFile: mappedTgaOf },
  { matches: isPng, decode: decodePng, coreFile: tgaOf },
];

const kindOf = (bytes, keepPalette) => DECODED_HERE.find((k) => (!k.keeping || keepPalette) && k.matches(bytes));

// What is decoded here of a file, by kind, kept while its bytes are, so that a file converted
// again with other options, or shown and converted, is decoded once. A Uint8Array handed in is
// taken as it is then: one changed afterwards must be handed in as a new array.
const decoded = new WeakMap();

async function decodedHere(kind, bytes, name) {
  let byKind = decoded.get(bytes);
  if (!byKind) decoded.set(bytes, (byKind = new Map()));
  if (!byKind.has(kind)) byKind.set(kind, await kind.decode(bytes, name));
  return byKind.get(kind);
}

// The bytes the core converts for a picture file.
async function coreInput(bytes, name, keepPalette) {
  const kind = kindOf(bytes, keepPalette);
  return kind ? kind.coreFile(await decodedHere(kind, bytes, name)) : bytes;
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
  keepPalette: (v) => ({ keepPalette: v ? 1 : 0 }),
  zeroTransparent: (v) => ({ zeroTransparent: v ? 1 : 0 }),
};

function integer(option, v) {
  if (!Number.isInteger(v)) throw new TypeError(`paltex: ${option} is a whole number, not ${v}`);
  return v;
}

function coreOptions(options) {
  const o = { colors: 0, dither: 0, palette: null, paletteName: 'palette.TPL', exact: 0, bits: 2, transparent: -1, quiet: 0, name: 'picture', keepPalette: 0, zeroTransparent: 0 };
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
    input = await coreInput(toBytes(bytes), o.name, o.keepPalette);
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
                                  heap.string(o.name), heap.string(o.paletteName), o.keepPalette, o.zeroTransparent) >>> 0;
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
  const kind = kindOf(bytes, false);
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
