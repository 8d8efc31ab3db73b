// paltex in the browser: the command line's conversion, rendering and description, run by
// paltex's own core built to WebAssembly (paltex_core.wasm). Loading this module sets
// globalThis.paltex; the page (page.js) is one caller of it among others.
//
//   const { texture, messages, notes, status } = await paltex.convert(bytes, { colors: 64, dither: 'ordered' });
//
// The texture's bytes and the messages are those paltex writes and prints for the same file
// and options. Every file goes to the core as it is: the core reads PNGs, GIFs and TGAs with
// paltex's own readers, reads palette files as -fp does, and names the kinds it refuses.
import createPaltexCore from './paltex_core.mjs';

// paltex's limits for a picture (src/image/picture.hpp).
const MAX_SIDE = 65535;
const MAX_PIXELS = 16384 * 16384;
// The core's exit status for options it refuses (src/api/paltex.h).
const BAD_OPTIONS = 2;

let corePromise = null;
const core = () => (corePromise ??= createPaltexCore());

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

// A value of an option that cannot be handed to the core as the number it takes (not a number,
// not whole, beyond an int), refused as the command line refuses a value it cannot read: status 2
// and the option's words. Values the core takes it judges itself, by paltex's one rule.
class OptionRefusal extends Error {}
const usageNotes = (what) => `paltex: ${what}\nTry 'paltex --help'.\n`;
const refused = (notes) => ({ texture: null, messages: '', notes, status: BAD_OPTIONS, reason: 'bad_options' });

// The command line's words for the values it cannot read (src/convert/convert_file.hpp).
const COLORS_MISTAKE = '--colors takes a number from 2 to 256';
const BITS_MISTAKE = '--bits takes 2, 4 or 8';
const DITHER_MISTAKE = '--dither takes no value, or =ordered or =diffusion';
const TRANSPARENT_MISTAKE = '--transparent takes a colour as RRGGBB, e.g. FF00FF';
const ALPHA_THRESHOLD_MISTAKE = '--alpha-threshold takes a number from 1 to 255';
const PIN_MISTAKE = '--pin takes colours as #RRGGBB,#RRGGBB,...';
const SORT_MISTAKE = '--sort takes appearance, luma, hue or word';
const SORTS = { appearance: 1, luma: 2, hue: 3, word: 4 };
const INT_MIN = -(2 ** 31), INT_MAX = 2 ** 31 - 1;

// `v` as the core's int, else refused in the option's `words`.
function int(v, words) {
  if (typeof v !== 'number' || !Number.isInteger(v) || v < INT_MIN || v > INT_MAX) throw new OptionRefusal(words);
  return v;
}

