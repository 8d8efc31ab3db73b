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
// paltex converts as it converts the PNG. GIFs are read here as giflib reads them, and handed
// on so too. For --keep-palette, an indexed PNG's or a GIF's palette and indices are handed to
// the core as a colour-mapped TGA. Every other file goes to the core as it is: the core reads
// TGAs and names the kinds it refuses.
import createPaltexCore from './paltex_core.mjs';

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
// paltex's limits for a picture (src/image/picture.hpp).
const MAX_SIDE = 65535;
const MAX_PIXELS = 16384 * 16384;
const TGA_HEADER = 18;
// The core's exit status for options it refuses (src/api/paltex.h).
const BAD_OPTIONS = 2;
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
// A refusal of a picture read here, with its reason (as the core names it, src/error.cpp).
class Refusal extends Error {
  constructor(message, reason) {
    super(message);
    this.reason = reason;
  }
}

// Refuses, as src/image/png_reader.cpp does before anything is decoded, a picture too large or
// one its file is too short to hold.
function checkPngHeader(bytes, name) {
  if (bytes.length < 26 || String.fromCharCode(...bytes.subarray(12, 16)) !== 'IHDR') return;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(16), height = view.getUint32(20);
  if (width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS) {
    throw new Refusal(`Error : ${name} is too large (${width} x ${height} pixels, at most ${MAX_SIDE} a side and ${MAX_PIXELS} in all)\n`, 'too_large');
  }
  const depth = bytes[24], channels = PNG_CHANNELS[bytes[25]] ?? 1;
  if (bytes.length * DEFLATE_MAX_RATIO < Math.ceil((width * height * channels * depth) / 8)) {
    throw new Refusal(`Error : ${name} is truncated (${bytes.length} bytes of PNG cannot hold ${width} x ${height} pixels)\n`, 'truncated');
  }
}

// The filtered rows of every pass of a PNG's header, filter bytes included: what its
// compressed data holds.
function filteredBytes(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(16), height = view.getUint32(20);
  const bits = (PNG_CHANNELS[bytes[25]] ?? 1) * bytes[24];
  let total = 0;
  for (const [x0, y0, dx, dy] of bytes[28] === 1 ? ADAM7 : [[0, 0, 1, 1]]) {
    const columns = Math.ceil((width - x0) / dx), rows = Math.ceil((height - y0) / dy);
    if (columns > 0 && rows > 0) total += rows * (1 + Math.ceil((columns * bits) / 8));
  }
  return total;
}

// Compressed data that inflates past the rows its header announces (a decompression bomb: a
// 1 x 1 picture with gigabytes of zeros) is refused at the first byte too many, in paltex's
// words, before a decoder inflates all of it (the page froze or ran out of memory on one):
// the IDAT chunks from the first, inflated by the browser's own decompressor and counted,
// never kept. Damaged data is left to the decoder, which says why.
async function refuseDataPastTheRows(bytes, name) {
  if (bytes.length < 29 || String.fromCharCode(...bytes.subarray(12, 16)) !== 'IHDR') return;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const parts = [];
  for (let at = 8; at + 8 <= bytes.length; ) {
    const length = view.getUint32(at), type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (type === 'IDAT') parts.push(bytes.subarray(at + 8, Math.min(at + 8 + length, bytes.length)));
    else if (parts.length > 0) break;
    at += 12 + length;
  }
  if (parts.length === 0) return;
  const expected = filteredBytes(bytes);
  const reader = new Blob(parts).stream().pipeThrough(new DecompressionStream('deflate')).getReader();
  let total = 0;
  for (;;) {
    let chunk;
    try {
      chunk = await reader.read();
    } catch {
      return;
    }
    if (chunk.done) return;
    total += chunk.value.length;
    if (total > expected) {
      reader.cancel().catch(() => {});
      throw damaged(name, 'IDAT: Too much image data');
    }
  }
}

