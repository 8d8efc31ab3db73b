// The web page in a real browser (headless Chromium through puppeteer-core), against the native
// programs: every fixture converted through globalThis.paltex.convert and through the page's
// own file input must give paltex's texture, messages and status; the page's PNG decoder must
// give libpng's pixels (as paltex reads them); rendering, description and the palette swatch
// must be tpl2png's. Saves a screenshot of the page.
//
//   node page_test.mjs --site DIR --npm DIR --chromium PATH --paltex PATH --tpl2png PATH
//                      --pixels PATH --source DIR --out DIR
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import { commandLine, openPage } from './browser.mjs';

const args = commandLine();

let passed = 0, failed = 0;
function check(ok, what, detail = '') {
  if (ok) ++passed;
  else {
    ++failed;
    console.log(`FAILED: ${what}${detail ? `\n  ${detail}` : ''}`);
  }
}

// The native paltex on a copy of the picture under its own name in `dir`, as the page names it.
function nativeConvert(dir, picture, cliArgs) {
  const name = path.basename(picture);
  fs.copyFileSync(picture, path.join(dir, name));
  const out = path.join(dir, 'out.TPL');
  fs.rmSync(out, { force: true });
  const run = spawnSync(args.paltex, [...cliArgs, '-o', 'out.TPL', name], { cwd: dir, encoding: 'latin1' });
  return {
    texture: fs.existsSync(out) ? new Uint8Array(fs.readFileSync(out)) : null,
    messages: run.stdout, notes: run.stderr, status: run.status,
  };
}

// paltex's pixels of a picture file: { width, height, rgba } or { message }.
function nativePixels(file) {
  const run = spawnSync(args.pixels, [file]);
  if (run.status !== 0) return { message: run.stdout.toString('latin1') };
  const end = run.stdout.indexOf(10);
  const [width, height] = run.stdout.subarray(0, end).toString().split(' ').map(Number);
  return { width, height, rgba: new Uint8Array(run.stdout.subarray(end + 1)) };
}

const sameBytes = (a, b) => a === b || (a && b && a.length === b.length && a.every((v, k) => v === b[k]));
// paltex reads nothing of a fully transparent pixel but its alpha (pngjs clears the colour of a
// pixel made transparent by tRNS, libpng keeps it).
function samePixels(a, b) {
  if (a.width !== b.width || a.height !== b.height || a.rgba.length !== b.rgba.length) return 'sizes differ';
  for (let k = 0; k < a.rgba.length; k += 4) {
    if (a.rgba[k + 3] === 0 && b.rgba[k + 3] === 0) continue;
    for (let c = 0; c < 4; ++c) {
      if (a.rgba[k + c] !== b.rgba[k + c]) return `pixel ${k / 4}: ${a.rgba.subarray(k, k + 4)} against ${b.rgba.subarray(k, k + 4)}`;
    }
  }
  return '';
}

const toBase64 = (bytes) => Buffer.from(bytes).toString('base64');
const fromBase64 = (text) => new Uint8Array(Buffer.from(text, 'base64'));

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const data = path.join(args.source, 'tests/data');
const fixtures = fs.readdirSync(data).filter((f) => /\.(png|tga|gif)$/.test(f)).sort().map((f) => path.join(data, f));
fixtures.push(path.join(args.source, 'examples/sprite.tga'));
const corpus = path.join(args.source, 'fuzz/corpus/picture');
const corpusPngs = fs.readdirSync(corpus).map((f) => path.join(corpus, f))
  .filter((f) => fs.readFileSync(f).subarray(0, 8).equals(PNG_SIGNATURE));
const corpusGifs = fs.readdirSync(corpus).map((f) => path.join(corpus, f))
  .filter((f) => /^GIF8[79]a/.test(fs.readFileSync(f).subarray(0, 6).toString('latin1')));

