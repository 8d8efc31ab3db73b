// What the page shows of a texture beside its pixels, worked out from the core's figures: the
// colours of the palette entries as tpl2png shows them and the PSNR of the texture against the
// original. Shared by the page (page.js) and its worker (worker.js).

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