// The pixels of a PNG (red, green, blue, alpha, top row first), refused as paltex refuses it,
// or with pngjs's reason for a damaged file.
async function decodePng(bytes, name) {
  checkPngHeader(bytes, name);
  await refuseDataPastTheRows(bytes, name);
  const { PNG, Buffer } = await pngjs();
  let png;
  try {
    png = PNG.sync.read(Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength));
  } catch (error) {
    throw new Refusal(`Error : ${name} is a damaged PNG (${error.message})\n`, 'damaged');
  }
  return { width: png.width, height: png.height, rgba: new Uint8Array(png.data.buffer, png.data.byteOffset, png.data.byteLength) };
}

// A PNG of colour type 3, whose palette and indices --keep-palette keeps. pngjs gives only
// colours, from which the indices of a palette holding a colour twice cannot be told back.
const PNG_INDEXED = 3;
const isIndexedPng = (bytes) => isPng(bytes) && bytes.length >= 26 && String.fromCharCode(...bytes.subarray(12, 16)) === 'IHDR' && bytes[25] === PNG_INDEXED;
// Adam7's passes: the first column and row of each, and the steps between them.
const ADAM7 = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];

const damaged = (name, reason) => new Refusal(`Error : ${name} is a damaged PNG (${reason})\n`, 'damaged');

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
// The CRC of a chunk's type and data, as its last four bytes hold it.
function crcOf(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
const CRITICAL_CHUNKS = ['IHDR', 'PLTE', 'IDAT', 'IEND'];

// The chunks up to IEND: IHDR's fields, the palette (as libpng keeps it: no more entries than
// the depth can index; tRNS's alphas, 255 past them) and the IDAT data joined.
function indexedPngChunks(bytes, name) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const truncated = new Refusal(`Error : ${name} is truncated (the PNG ends after ${bytes.length} bytes)\n`, 'truncated');
  let header = null, colors = null, alphas = null;
  const idat = [];
  for (let at = 8; ; ) {
    if (at + 12 > bytes.length) throw truncated;
    const length = view.getUint32(at), type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (length > bytes.length - at - 12) throw truncated;
    const data = bytes.subarray(at + 8, at + 8 + length);
    // libpng refuses a critical chunk whose CRC is wrong, or one it does not know, and leaves
    // out an ancillary one whose CRC is wrong.
    const sound = crcOf(bytes.subarray(at + 4, at + 8 + length)) === view.getUint32(at + 8 + length);
    at += 12 + length;
    const critical = (type.charCodeAt(0) & 0x20) === 0;
    if (critical && !sound) throw damaged(name, `${type}: CRC error`);
    if (critical && !CRITICAL_CHUNKS.includes(type)) throw damaged(name, `${type}: unknown critical chunk`);
    if (!sound) continue;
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
  await refuseDataPastTheRows(bytes, name);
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
  if (at < data.length) throw damaged(name, 'IDAT: Too much image data');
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

// GIF, read as src/image/gif_reader.cpp reads it with giflib: the first frame, on the logical
// screen, with the colour table it uses and the transparent index of the last graphic control
// extension before it; refused with the messages, and giflib's reasons, paltex prints.
const GIF_SIGNATURES = ['GIF87a', 'GIF89a'].map((text) => [...text].map((c) => c.charCodeAt(0)));
const isGif = (bytes) => GIF_SIGNATURES.some((signature) => startsWith(bytes, signature));
// An LZW code takes at least 3 bits and gives at most 4096 pixels (src/image/gif_reader.hpp).
const GIF_MAX_PIXELS_PER_BYTE = Math.floor((4096 * 8) / 3) + 1;
const GIF_READ_FAILED = 'Failed to read from given file';
const GIF_WRONG_RECORD = 'Wrong record type detected';
const GIF_IMAGE_DEFECT = 'Image is defective, decoding aborted';
const GIF_EOF_TOO_SOON = 'Image EOF detected before image complete';
const GIF_GRAPHICS_CONTROL = 0xf9;
const LZ_BITS = 12, LZ_MAX_CODE = 4095, NO_SUCH_CODE = 4098;

const damagedGif = (name, reason) => new Refusal(`Error : ${name} is a damaged GIF (${reason})\n`, 'damaged');

// The file read in order, as giflib reads it: a read past the end refuses it as cut short.
class GifSource {
  constructor(bytes, name) { this.bytes = bytes; this.name = name; this.at = 0; }
  read(count) {
    if (count > this.bytes.length - this.at) {
      throw new Refusal(`Error : ${this.name} is truncated (the GIF ends after ${this.bytes.length} bytes)\n`, 'truncated');
    }
    this.at += count;
    return this.bytes.subarray(this.at - count, this.at);
  }
  byte() { return this.read(1)[0]; }
  word() { const b = this.read(2); return b[0] | (b[1] << 8); }
  // A data sub-block, null for the terminator.
  block() { const length = this.byte(); return length > 0 ? this.read(length) : null; }
  skipBlocks() { while (this.block() !== null); }
  colorTable(flags) {
    if (!(flags & 0x80)) return null;
    const count = 1 << ((flags & 7) + 1), table = this.read(3 * count);
    return Array.from({ length: count }, (_, j) => table.subarray(3 * j, 3 * j + 3));
  }
}

function checkGifSize(width, height, fileSize, name) {
  if (width * height > MAX_PIXELS) {
    throw new Refusal(`Error : ${name} is too large (${width} x ${height} pixels, at most ${MAX_SIDE} a side and ${MAX_PIXELS} in all)\n`, 'too_large');
  }
  if (width * height > fileSize * GIF_MAX_PIXELS_PER_BYTE) {
    throw new Refusal(`Error : ${name} is truncated (${fileSize} bytes of GIF cannot hold ${width} x ${height} pixels)\n`, 'truncated');
  }
}

// giflib's LZW decoder, step for step (its handling of a damaged stream included), giving a
// frame's pixels a row at a time.
class GifLzw {
  constructor(source, codeSize, pixelCount, name) {
    if (codeSize >= LZ_BITS) throw damagedGif(name, GIF_READ_FAILED);
    Object.assign(this, { source, name, pixelCount, codeSize });
    this.clearCode = 1 << codeSize;
    this.eofCode = this.clearCode + 1;
    this.runningCode = this.eofCode + 1;
    this.runningBits = codeSize + 1;
    this.maxCode1 = 1 << this.runningBits;
    this.lastCode = NO_SUCH_CODE;
    this.stack = new Uint8Array(LZ_MAX_CODE);
    this.stackPtr = 0;
    this.prefix = new Uint16Array(LZ_MAX_CODE + 1).fill(NO_SUCH_CODE);
    this.suffix = new Uint8Array(LZ_MAX_CODE + 1);
    this.shiftState = 0;
    this.shiftWord = 0;
    this.block = null;
    this.left = 0;
  }

  nextByte() {
    if (this.left === 0) {
      const length = this.source.byte();
      // The end code comes before the data's terminator in a sound stream.
      if (length === 0) throw damagedGif(this.name, GIF_IMAGE_DEFECT);
      this.block = this.source.read(length);
      this.left = length;
    }
    return this.block[this.block.length - this.left--];
  }

  code() {
    if (this.runningBits > LZ_BITS) throw damagedGif(this.name, GIF_IMAGE_DEFECT);
    while (this.shiftState < this.runningBits) {
      this.shiftWord |= this.nextByte() << this.shiftState;
      this.shiftState += 8;
    }
    const code = this.shiftWord & ((1 << this.runningBits) - 1);
    this.shiftWord >>>= this.runningBits;
    this.shiftState -= this.runningBits;
    if (this.runningCode < LZ_MAX_CODE + 2 && ++this.runningCode > this.maxCode1 && this.runningBits < LZ_BITS) {
      this.maxCode1 <<= 1;
      ++this.runningBits;
    }
    return code;
  }

  prefixChar(code) {
    for (let i = 0; code > this.clearCode && i++ <= LZ_MAX_CODE;) {
      if (code > LZ_MAX_CODE) return NO_SUCH_CODE;
      code = this.prefix[code];
    }
    return code;
  }

  // The next row of `line.length` pixels; after the last, the rest of the data is skipped.
  line(line) {
    this.pixelCount -= line.length;
    let i = 0;
    while (this.stackPtr !== 0 && i < line.length) line[i++] = this.stack[--this.stackPtr];
    while (i < line.length) {
      const code = this.code();
      if (code === this.eofCode) throw damagedGif(this.name, GIF_EOF_TOO_SOON);
      if (code === this.clearCode) {
        this.prefix.fill(NO_SUCH_CODE);
        this.runningCode = this.eofCode + 1;
        this.runningBits = this.codeSize + 1;
        this.maxCode1 = 1 << this.runningBits;
        this.lastCode = NO_SUCH_CODE;
        continue;
      }
      const next = this.runningCode - 2;
      if (code < this.clearCode) {
        line[i++] = code;
      } else {
        let prefix = code;
        if (this.prefix[code] === NO_SUCH_CODE) {
          prefix = this.lastCode;
          this.suffix[next] = this.stack[this.stackPtr++] = this.prefixChar(code === next ? this.lastCode : code);
        }
        while (this.stackPtr < LZ_MAX_CODE && prefix > this.clearCode && prefix <= LZ_MAX_CODE) {
          this.stack[this.stackPtr++] = this.suffix[prefix];
          prefix = this.prefix[prefix];
        }
        if (this.stackPtr >= LZ_MAX_CODE || prefix > LZ_MAX_CODE) throw damagedGif(this.name, GIF_IMAGE_DEFECT);
        this.stack[this.stackPtr++] = prefix;
        while (this.stackPtr !== 0 && i < line.length) line[i++] = this.stack[--this.stackPtr];
      }
      if (this.lastCode !== NO_SUCH_CODE && next < LZ_MAX_CODE + 1 && this.prefix[next] === NO_SUCH_CODE) {
        this.prefix[next] = this.lastCode;
        this.suffix[next] = this.prefixChar(code === next ? this.lastCode : code);
      }
      this.lastCode = code;
    }
    if (this.pixelCount === 0) this.source.skipBlocks();
  }
}

// The rows of an interlaced frame come in four passes.
function gifRowOrder(height, interlaced) {
  if (!interlaced) return Array.from({ length: height }, (_, y) => y);
  const order = [];
  for (const [start, step] of [[0, 8], [4, 8], [2, 4], [1, 2]]) for (let y = start; y < height; y += step) order.push(y);
  return order;
}

function readGifFrame(source, globalTable, transparent, name) {
  const left = source.word(), top = source.word(), width = source.word(), height = source.word();
  const flags = source.byte();
  const localTable = source.colorTable(flags);
  const lzw = new GifLzw(source, source.byte(), width * height, name);
  const table = localTable ?? globalTable;
  if (!table) throw damagedGif(name, 'its first frame has no colour table');
  checkGifSize(width, height, source.bytes.length, name);
  const indices = new Uint8Array(width * height);
  // A frame of no pixels has no row to read its data: it is skipped once, as paltex skips it.
  if (indices.length === 0) source.skipBlocks();
  else for (const y of gifRowOrder(height, flags & 0x40)) lzw.line(indices.subarray(y * width, (y + 1) * width));
  const outside = indices.findIndex((index) => index >= table.length);
  if (outside >= 0) {
    throw damagedGif(name, `a pixel has index ${indices[outside]}, its palette has ${table.length} entries`);
  }
  return { left, top, width, height, indices, table, transparent };
}

// The first frame, the screen's size, and the note on the frames left out.
function decodeGif(bytes, name) {
  const source = new GifSource(bytes, name);
  source.read(6);
  const width = source.word(), height = source.word(), flags = source.byte();
  source.read(2);
  const globalTable = source.colorTable(flags);
  checkGifSize(width, height, bytes.length, name);
  let frame = null, transparent = -1, skipped = 0;
  for (let record = 0; record !== 0x3b;) {
    record = source.byte();
    if (record === 0x21) {
      const code = source.byte();
      let block = source.block();
      if (code === GIF_GRAPHICS_CONTROL && block && !frame && block.length === 4) transparent = block[0] & 1 ? block[3] : -1;
      while (block) block = source.block();
    } else if (record === 0x2c) {
      if (!frame) {
        frame = readGifFrame(source, globalTable, transparent, name);
      } else {
        source.read(8);
        source.colorTable(source.byte());
        if (source.byte() >= LZ_BITS) throw damagedGif(name, GIF_READ_FAILED);
        source.skipBlocks();
        ++skipped;
      }
    } else if (record !== 0x3b) {
      throw damagedGif(name, GIF_WRONG_RECORD);
    }
  }
  if (!frame) throw damagedGif(name, 'it holds no frame');
  let screen = { width, height };
  // A screen of no pixels, as viewers show it: the first frame's size, the frame in its top
  // left corner.
  if (width === 0 || height === 0) {
    screen = { width: frame.width, height: frame.height };
    frame = { ...frame, left: 0, top: 0 };
  }
  if (screen.width === 0 || screen.height === 0) {
    throw new Refusal(`Error : ${name} has no pixels (${screen.width} x ${screen.height}); a texture needs at least one\n`, 'no_pixels');
  }
  const notes = skipped > 0 ? `paltex: ${name}: ${skipped} of its ${skipped + 1} frames left out: paltex converts the first frame of a GIF\n` : '';
  return { ...screen, frame, notes };
}

// The frame on the screen: `covered(k, index)` for a pixel of the frame, `uncovered(k)` else.
function composeGif({ width, height, frame }, covered, uncovered) {
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const k = y * width + x, fx = x - frame.left, fy = y - frame.top;
      if (fx >= 0 && fx < frame.width && fy >= 0 && fy < frame.height) covered(k, frame.indices[fy * frame.width + fx]);
      else uncovered(k);
    }
  }
}

