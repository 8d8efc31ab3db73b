// A .zip of files stored as they are (the store method: no compression), for the page's
// download of many textures at once. Every name is UTF-8 (flag bit 11), every date the zip's
// first (1980-01-01 00:00), as a texture carries none of its own.

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

export function crc32(bytes) {
  let c = 0xffffffff;
  for (let k = 0; k < bytes.length; ++k) c = CRC_TABLE[(c ^ bytes[k]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const UTF8_NAMES = 0x0800;
const DOS_DATE_1980 = 0x0021;
const MAX_32 = 0xffffffff, MAX_ENTRIES = 0xffff;

// The zip of [{ name, bytes }] in their order; one past the plain format's sizes (4 GiB, 65535
// files) is refused.
export function zipStored(files) {
  const encoder = new TextEncoder();
  const entries = files.map(({ name, bytes }) => ({ name: encoder.encode(name), bytes, crc: crc32(bytes) }));
  const local = entries.reduce((sum, e) => sum + 30 + e.name.length + e.bytes.length, 0);
  const central = entries.reduce((sum, e) => sum + 46 + e.name.length, 0);
  if (entries.length > MAX_ENTRIES || local + central + 22 > MAX_32) throw new RangeError('too many or too large files for a .zip');
  const out = new Uint8Array(local + central + 22);
  const view = new DataView(out.buffer);
  let at = 0;
  const u16 = (v) => { view.setUint16(at, v, true); at += 2; };
  const u32 = (v) => { view.setUint32(at, v, true); at += 4; };
  const offsets = [];
  for (const e of entries) {
    offsets.push(at);
    u32(0x04034b50); u16(10); u16(UTF8_NAMES); u16(0); u16(0); u16(DOS_DATE_1980);
    u32(e.crc); u32(e.bytes.length); u32(e.bytes.length); u16(e.name.length); u16(0);
    out.set(e.name, at); at += e.name.length;
    out.set(e.bytes, at); at += e.bytes.length;
  }
  const start = at;
  entries.forEach((e, k) => {
    u32(0x02014b50); u16(10); u16(10); u16(UTF8_NAMES); u16(0); u16(0); u16(DOS_DATE_1980);
    u32(e.crc); u32(e.bytes.length); u32(e.bytes.length); u16(e.name.length); u16(0); u16(0); u16(0); u16(0);
    u32(0); u32(offsets[k]);
    out.set(e.name, at); at += e.name.length;
  });
  const size = at - start;
  u32(0x06054b50); u16(0); u16(0); u16(entries.length); u16(entries.length);
  u32(size); u32(start); u16(0);
  return out;
}