// The options, named as the command line's long options in camelCase, each turned into the
// core's argument; an option not listed is a mistake of the caller.
const OPTIONS = {
  // 0 is the core's "no --colors"; given, it is the command line's --colors 0.
  colors: (v) => {
    if (int(v, COLORS_MISTAKE) === 0) throw new OptionRefusal(COLORS_MISTAKE);
    return { colors: v };
  },
  dither: (v) => {
    const modes = { false: 0, true: 1, diffusion: 1, ordered: 2 };
    if (!['boolean', 'string'].includes(typeof v) || !(String(v) in modes)) throw new OptionRefusal(DITHER_MISTAKE);
    return { dither: modes[String(v)] };
  },
  palette: (v) => {
    if (!(v instanceof Uint8Array)) throw new TypeError('paltex: palette is the bytes of a palette file, a Uint8Array');
    return { palette: v };
  },
  paletteName: (v) => ({ paletteName: String(v) }),
  exact: (v) => ({ exact: v ? 1 : 0 }),
  bits: (v) => ({ bits: int(v, BITS_MISTAKE) }),
  // RRGGBB as the command line writes it ('ff00ff', '#FF00FF'), or the number 0xRRGGBB, which
  // the core judges.
  transparent: (v) => {
    if (typeof v === 'number') return { transparent: int(v, TRANSPARENT_MISTAKE) };
    const text = typeof v === 'string' ? v.replace(/^#/, '') : '';
    if (!/^[0-9a-fA-F]{6}$/.test(text)) throw new OptionRefusal(TRANSPARENT_MISTAKE);
    return { transparent: parseInt(text, 16) };
  },
  quiet: (v) => ({ quiet: v ? 1 : 0 }),
  name: (v) => ({ name: String(v) }),
  keepPalette: (v) => ({ keepPalette: v ? 1 : 0 }),
  zeroTransparent: (v) => ({ zeroTransparent: v ? 1 : 0 }),
  trimPalette: (v) => ({ trimPalette: v ? 1 : 0 }),
  // 1 to 255, which the core judges; 0, the core's "not given" (128), is refused as the
  // command line refuses it.
  alphaThreshold: (v) => {
    if (int(v, ALPHA_THRESHOLD_MISTAKE) === 0) throw new OptionRefusal(ALPHA_THRESHOLD_MISTAKE);
    return { alphaThreshold: v };
  },
  // With palette: --update-palette, the palette kept in place and updated for the picture.
  updatePalette: (v) => ({ updatePalette: v ? 1 : 0 }),
  // --dither-alpha: the partly transparent pixels to either side of the cut by an ordered pattern.
  ditherAlpha: (v) => ({ ditherAlpha: v ? 1 : 0 }),
  // The order of a built or reduced palette, as --sort names it.
  sort: (v) => {
    if (typeof v !== 'string' || !(v in SORTS)) throw new OptionRefusal(SORT_MISTAKE);
    return { sort: SORTS[v] };
  },
  // The colours to pin: '#RRGGBB,#RRGGBB,...' as the command line lists them, or an array of
  // such colours or of 0xRRGGBB numbers.
  pin: (v) => {
    const items = typeof v === 'string' ? v.split(',') : Array.isArray(v) ? v : null;
    if (items === null || items.length === 0) throw new OptionRefusal(PIN_MISTAKE);
    const words = items.map((item) => {
      if (typeof item === 'number' && Number.isInteger(item) && item >= 0 && item <= 0xFFFFFF) return item;
      if (typeof item === 'string' && /^#[0-9a-fA-F]{6}$/.test(item)) return parseInt(item.slice(1), 16);
      throw new OptionRefusal(PIN_MISTAKE);
    });
    return { pin: Uint32Array.from(words) };
  },
};

function coreOptions(options) {
  const o = { colors: 0, dither: 0, palette: null, paletteName: 'palette.TPL', exact: 0, bits: 0, transparent: null, quiet: 0, name: 'picture', keepPalette: 0, zeroTransparent: 0, trimPalette: 0, alphaThreshold: 0, pin: null, sort: 0, updatePalette: 0, ditherAlpha: 0 };
  for (const [key, value] of Object.entries(options ?? {})) {
    if (value === undefined) continue;
    if (!(key in OPTIONS)) throw new TypeError(`paltex: no option ${key}`);
    Object.assign(o, OPTIONS[key](value));
  }
  return o;
}

const toBytes = (bytes) => (bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));

// The bytes of a picture file given to convert(), or nothing: Uint8Array, ArrayBuffer, any
// other view of bytes, or an array of bytes.
function pictureBytes(bytes) {
  if (bytes instanceof Uint8Array || Array.isArray(bytes)) return toBytes(bytes);
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return null;
}

// A reason's name as the core gives it: 'none', 'too_many_colors', ... (src/error.cpp).
const reasonName = (m, reason) => m.UTF8ToString(m._web_reason_name(reason) >>> 0);

// An Error of the core's message, with its reason's name.
function refusal(message, reason) {
  const error = new Error(message);
  error.reason = reason;
  return error;
}

// The options as the core's paltex_options (src/api/paltex.h), each field set by its name
// (web/core/paltex_web.cpp): the one place the JavaScript's options become the core's. The
// colour goes over as a number, -1 for none; whether it is one the core judges. The struct is
// freed with the heap's blocks.
function coreOptionsStruct(m, heap, o) {
  const at = m._web_options_new() >>> 0;
  if (at === 0) throw new RangeError('paltex: not enough memory');
  heap.blocks.push(at);
  const fields = {
    colors: o.colors, dither: o.dither, palette: heap.bytes(o.palette), palette_size: o.palette?.length ?? 0,
    palette_name: heap.string(o.paletteName), exact: o.exact, bits: o.bits, has_transparent: o.transparent !== null ? 1 : 0,
    transparent_rgb: o.transparent ?? -1, quiet: o.quiet, name: heap.string(o.name), keep_palette: o.keepPalette,
    zero_transparent: o.zeroTransparent, trim_palette: o.trimPalette, alpha_threshold: o.alphaThreshold,
    pinned: heap.bytes(o.pin && new Uint8Array(o.pin.buffer)), pinned_count: o.pin?.length ?? 0, sort: o.sort,
    update_palette: o.updatePalette, dither_alpha: o.ditherAlpha,
  };
  for (const [field, value] of Object.entries(fields)) {
    if (m._web_options_set(at, heap.string(field), value) !== 0) throw new TypeError(`paltex: the core has no option field ${field}`);
  }
  return at;
}

// A result of the core's: { texture, messages, notes, status, reason }.
function resultOf(m, result) {
  const status = m._web_result_status(result);
  return {
    texture: status === 0 ? copyOut(m, m._web_result_texture(result), m._web_result_texture_size(result) >>> 0) : null,
    messages: m.UTF8ToString(m._web_result_messages(result) >>> 0),
    notes: m.UTF8ToString(m._web_result_notes(result) >>> 0),
    status,
    reason: reasonName(m, m._web_result_reason(result)),
  };
}

// The core's conversion of `file` with the options: { texture, messages, notes, status, reason }.
function coreConvert(m, file, o) {
  const heap = new Heap(m);
  try {
    const result = m._web_convert(heap.bytes(file), file.length, coreOptionsStruct(m, heap, o)) >>> 0;
    if (result === 0) throw new RangeError('paltex: not enough memory');
    const out = resultOf(m, result);
    m._web_result_free(result);
    return out;
  } finally {
    heap.release();
  }
}

// The core's conversion of every frame of `file` (paltex_convert_frames): a result a frame.
function coreConvertFrames(m, file, o) {
  const heap = new Heap(m);
  try {
    const frames = m._web_convert_frames(heap.bytes(file), file.length, coreOptionsStruct(m, heap, o)) >>> 0;
    if (frames === 0) throw new RangeError('paltex: not enough memory');
    const out = [];
    for (let k = 0; k < m._web_frames_count(frames) >>> 0; ++k) out.push(resultOf(m, m._web_frames_result(frames, k) >>> 0));
    m._web_frames_free(frames);
    return out;
  } finally {
    heap.release();
  }
}

// Converts the picture file's bytes: { texture (a Uint8Array, or null when refused), messages
// (paltex's standard output), notes (its standard error), status (its exit status) }. Options
// that paltex refuses are refused before the picture is read, as the command line refuses
// them, and so is a call without a picture's bytes (status 2 each).
export async function convert(bytes, options = {}) {
  let o;
  try {
    o = coreOptions(options);
  } catch (error) {
    if (!(error instanceof OptionRefusal)) throw error;
    return refused(usageNotes(error.message));
  }
  const m = await core();
  const picture = pictureBytes(bytes);
  if (picture !== null) return coreConvert(m, picture, o);
  // Without a picture the options are judged first, as the command line judges them before it
  // looks for the picture's name.
  const judged = coreConvert(m, new Uint8Array(0), o);
  return judged.status === BAD_OPTIONS ? judged : refused(usageNotes('no picture named'));
}

// Converts several picture files with one palette for them all, as paltex --shared converts
// them: `pictures` is an array of { bytes, name }; the answer an array of convert()'s results, in
// their order. The options are convert()'s, but palette and keepPalette, which --shared refuses.
export async function convertShared(pictures, options = {}) {
  let o;
  try {
    o = coreOptions(options);
  } catch (error) {
    if (!(error instanceof OptionRefusal)) throw error;
    return pictures.map(() => refused(usageNotes(error.message)));
  }
  const m = await core();
  const heap = new Heap(m);
  const count = pictures.length;
  try {
    const files = pictures.map((p) => pictureBytes(p.bytes) ?? new Uint8Array(0));
    const at = (values) => heap.bytes(new Uint8Array(Uint32Array.from(values).buffer));
    const results = m._web_convert_shared(at(files.map((f) => heap.bytes(f))), at(files.map((f) => f.length)),
                                          at(pictures.map((p) => heap.string(String(p.name ?? o.name)))), count,
                                          coreOptionsStruct(m, heap, o)) >>> 0;
    if (results === 0) throw new RangeError('paltex: not enough memory');
    try {
      return files.map((_, i) => resultOf(m, m._web_results_at(results, i) >>> 0));
    } finally {
      m._web_results_free(results, count);
    }
  } finally {
    heap.release();
  }
}

// Every frame of a GIF converted as `paltex --frames` converts them, with one palette (the GIF's
// own with keepPalette, the forced one, else one made over every frame): a list of convert()'s
// results, frame k's at k, each with the lines paltex prints of that frame without the "NAME[k]: "
// in front of each; a frame that cannot be read is the last, refused. Another picture is its one
// frame. Options refused before any frame give one result, as convert() refuses them.
export async function convertFrames(bytes, options = {}) {
  let o;
  try {
    o = coreOptions(options);
  } catch (error) {
    if (!(error instanceof OptionRefusal)) throw error;
    return [refused(usageNotes(error.message))];
  }
  const m = await core();
  const picture = pictureBytes(bytes);
  if (picture !== null) return coreConvertFrames(m, picture, o);
  // Without a picture the options are judged first, as convert() judges them.
  const judged = coreConvertFrames(m, new Uint8Array(0), o);
  return judged[0].status === BAD_OPTIONS ? judged.slice(0, 1) : [refused(usageNotes('no picture named'))];
}

// An image of the core's ({ width, height, rgba }), or a rejection with paltex's message.
function takeImage(m, image) {
  if (image === 0) throw new RangeError('paltex: not enough memory');
  try {
    const message = m._web_image_message(image) >>> 0;
    if (message !== 0) throw refusal(m.UTF8ToString(message), reasonName(m, m._web_image_reason(image)));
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
    const reason = m.HEAPU8[refused];  // the int's low byte: every reason is below 256
    if (reason !== 0) throw refusal(out, reasonName(m, reason));
    return out;
  } finally {
    heap.release();
  }
}

// The pixels paltex converts for a picture file ({ width, height, rgba }, top row first), as
// the core reads them, or a rejection with paltex's words.
export async function readPicture(bytes, name = 'picture') {
  bytes = toBytes(bytes);
  const m = await core();
  const heap = new Heap(m);
  try {
    return takeImage(m, m._web_read_picture(heap.bytes(bytes), bytes.length, heap.string(name)) >>> 0);
  } finally {
    heap.release();
  }
}

// A PNG of RGBA pixels (8 bits a channel), by paltex's own encoder; the page's downloads are
// the PNGs tpl2png writes (preview, paletteFile).
export async function encodePng({ width, height, rgba }) {
  const m = await core();
  const heap = new Heap(m);
  try {
    return takeFile(m, m._web_encode_png(heap.bytes(toBytes(rgba)), width, height) >>> 0);
  } finally {
    heap.release();
  }
}

// A file of the core's (its bytes), or a rejection with the core's message.
function takeFile(m, file) {
  if (file === 0) throw new RangeError('paltex: not enough memory');
  try {
    const message = m._web_file_message(file) >>> 0;
    if (message !== 0) throw refusal(m.UTF8ToString(message), reasonName(m, m._web_file_reason(file)));
    return copyOut(m, m._web_file_bytes(file), m._web_file_size(file) >>> 0);
  } finally {
    m._web_file_free(file);
  }
}

// The PNG tpl2png writes of the texture, its bytes: indexed, or with `rgba` as --rgba writes
// it, each pixel `scale` x `scale` as --scale enlarges it (1 to 64).
export async function preview(texture, { rgba = false, scale = 1 } = {}, name = 'texture.TPL') {
  if (!Number.isInteger(scale) || scale < 0 || scale > 2 ** 32 - 1) throw new TypeError('paltex: scale takes a number from 1 to 64');
  const m = await core();
  const heap = new Heap(m);
  try {
    const bytes = toBytes(texture);
    return takeFile(m, m._web_preview(heap.bytes(bytes), bytes.length, heap.string(name), rgba ? 1 : 0, scale) >>> 0);
  } finally {
    heap.release();
  }
}

// The palette file tpl2png --palette writes of the texture, its bytes, of the kind its name's
// extension would say ('png' the swatch, 'gpl', 'pal', 'act', 'hex', 'ase'; the dot may lead),
// `title` naming the palette where the kind holds a name, as the file's name without its
// extension does for tpl2png.
export async function paletteFile(texture, kind, title = 'palette', name = 'texture.TPL') {
  const m = await core();
  const heap = new Heap(m);
  try {
    const bytes = toBytes(texture);
    return takeFile(m, m._web_palette_file(heap.bytes(bytes), bytes.length, heap.string(name), heap.string(String(kind)),
                                           heap.string(String(title))) >>> 0);
  } finally {
    heap.release();
  }
}

export const limits = { maxSide: MAX_SIDE, maxPixels: MAX_PIXELS };

globalThis.paltex = { convert, convertShared, convertFrames, render, describe, readPicture, encodePng, preview, paletteFile, limits };