// The screen's pixels: the transparent index and what the frame leaves uncovered transparent.
function gifPixels(gif) {
  const rgba = new Uint8Array(4 * gif.width * gif.height);
  composeGif(gif, (k, index) => {
    if (index !== gif.frame.transparent) rgba.set([...gif.frame.table[index], 255], 4 * k);
  }, () => {});
  return { width: gif.width, height: gif.height, rgba };
}

// The frame's colour table, its transparent entry of alpha 0, and the screen's indices, what the
// frame leaves uncovered the transparent entry's.
function gifIndices(gif, name) {
  const { table, transparent } = gif.frame;
  const hasTransparent = transparent >= 0 && transparent < table.length;
  const palette = table.map(([r, g, b], j) => [r, g, b, hasTransparent && j === transparent ? 0 : 255]);
  const indices = new Uint8Array(gif.width * gif.height);
  let unkept = false;
  composeGif(gif, (k, index) => { indices[k] = index; }, (k) => {
    unkept ||= !hasTransparent;
    indices[k] = hasTransparent ? transparent : 0;
  });
  if (unkept) {
    throw new Refusal(`Error : ${name} leaves part of its screen uncovered and has no transparent entry for it; --keep-palette cannot keep its palette\n`, 'transparent_entry');
  }
  return { width: gif.width, height: gif.height, palette, indices };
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
  { matches: isPng, decode: decodePng, coreFile: tgaOf, pixels: (png) => png },
  { matches: isGif, keeping: true, decode: decodeGif, coreFile: (gif, name) => mappedTgaOf(gifIndices(gif, name)) },
  { matches: isGif, decode: decodeGif, coreFile: (gif) => tgaOf(gifPixels(gif)), pixels: gifPixels },
];