fs.mkdirSync(args.out, { recursive: true });
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'paltex-web-'));
// A forced palette: the texture of a picture of a few colours.
const palettePicture = path.join(data, 'pil_p.tga');
execFileSync(args.paltex, ['-q', '-o', path.join(work, 'palette.TPL'), palettePicture]);
const palette = new Uint8Array(fs.readFileSync(path.join(work, 'palette.TPL')));
// Art tools' palette files: the text and colour-table kinds the core reads as they are, a PNG's
// entries handed to it by paltex.js (an indexed one, with duplicates and tRNS; strips of colours
// with and without transparency; one whose transparent entry is not entry 0); a GIF's table,
// handed to it the same way; a colour-mapped TGA, which the core reads, and a true-colour one,
// which it refuses.
const act = new Uint8Array(772);
act.set([0, 0, 0, 255, 0, 0, 0, 0, 255, 10, 200, 30]);
act.set([0, 4, 0, 0], 768);
const PALETTE_FILES = {
  'tool.gpl': 'GIMP Palette\nName: tool\nColumns: 4\n# the colours\n255 0 0 red\n0 0 255\n  10 200 30\n',
  'tool.pal': 'JASC-PAL\r\n0100\r\n4\r\n0 0 0 0\r\n255 0 0\r\n0 0 255 255\r\n10 200 30\r\n',
  'tool.act': act,
  'tool.hex': 'ff0000\n0000ff\n0ac81e\n',
  'alpha.gpl': 'GIMP Palette\nName: alpha\nChannels: RGBA\n#\n0 0 0 0 Clear\n255 0 0 255 Red\n0 0 255 255 Blue\n',
};
for (const [name, content] of Object.entries(PALETTE_FILES)) fs.writeFileSync(path.join(work, name), content);
for (const name of ['art_p.png', 'art_p_trns9.png', 'im_bilevel.png', 'pil_rgba.png', 'pil_l.png', 'art_p.gif',
                    'pil_p.gif', 'im_palette.gif', 'im_mapped.tga', 'pil_rgb.tga']) {
  fs.copyFileSync(path.join(data, name), path.join(work, name));
  PALETTE_FILES[name] = null;
}
const paletteFileSets = Object.keys(PALETTE_FILES).map((name) => {
  const bytes = new Uint8Array(fs.readFileSync(path.join(work, name)));
  return { cli: ['-fp', name], js: { palette: bytes, paletteName: name } };
});

// The option sets, as the command line spells them and as convert() takes them.
const OPTION_SETS = [
  { cli: [], js: {} },
  { cli: ['--colors', '16', '--dither'], js: { colors: 16, dither: true } },
  { cli: ['--colors', '5', '--dither=ordered', '--bits', '8'], js: { colors: 5, dither: 'ordered', bits: 8 } },
  { cli: ['--transparent', 'FFFFFF', '--colors', '200'], js: { transparent: 'FFFFFF', colors: 200 } },
  { cli: ['-fp', 'palette.TPL'], js: { palette, paletteName: 'palette.TPL' } },
  { cli: ['-fp', 'palette.TPL', '--exact', '-q'], js: { palette, paletteName: 'palette.TPL', exact: true, quiet: true } },
  { cli: ['--bits', '3'], js: { bits: 3 } },
  { cli: ['--dither'], js: { dither: true } },
  { cli: ['--zero-transparent'], js: { zeroTransparent: true } },
  // A TGA's palette the core reads; an indexed PNG's palette and indices paltex.js hands it.
  { cli: ['--keep-palette'], js: { keepPalette: true } },
  { cli: ['--keep-palette', '--zero-transparent', '--bits', '4'], js: { keepPalette: true, zeroTransparent: true, bits: 4 } },
  { cli: ['--keep-palette', '--transparent', 'FF00FF', '-q'], js: { keepPalette: true, transparent: 'FF00FF', quiet: true } },
  { cli: ['--keep-palette', '--trim-palette'], js: { keepPalette: true, trimPalette: true } },
  { cli: ['--keep-palette', '--bits', '2'], js: { keepPalette: true, bits: 2 } },
  { cli: ['--alpha-threshold', '200', '--colors', '16'], js: { alphaThreshold: 200, colors: 16 } },
  { cli: ['--keep-palette', '--alpha-threshold', '1'], js: { keepPalette: true, alphaThreshold: 1 } },
  { cli: ['--colors', '16', '--pin', '#000000,#FF00FF,#123456'], js: { colors: 16, pin: '#000000,#FF00FF,#123456' } },
  { cli: ['--colors', '8', '--pin', '#ffffff,#102030'], js: { colors: 8, pin: [0xFFFFFF, '#102030'] } },
  { cli: ['--sort', 'hue'], js: { sort: 'hue' } },
  { cli: ['--update-palette', 'palette.TPL'], js: { palette, paletteName: 'palette.TPL', updatePalette: true } },
  { cli: ['--colors', '16', '--sort', 'appearance'], js: { colors: 16, sort: 'appearance' } },
];
OPTION_SETS.push(...paletteFileSets);
const KEEPING = OPTION_SETS.filter((set) => set.js.keepPalette);

