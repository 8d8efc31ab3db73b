// What the page shows of a texture beside its pixels, worked out from the core's figures: the
// colours of the palette entries as tpl2png shows them, tpl2png's palette swatch, and the PSNR of
// the texture against the original. Shared by the page (page.js) and its worker (worker.js).

// tpl2png's palette swatch: a square an entry, 16 a row (src/convert/render.hpp).
const SWATCH_SQUARE = 16, SWATCH_COLUMNS = 16;

// A 5-bit channel as tpl2png shows it: the value nearest the replicated bits among those
// paltex's rounding (min((x + 4) >> 3, 31)) takes back to v.
export const widened = (v) => Math.min(Math.max((v << 3) | (v >> 2), 8 * v - 4), v === 31 ? 255 : 8 * v + 3);

// PSNR of the texture as shown against the original, over the pixels opaque in both.
export function psnr(original, shown) {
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

// tpl2png's swatch (--palette) of the texture as shown: entry 0 of a transparent texture
// transparent, the square of an unused entry crossed in the palette's darkest opaque entry on a
// light colour and its lightest on a dark one.
export function swatchImage(info) {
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