const kindOf = (bytes, keepPalette) => DECODED_HERE.find((k) => (!k.keeping || keepPalette) && k.matches(bytes));

// What is decoded here of a file, by decoder, kept while its bytes are, so that a file converted
// again with other options, or shown and converted, is decoded once. A Uint8Array handed in is
// taken as it is then: one changed afterwards must be handed in as a new array.
const decoded = new WeakMap();

async function decodedHere(kind, bytes, name) {
  let byDecoder = decoded.get(bytes);
  if (!byDecoder) decoded.set(bytes, (byDecoder = new Map()));
  if (!byDecoder.has(kind.decode)) byDecoder.set(kind.decode, await kind.decode(bytes, name));
  return byDecoder.get(kind.decode);
}

// The bytes the core converts for a picture file, and the notes of what reading it here left
// out, which paltex prints before the conversion's.
async function coreInput(bytes, name, keepPalette) {
  const kind = kindOf(bytes, keepPalette);
  if (!kind) return { file: bytes, notes: '' };
  const read = await decodedHere(kind, bytes, name);
  return { file: kind.coreFile(read, name), notes: read.notes ?? '' };
}

// A palette file (-fp) of PNG, which the core cannot read, as the JASC palette of the same
// entries (red, green, blue and alpha a line), which it reads exactly; src/convert/
// palette_files.cpp's rules: an indexed PNG's palette, else the strip of its colours (5-bit
// words, in order of first appearance) with a transparent entry in front where a pixel is
// transparent. Every other palette file goes to the core as it is.
const ALPHA_THRESHOLD = 128;
const MAX_COLORS = 256;
const reduced = (channel) => Math.min((channel + 4) >> 3, 31);