const { page, errors, close } = await openPage(args);
try {
  // The module: every fixture with every option set, as the command line gives it.
  for (const picture of fixtures) {
    const bytes = toBase64(fs.readFileSync(picture));
    for (const set of OPTION_SETS) {
      if (set.only && !set.only.test(picture)) continue;
      const expected = nativeConvert(work, picture, set.cli);
      const options = { ...set.js, name: path.basename(picture), palette: set.js.palette && toBase64(set.js.palette) };
      const got = await page.evaluate(async (b64, o) => {
        if (o.palette) o.palette = fromB64(o.palette);
        const r = await globalThis.paltex.convert(fromB64(b64), o);
        return { ...r, texture: r.texture && toB64(r.texture) };
      }, bytes, options);
      const what = `convert ${path.basename(picture)} ${set.cli.join(' ')}`;
      check(got.status === expected.status, `${what}: status`, `${got.status} against paltex's ${expected.status}`);
      check(got.messages === expected.messages, `${what}: messages`, `${JSON.stringify(got.messages)} against ${JSON.stringify(expected.messages)}`);
      check(got.notes === expected.notes, `${what}: notes`, `${JSON.stringify(got.notes)} against ${JSON.stringify(expected.notes)}`);
      check(sameBytes(got.texture && fromBase64(got.texture), expected.texture), `${what}: texture bytes`);

      if (!expected.texture || set.cli.length > 0) continue;
      // render and describe against tpl2png, on this texture.
      execFileSync(args.tpl2png, ['-o', 'shown.png', '--palette', 'swatch.png', 'out.TPL'], { cwd: work, stdio: 'ignore' });
      const json = execFileSync(args.tpl2png, ['--info', '--json', 'out.TPL'], { cwd: work, encoding: 'latin1' });
      const inPage = await page.evaluate(async (t) => {
        const tex = fromB64(t);
        const shown = await globalThis.paltex.render(tex);
        return { width: shown.width, height: shown.height, rgba: toB64(shown.rgba), json: await globalThis.paltex.describe(tex) };
      }, got.texture);
      const shown = nativePixels(path.join(work, 'shown.png'));
      check(!samePixels({ ...inPage, rgba: fromBase64(inPage.rgba) }, shown), `render ${path.basename(picture)}: tpl2png's pixels`);
      check(inPage.json === json, `describe ${path.basename(picture)}: tpl2png --info --json`, `${inPage.json} against ${json}`);
    }
  }

  // Values of options the core cannot be handed as they are (numbers past an int, not whole, not
  // numbers at all), values it judges, and a call without a picture's bytes: refused as the
  // command line refuses them, before the picture is read (a damaged PNG among them).
  const valueSprite = path.join(args.source, 'examples/sprite.tga');
  const cutPng = path.join(work, 'cut.png');
  fs.writeFileSync(cutPng, fs.readFileSync(path.join(data, 'pil_rgb.png')).subarray(0, 60));
  const VALUE_CASES = [
    { js: { colors: 2 ** 32 + 16 }, cli: ['--colors', '4294967312'] },
    { js: { colors: 2 ** 53 }, cli: ['--colors', '9007199254740992'] },
    { js: { colors: 16.5 }, cli: ['--colors', '16.5'] },
    { js: { colors: -16 }, cli: ['--colors', '-16'] },
    { js: { colors: 0 }, cli: ['--colors', '0'] },
    { js: { colors: 'many' }, cli: ['--colors', 'many'] },
    { js: { colors: Number.NaN }, cli: ['--colors', 'NaN'] },
    { js: { colors: 257 }, cli: ['--colors', '257'] },
    { js: { bits: 2 ** 32 + 4 }, cli: ['--bits', '4294967300'] },
    { js: { bits: 4.5 }, cli: ['--bits', '4.5'] },
    { js: { bits: 3 }, cli: ['--bits', '3'], picture: cutPng },
    { js: { colors: 16, dither: 'yes' }, cli: ['--colors', '16', '--dither=yes'] },
    { js: { colors: 16, dither: 1 }, cli: ['--colors', '16', '--dither=1'] },
    { js: { transparent: 2 ** 32 + 0xff00ff }, cli: ['--transparent', '1ff00ff'] },
    { js: { transparent: 0x1000000 }, cli: ['--transparent', '1000000'] },
    { js: { transparent: -1 }, cli: ['--transparent', '-1'] },
    { js: { transparent: 'ff00f' }, cli: ['--transparent', 'ff00f'] },
    { js: { transparent: true }, cli: ['--transparent', 'true'] },
    { js: { transparent: '#FF00FF' }, cli: ['--transparent', '#FF00FF'] },
    { js: { transparent: 0x00ff00 }, cli: ['--transparent', '00ff00'] },
    { js: { colors: 2 ** 31 - 1, exact: true }, cli: ['--colors', '2147483647', '--exact'] },
  ];
  for (const c of VALUE_CASES) {
    const picture = c.picture ?? valueSprite;
    const expected = nativeConvert(work, picture, c.cli);
    const got = await page.evaluate(async (b64, o) => {
      if (o.colors === 'NaN') o.colors = Number.NaN;
      const r = await globalThis.paltex.convert(fromB64(b64), o);
      return { ...r, texture: r.texture && toB64(r.texture) };
    }, toBase64(fs.readFileSync(picture)), { ...c.js, colors: Number.isNaN(c.js.colors) ? 'NaN' : c.js.colors, name: path.basename(picture) });
    const what = `convert ${path.basename(picture)} ${JSON.stringify(c.js)} as ${c.cli.join(' ')}`;
    check(got.status === expected.status, `${what}: status`, `${got.status} against paltex's ${expected.status}`);
    check(got.messages === expected.messages, `${what}: messages`, `${JSON.stringify(got.messages)} against ${JSON.stringify(expected.messages)}`);
    check(got.notes === expected.notes, `${what}: notes`, `${JSON.stringify(got.notes)} against ${JSON.stringify(expected.notes)}`);
    check(sameBytes(got.texture && fromBase64(got.texture), expected.texture), `${what}: texture bytes`);
  }
  const noPicture = spawnSync(args.paltex, ['--bits', '8'], { cwd: work, encoding: 'latin1' });
  for (const given of ['undefined', 'null', 'a number', 'a name']) {
    const got = await page.evaluate(async (g) => {
      const bytes = { undefined, null: null, 'a number': 5, 'a name': 'hero.tga' }[g];
      return globalThis.paltex.convert(bytes, { bits: 8 });
    }, given);
    const what = `convert of ${given} for the picture`;
    check(got.status === noPicture.status && got.notes === noPicture.stderr && got.messages === noPicture.stdout && got.texture === null,
          `${what}: refused as paltex refuses no picture`, JSON.stringify(got));
  }

  // The indexed PNGs and the GIFs of the corpus as paltex converts them; a refusal's reason for
  // a damaged PNG is libpng's own, so of those only that both refuse is compared. The GIF
  // reader's refusals are paltex's and giflib's words, compared as they are.
  const corpusIndexed = corpusPngs.filter((f) => fs.readFileSync(f)[25] === 3);
  check(corpusIndexed.length > 0 && corpusGifs.length > 0, 'the corpus holds indexed PNGs and GIFs');
  const corpusCases = [...corpusIndexed.map((f) => [f, KEEPING]), ...corpusGifs.map((f) => [f, [OPTION_SETS[0], ...KEEPING]])];
  for (const [picture, sets] of corpusCases) {
    for (const set of sets) {
      const expected = nativeConvert(work, picture, set.cli);
      const got = await page.evaluate(async (b64, o) => {
        const r = await globalThis.paltex.convert(fromB64(b64), o);
        return { ...r, texture: r.texture && toB64(r.texture) };
      }, toBase64(fs.readFileSync(picture)), { ...set.js, name: path.basename(picture) });
      const what = `convert ${path.relative(args.source, picture)} ${set.cli.join(' ')}`;
      check(got.status === expected.status, `${what}: status`, `${got.status} against paltex's ${expected.status}`);
      if (!/damaged PNG|the PNG ends after/.test(expected.messages) || !/damaged PNG|the PNG ends after/.test(got.messages)) {
        check(got.messages === expected.messages, `${what}: messages`, `${JSON.stringify(got.messages)} against ${JSON.stringify(expected.messages)}`);
      }
      check(got.notes === expected.notes, `${what}: notes`, `${JSON.stringify(got.notes)} against ${JSON.stringify(expected.notes)}`);
      check(sameBytes(got.texture && fromBase64(got.texture), expected.texture), `${what}: texture bytes`);
    }
  }

  // GIFs cut short at every length and with each byte changed in turn: the page's reader must
  // refuse or read each as paltex's giflib does, to the message.
  const variants = [];
  for (const name of ['im_runs.gif', 'art_anim.gif']) {
    const whole = fs.readFileSync(path.join(data, name));
    for (let end = 6; end < whole.length; ++end) variants.push([`${name} cut to ${end} bytes`, whole.subarray(0, end)]);
  }
  const runs = fs.readFileSync(path.join(data, 'im_runs.gif'));
  for (let at = 6; at < runs.length; ++at) {
    const changed = Buffer.from(runs);
    changed[at] ^= 0x5a;
    variants.push([`im_runs.gif with byte ${at} changed`, changed]);
  }
  // An indexed PNG so, kept: of a damaged one, only that both refuse it (libpng's reasons are
  // its own).
  const indexedPng = fs.readFileSync(path.join(data, 'art_p4.png'));
  for (let at = 8; at < indexedPng.length; ++at) {
    const changed = Buffer.from(indexedPng);
    changed[at] ^= 0x5a;
    variants.push([`art_p4.png with byte ${at} changed, kept`, changed, true]);
  }
  const variantFile = path.join(os.tmpdir(), `paltex-variant-${process.pid}`);
  for (const [what, bytes, keep] of variants) {
    fs.writeFileSync(variantFile, bytes);
    const expected = nativeConvert(work, variantFile, keep ? ['--keep-palette'] : []);
    const got = await page.evaluate(async (b64, name, keepPalette) => {
      const r = await globalThis.paltex.convert(fromB64(b64), { name, keepPalette });
      return { ...r, texture: r.texture && toB64(r.texture) };
    }, toBase64(bytes), path.basename(variantFile), Boolean(keep));
    check(got.status === expected.status, `${what}: status`, `${got.status} against paltex's ${expected.status}`);
    const libpngReason = /damaged PNG|the PNG ends after/;
    if (!libpngReason.test(expected.messages) || !libpngReason.test(got.messages)) {
      check(got.messages === expected.messages, `${what}: messages`, `${JSON.stringify(got.messages)} against ${JSON.stringify(expected.messages)}`);
    }
    check(got.notes === expected.notes, `${what}: notes`, `${JSON.stringify(got.notes)} against ${JSON.stringify(expected.notes)}`);
    check(sameBytes(got.texture && fromBase64(got.texture), expected.texture), `${what}: texture bytes`);
  }
  fs.rmSync(variantFile, { force: true });

  // Compressed data far past the rows (64 MiB of zeros for a picture of 2 bytes), plain,
  // interlaced, indexed and kept: refused at once, in paltex's words.
  const chunk = (type, data) => {
    const typed = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const framed = Buffer.alloc(12 + data.length);
    framed.writeUInt32BE(data.length, 0);
    typed.copy(framed, 4);
    framed.writeUInt32BE(zlib.crc32(typed), 8 + data.length);
    return framed;
  };
  const zeros = zlib.deflateSync(Buffer.alloc(64 << 20), { level: 9 });
  const bombOf = (colorType, interlace) => Buffer.concat([
    PNG_SIGNATURE, chunk('IHDR', Buffer.from([0, 0, 0, 1, 0, 0, 0, 1, 8, colorType, 0, 0, interlace])),
    ...(colorType === 3 ? [chunk('PLTE', Buffer.from([10, 20, 30]))] : []), chunk('IDAT', zeros), chunk('IEND', Buffer.alloc(0)),
  ]);
  const bombFile = path.join(os.tmpdir(), `paltex-bomb-${process.pid}.png`);
  for (const [what, bytes, keep] of [['grey', bombOf(0, 0)], ['interlaced', bombOf(0, 1)], ['indexed', bombOf(3, 0)],
    ['indexed, kept', bombOf(3, 1), true]]) {
    fs.writeFileSync(bombFile, bytes);
    const expected = nativeConvert(work, bombFile, keep ? ['--keep-palette'] : []);
    const got = await page.evaluate(async (b64, name, keepPalette) => {
      const r = await globalThis.paltex.convert(fromB64(b64), { name, keepPalette });
      return { ...r, texture: r.texture && toB64(r.texture) };
    }, toBase64(bytes), path.basename(bombFile), Boolean(keep));
    const refusal = `Error : ${path.basename(bombFile)} is a damaged PNG (IDAT: Too much image data)\n`;
    check(expected.messages === refusal, `a bomb, ${what}: paltex's refusal`, JSON.stringify(expected.messages));
    check(got.status === 1 && got.messages === refusal, `a bomb, ${what}: refused as paltex refuses it`,
      `${got.status} ${JSON.stringify(got.messages)}`);
  }
  fs.rmSync(bombFile, { force: true });

  // The page's decoders against paltex's pixels (libpng's, giflib's), on every PNG and GIF of
  // the tests and the corpus.
  const decoded = { alike: [], refused: [] };
  for (const png of [...fixtures.filter((f) => /\.(png|gif)$/.test(f)), ...corpusPngs, ...corpusGifs]) {
    const expected = nativePixels(png);
    const got = await page.evaluate(async (b64) => {
      try {
        const p = await globalThis.paltex.readPicture(fromB64(b64), 'p');
        return { width: p.width, height: p.height, rgba: toB64(p.rgba) };
      } catch (error) {
        return { message: error.message };
      }
    }, toBase64(fs.readFileSync(png)));
    const what = `pixels of ${path.relative(args.source, png)}`;
    if (expected.message) {
      check(got.message !== undefined, `${what}: refused as paltex refuses it`, `paltex: ${expected.message}`);
      // The refusals told from the header are paltex's own words; libpng's reasons are its own.
      if (!/damaged PNG|the PNG ends after/.test(expected.message)) {
        check(got.message === expected.message.replace(png, 'p'), `${what}: paltex's message`, got.message);
      }
      decoded.refused.push(`${path.basename(png)}: paltex "${expected.message.trim()}", the page "${got.message?.trim()}"`);
      continue;
    }
    check(got.message === undefined, `${what}: read`, got.message);
    if (got.message === undefined) {
      const difference = samePixels({ ...got, rgba: fromBase64(got.rgba) }, expected);
      check(!difference, `${what}: libpng's`, difference);
      if (!difference) decoded.alike.push(path.basename(png));
    }
  }
  console.log(`PNG and GIF pixels as paltex's: ${decoded.alike.join(', ')}`);
  console.log(`PNGs and GIFs refused by both:\n  ${decoded.refused.join('\n  ')}`);

  // The page itself: its file input, its options, what it shows and offers.
  const PAGE_CASES = [
    { picture: 'tests/data/pil_rgb.png', colors: '16', dither: 'ordered', cli: ['--colors', '16', '--dither=ordered'] },
    { picture: 'tests/data/im_rgba16.png', colors: '', dither: 'none', cli: [] },
    { picture: 'tests/data/pil_rgba_rle.tga', colors: '', dither: 'none', cli: [] },
    { picture: 'examples/sprite.tga', colors: '', dither: 'none', cli: [] },
    { picture: 'tests/data/art_p.tga', colors: '', dither: 'none', keep: true, cli: ['--keep-palette', '--zero-transparent'] },
    { picture: 'tests/data/art_anim.gif', colors: '', dither: 'none', keep: true, cli: ['--keep-palette', '--zero-transparent'] },
    { picture: 'tests/data/pil_rgba.gif', colors: '16', dither: 'ordered', cli: ['--colors', '16', '--dither=ordered'] },
    { picture: 'docs/images/coffee.png', colors: '16', dither: 'ordered', cli: ['--colors', '16', '--dither=ordered'] },
  ];
  for (const c of PAGE_CASES) {
    const picture = path.join(args.source, c.picture);
    const expected = nativeConvert(work, picture, c.cli);
    await page.evaluate((colors, dither, keep) => {
      document.getElementById('colors').value = colors;
      document.getElementById('dither').value = dither;
      document.getElementById('keep-palette').checked = keep;
      document.getElementById('zero-transparent').checked = keep;
    }, c.colors, c.dither, Boolean(c.keep));
    await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
    await (await page.$('#file')).uploadFile(picture);
    await page.waitForFunction(() => ['converted', 'refused'].includes(document.body.dataset.state), { timeout: 30000 });
    const shown = await page.evaluate(async () => {
      const text = (id) => document.getElementById(id).textContent;
      const link = document.getElementById('download-tpl');
      const tpl = link.getAttribute('aria-disabled') === 'false' ? new Uint8Array(await (await fetch(link.href)).arrayBuffer()) : null;
      const swatchLink = document.getElementById('download-swatch');
      const swatchPng = new Uint8Array(await (await fetch(swatchLink.href)).arrayBuffer());
      const swatch = await globalThis.paltex.readPicture(swatchPng);
      const figures = Object.fromEntries([...document.querySelectorAll('#figures dd')].map((dd) => [dd.dataset.figure, dd.textContent]));
      const canvas = document.getElementById('texture');
      return {
        tpl: tpl && toB64(tpl), messages: text('messages'), figures,
        entries: document.querySelectorAll('#swatch li').length,
        unused: document.querySelectorAll('#swatch li.unused').length,
        transparentEntries: document.querySelectorAll('#swatch li.transparent').length,
        canvas: [canvas.width, canvas.height, canvas.style.width],
        swatch: { width: swatch.width, height: swatch.height, rgba: toB64(swatch.rgba) },
      };
    });
    const what = `page ${c.picture} ${c.cli.join(' ')}`;
    check(sameBytes(shown.tpl && fromBase64(shown.tpl), expected.texture), `${what}: the .TPL offered is paltex's`);
    check(shown.messages === expected.messages + expected.notes, `${what}: paltex's messages shown`, JSON.stringify(shown.messages));
    const width = expected.texture[4] | expected.texture[5] << 8, height = expected.texture[6] | expected.texture[7] << 8;
    check(shown.figures.Size === `${width} x ${height} pixels`, `${what}: size shown`, shown.figures.Size);
    check(shown.figures['File size'] === `${expected.texture.length} bytes`, `${what}: file size shown`, shown.figures['File size']);
    check(/dB|identical/.test(shown.figures['PSNR against the original'] ?? ''), `${what}: PSNR shown`, shown.figures['PSNR against the original']);
    check(shown.canvas[0] === width && shown.canvas[1] === height && shown.canvas[2] === `${2 * width}px`, `${what}: texture drawn at zoom 2`, shown.canvas.join(' '));
    fs.writeFileSync(path.join(work, 'out.TPL'), expected.texture);
    execFileSync(args.tpl2png, ['-o', 'shown.png', '--palette', 'swatch.png', 'out.TPL'], { cwd: work, stdio: 'ignore' });
    const info = JSON.parse(execFileSync(args.tpl2png, ['--info', '--json', 'out.TPL'], { cwd: work, encoding: 'latin1' }));
    check(shown.entries === info.colours, `${what}: a square an entry`, `${shown.entries} against ${info.colours}`);
    check(shown.unused === info.colours - info.entries_used, `${what}: unused entries marked`, `${shown.unused}`);
    check(shown.transparentEntries === info.transparency, `${what}: the transparent entry shown as such`);
    const swatchDifference = samePixels({ ...shown.swatch, rgba: fromBase64(shown.swatch.rgba) }, nativePixels(path.join(work, 'swatch.png')));
    check(!swatchDifference, `${what}: the palette PNG offered has tpl2png's pixels`, swatchDifference);
  }

  // A file dropped on the page is converted as one chosen.
  const sprite = path.join(args.source, 'examples/sprite.tga');
  const spriteNative = nativeConvert(work, sprite, []);
  await page.evaluate(async (b64) => {
    document.getElementById('colors').value = '';
    document.getElementById('dither').value = 'none';
    document.body.dataset.state = 'waiting';
    const transfer = new DataTransfer();
    transfer.items.add(new File([fromB64(b64)], 'dropped.tga'));
    document.querySelector('main').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, toBase64(fs.readFileSync(sprite)));
  await page.waitForFunction(() => ['converted', 'refused'].includes(document.body.dataset.state));
  const dropped = await page.evaluate(async () => {
    const link = document.getElementById('download-tpl');
    return { tpl: toB64(new Uint8Array(await (await fetch(link.href)).arrayBuffer())), name: link.download };
  });
  check(sameBytes(fromBase64(dropped.tpl), spriteNative.texture) && dropped.name === 'dropped.TPL', 'page: a dropped picture is converted', dropped.name);

  // A texture opened to look at, as tpl2png shows it.
  await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
  await (await page.$('#file')).uploadFile(path.join(work, 'palette.TPL'));
  await page.waitForFunction(() => ['converted', 'refused'].includes(document.body.dataset.state));
  const opened = await page.evaluate(() => document.querySelector('#figures dd[data-figure="File size"]')?.textContent);
  check(opened === `${palette.length} bytes`, 'page: a .TPL opened is described', opened);

  // The compare view: the original left of the slider, the texture right of it, in one
  // picture; the screenshot shows the last picture of the cases so.
  const last = PAGE_CASES.at(-1);
  await page.evaluate((colors, dither) => {
    document.getElementById('colors').value = colors;
    document.getElementById('dither').value = dither;
    document.body.dataset.state = 'waiting';
  }, last.colors, last.dither);
  await (await page.$('#file')).uploadFile(path.join(args.source, last.picture));
  await page.waitForFunction(() => document.body.dataset.state === 'converted');
  await page.click('#compare');
  const halves = await page.evaluate(() => {
    const rowOf = (id) => {
      const canvas = document.getElementById(id);
      return [...canvas.getContext('2d').getImageData(0, 100, canvas.width, 1).data];
    };
    const both = rowOf('both'), original = rowOf('original'), texture = rowOf('texture');
    const cut = 4 * Math.round(document.getElementById('both').width / 2);
    const same = (a, b, from, to) => a.slice(from, to).every((v, k) => v === b[from + k]);
    return {
      shown: !document.getElementById('compare-figure').hidden,
      left: same(both, original, 0, cut), right: same(both, texture, cut, both.length),
      differ: !same(original, texture, 0, original.length),
    };
  });
  check(halves.shown && halves.left && halves.right && halves.differ,
        'page: the compare view shows the original left of the slider and the texture right of it', JSON.stringify(halves));
  await page.screenshot({ path: path.join(args.out, 'web-page.png'), fullPage: true });

  // An option changed on the page converts the same picture again, with it.
  const again = nativeConvert(work, path.join(args.source, last.picture), ['--colors', '8', '--dither=ordered']);
  await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
  await page.$eval('#colors', (input) => { input.value = '8'; input.dispatchEvent(new Event('change')); });
  await page.waitForFunction(() => ['converted', 'refused'].includes(document.body.dataset.state));
  const reconverted = await page.evaluate(async () => toB64(new Uint8Array(await (await fetch(document.getElementById('download-tpl').href)).arrayBuffer())));
  check(sameBytes(fromBase64(reconverted), again.texture), 'page: a changed option converts the picture again with it');

  check(errors.length === 0, 'the page ran without errors and fetched nothing from elsewhere', errors.join('\n  '));
} finally {
  await close();
  fs.rmSync(work, { recursive: true, force: true });
}

console.log(`screenshot: ${path.join(args.out, 'web-page.png')}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