function paletteStrip({ rgba }) {
  const entries = [], seen = new Uint8Array(1 << 15);
  let transparent = false;
  for (let k = 0; k < rgba.length && entries.length <= MAX_COLORS; k += 4) {
    if (rgba[k + 3] < ALPHA_THRESHOLD) {
      transparent = true;
      continue;
    }
    const word = reduced(rgba[k]) | reduced(rgba[k + 1]) << 5 | reduced(rgba[k + 2]) << 10;
    if (seen[word]) continue;
    seen[word] = 1;
    entries.push([rgba[k], rgba[k + 1], rgba[k + 2], 255]);
  }
  if (transparent) entries.unshift([0, 0, 0, 0]);
  return entries;
}

async function paletteFileOf(bytes, name) {
  // A GIF's: its first frame's table, as -fp reads it (src/convert/palette_kinds.cpp), handed
  // over as the colour map of a one-pixel TGA, of which the core says what it says of a GIF
  // (no such TGA is as long as an ACT: its length is odd).
  if (isGif(bytes)) {
    const { palette } = gifIndices(decodeGif(bytes, name), name);
    return mappedTgaOf({ width: 1, height: 1, palette, indices: new Uint8Array(1) });
  }
  if (!isPng(bytes)) return bytes;
  const entries = isIndexedPng(bytes) ? (await decodeIndexedPng(bytes, name)).palette : paletteStrip(await decodePng(bytes, name));
  return jascOf(entries);
}

function jascOf(entries) {
  return new TextEncoder().encode(`JASC-PAL\n0100\n${entries.length}\n${entries.map((e) => `${e.join(' ')}\n`).join('')}`);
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
  const o = { colors: 0, dither: 0, palette: null, paletteName: 'palette.TPL', exact: 0, bits: 0, transparent: null, quiet: 0, name: 'picture', keepPalette: 0, zeroTransparent: 0, trimPalette: 0, alphaThreshold: 0, pin: null, sort: 0, updatePalette: 0 };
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

// The core's conversion of `file` with the options: { texture, messages, notes, status, reason }.
function coreConvert(m, file, o, palette) {
  const heap = new Heap(m);
  try {
    // The colour goes over as a number, -1 for none; whether it is one the core judges.
    const transparent = o.transparent ?? -1;
    const result = m._web_convert(heap.bytes(file), file.length, heap.bytes(palette), palette?.length ?? 0,
                                  o.colors, o.dither, o.exact, o.bits, transparent, o.transparent !== null ? 1 : 0, o.quiet,
                                  heap.string(o.name), heap.string(o.paletteName), o.keepPalette, o.zeroTransparent,
                                  o.trimPalette, o.alphaThreshold,
                                  heap.bytes(o.pin && new Uint8Array(o.pin.buffer)), o.pin?.length ?? 0, o.sort,
                                  o.updatePalette) >>> 0;
    if (result === 0) throw new RangeError('paltex: not enough memory');
    const status = m._web_result_status(result);
    const out = {
      texture: status === 0 ? copyOut(m, m._web_result_texture(result), m._web_result_texture_size(result) >>> 0) : null,
      messages: m.UTF8ToString(m._web_result_messages(result) >>> 0),
      notes: m.UTF8ToString(m._web_result_notes(result) >>> 0),
      status,
      reason: reasonName(m, m._web_result_reason(result)),
    };
    m._web_result_free(result);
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
  // The core judges the options on no picture at all: it reads nothing when it refuses them.
  const judged = coreConvert(m, new Uint8Array(0), o, o.palette);
  if (judged.status === BAD_OPTIONS) return judged;
  const picture = pictureBytes(bytes);
  if (picture === null) return refused(usageNotes('no picture named'));
  let input;
  try {
    input = await coreInput(picture, o.name, o.keepPalette);
    // --keep-palette wins over -fp: the palette file is then not read.
    if (o.palette && !o.keepPalette) o.palette = await paletteFileOf(o.palette, o.paletteName);
  } catch (error) {
    if (!(error instanceof Refusal)) throw error;
    // What paltex prints before it reads the picture, then the refusal.
    const activated = o.palette && !o.quiet ? 'Force Palette mode activated\n' : '';
    return { texture: null, messages: activated + error.message, notes: '', status: 1, reason: error.reason };
  }
  const out = coreConvert(m, input.file, o, o.palette);
  return { ...out, notes: input.notes + out.notes };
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

// The pixels paltex converts for a picture file ({ width, height, rgba }, top row first): a
// PNG's as decoded here, any other's as the core reads them.
export async function readPicture(bytes, name = 'picture') {
  bytes = toBytes(bytes);
  const kind = kindOf(bytes, false);
  try {
    if (kind) return kind.pixels(await decodedHere(kind, bytes, name));
  } catch (error) {
    throw error instanceof Refusal ? refusal(error.message, error.reason) : error;
  }
  const m = await core();
  const heap = new Heap(m);
  try {
    return takeImage(m, m._web_read_picture(heap.bytes(bytes), bytes.length, heap.string(name)) >>> 0);
  } finally {
    heap.release();
  }
}

// A PNG of RGBA pixels (8 bits a channel), with pngjs; the page's downloads are the core's own
// (preview, paletteFile).
export async function encodePng({ width, height, rgba }) {
  const { PNG, Buffer } = await pngjs();
  const png = new PNG({ width, height });
  png.data = Buffer.from(rgba.buffer, rgba.byteOffset, rgba.byteLength);
  const file = PNG.sync.write(png);
  return new Uint8Array(file.buffer, file.byteOffset, file.byteLength);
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

globalThis.paltex = { convert, render, describe, readPicture, encodePng, preview, paletteFile, limits };
