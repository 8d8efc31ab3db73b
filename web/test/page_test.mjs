// The web page in a real browser (headless Chromium through puppeteer-core), against the native
// programs: every fixture converted through globalThis.paltex.convert and through the page's
// own file input must give paltex's texture, messages and status; every picture of the tests,
// of the fuzz corpora and of the PNG mutation corpus the same statuses, words, bytes and pixels
// read as paltex's; rendering and description must be tpl2png's, and preview, paletteFile and
// every download the bytes of the files tpl2png writes; several pictures with one palette the
// textures of paltex --shared. Saves a screenshot of the page.
//
//   node page_test.mjs --site DIR --npm DIR --chromium PATH --paltex PATH --tpl2png PATH
//                      --pixels PATH --mutations PATH --source DIR --out DIR
import { execFile, execFileSync, spawnSync } from 'node:child_process';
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

// The native paltex --frames on a copy of the picture (and of the palette.TPL beside it) in a
// folder of its own: its lines, status and the texture of each frame, NAME_0.TPL, NAME_1.TPL, ...
function nativeFrames(picture, cliArgs) {
  const dir = fs.mkdtempSync(path.join(work, 'frames-'));
  const name = path.basename(picture);
  fs.copyFileSync(picture, path.join(dir, name));
  fs.copyFileSync(path.join(work, 'palette.TPL'), path.join(dir, 'palette.TPL'));
  fs.mkdirSync(path.join(dir, 'out'));
  const run = spawnSync(args.paltex, [...cliArgs, '--frames', '-d', 'out', name], { cwd: dir, encoding: 'latin1' });
  const textures = [];
  for (let k = 0; fs.existsSync(path.join(dir, 'out', `${name.replace(/\.[^.]*$/, '')}_${k}.TPL`)); ++k) {
    textures.push(new Uint8Array(fs.readFileSync(path.join(dir, 'out', `${name.replace(/\.[^.]*$/, '')}_${k}.TPL`))));
  }
  return { messages: run.stdout, notes: run.stderr, status: run.status, textures, dir };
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
// A fully transparent pixel of a texture is shown by its alpha alone (tpl2png's PNG and the
// page's render may differ in its colour).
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

const TGA_HEADER_BYTES = 18;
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

// The PNGs tpl2png writes of a texture (its options as preview's), and the palette files of --palette.
const PREVIEW_CASES = { indexed: {}, rgba: { rgba: true }, 'scale 3': { scale: 3 }, 'rgba scale 2': { rgba: true, scale: 2 } };
const PALETTE_KINDS = ['png', 'gpl', 'pal', 'act', 'hex', 'ase'];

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

      // preview and paletteFile: the bytes of the files tpl2png writes, over its options and kinds.
      const made = await page.evaluate(async (t, previews, kinds) => {
        const tex = fromB64(t);
        const out = {};
        for (const [key, o] of Object.entries(previews)) out[key] = toB64(await globalThis.paltex.preview(tex, o));
        for (const kind of kinds) out[kind] = toB64(await globalThis.paltex.paletteFile(tex, kind, 'out'));
        return out;
      }, got.texture, PREVIEW_CASES, PALETTE_KINDS);
      for (const [key, o] of Object.entries(PREVIEW_CASES)) {
        const cli = [...(o.rgba ? ['--rgba'] : []), ...(o.scale ? ['--scale', String(o.scale)] : []), '-o', 'preview.png', 'out.TPL'];
        execFileSync(args.tpl2png, cli, { cwd: work, stdio: 'ignore' });
        check(sameBytes(fromBase64(made[key]), fs.readFileSync(path.join(work, 'preview.png'))), `preview ${path.basename(picture)} ${key}: tpl2png ${cli.join(' ')}`);
      }
      for (const kind of PALETTE_KINDS) {
        fs.rmSync(path.join(work, `out.${kind}`), { force: true });
        execFileSync(args.tpl2png, ['-o', 'preview.png', '--palette', `out.${kind}`, 'out.TPL'], { cwd: work, stdio: 'ignore' });
        check(sameBytes(fromBase64(made[kind]), fs.readFileSync(path.join(work, `out.${kind}`))), `paletteFile ${path.basename(picture)} ${kind}: tpl2png --palette out.${kind}`);
      }
    }
  }

  // preview and paletteFile refuse what tpl2png cannot write, with the core's reason.
  {
    const texture = toBase64(nativeConvert(work, path.join(args.source, 'examples/sprite.tga'), []).texture);
    const refusals = await page.evaluate(async (t) => {
      const tex = fromB64(t);
      const reason = (p) => p.then(() => 'made', (error) => String(error.message));
      return {
        scale0: await reason(globalThis.paltex.preview(tex, { scale: 0 })),
        scale65: await reason(globalThis.paltex.preview(tex, { rgba: true, scale: 65 })),
        scaleHalf: await reason(globalThis.paltex.preview(tex, { scale: 1.5 })),
        kind: await reason(globalThis.paltex.paletteFile(tex, 'gif')),
        cut: await reason(globalThis.paltex.preview(tex.subarray(0, 10), {}, 'cut.TPL')),
      };
    }, texture);
    const expected = {
      scale0: 'scale takes a number from 1 to 64, not 0\n',
      scale65: 'scale takes a number from 1 to 64, not 65\n',
      scaleHalf: 'paltex: scale takes a number from 1 to 64',
      kind: 'a palette file is one of .png, .gpl, .pal, .act, .hex, .ase, not gif\n',
    };
    for (const [key, words] of Object.entries(expected)) check(refusals[key] === words, `preview/paletteFile refuse ${key}`, JSON.stringify(refusals[key]));
    check(refusals.cut.startsWith('Error : cut.TPL is truncated'), 'preview refuses a cut texture', JSON.stringify(refusals.cut));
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

  // Every frame of a GIF through convertFrames, as paltex --frames converts them: a result a
  // frame, its lines behind NAME[k] in paltex's, its texture NAME_k.TPL.
  const FRAME_SETS = [
    { cli: [], js: {} },
    { cli: ['--colors', '8'], js: { colors: 8 } },
    { cli: ['--colors', '4', '--dither'], js: { colors: 4, dither: true } },
    { cli: ['--keep-palette'], js: { keepPalette: true } },
    { cli: ['-fp', 'palette.TPL'], js: { palette, paletteName: 'palette.TPL' } },
    { cli: ['--colors', '8', '--pin', '#000000'], js: { colors: 8, pin: '#000000' } },
    { cli: ['--colors', '1'], js: { colors: 1 } },
  ];
  for (const picture of [path.join(data, 'art_anim.gif'), path.join(data, 'art_p.png')]) {
    for (const set of FRAME_SETS) {
      const expected = nativeFrames(picture, set.cli);
      const name = path.basename(picture);
      const got = await page.evaluate(async (b64, o) => {
        if (o.palette) o.palette = fromB64(o.palette);
        const frames = await globalThis.paltex.convertFrames(fromB64(b64), o);
        return frames.map((r) => ({ ...r, texture: r.texture && toB64(r.texture) }));
      }, toBase64(fs.readFileSync(picture)), { ...set.js, name, palette: set.js.palette && toBase64(set.js.palette) });
      const what = `convertFrames ${name} ${set.cli.join(' ')}`;
      const activated = 'Force Palette mode activated\n';
      const lines = expected.status === 2 ? got[0]?.messages ?? ''
        : got.map((r, k) => {
          const said = k === 0 && r.messages.startsWith(activated) ? r.messages.slice(activated.length) : r.messages;
          return (said !== r.messages ? activated : '') + said.split('\n').slice(0, -1).map((line) => `${name}[${k}]: ${line}\n`).join('');
        }).join('');
      check(lines === expected.messages, `${what}: messages`, `${JSON.stringify(lines)} against ${JSON.stringify(expected.messages)}`);
      check(got.map((r) => r.notes).join('') === expected.notes, `${what}: notes`, `${JSON.stringify(got.map((r) => r.notes))} against ${JSON.stringify(expected.notes)}`);
      check((expected.status === 0) === got.every((r) => r.status === 0) && (expected.status !== 2 || (got.length === 1 && got[0].status === 2)),
            `${what}: status`, `${got.map((r) => r.status)} against paltex's ${expected.status}`);
      if (expected.status === 0) {
        check(got.length === expected.textures.length && got.every((r, k) => sameBytes(fromBase64(r.texture), expected.textures[k])),
              `${what}: a texture a frame, paltex's bytes`, `${got.length} frames against ${expected.textures.length}`);
      }
    }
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

  // The indexed PNGs and the GIFs of the corpus as paltex converts them, kept, refusals to the
  // word: the core reads them with paltex's own readers.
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
      check(got.messages === expected.messages, `${what}: messages`, `${JSON.stringify(got.messages)} against ${JSON.stringify(expected.messages)}`);
      check(got.notes === expected.notes, `${what}: notes`, `${JSON.stringify(got.notes)} against ${JSON.stringify(expected.notes)}`);
      check(sameBytes(got.texture && fromBase64(got.texture), expected.texture), `${what}: texture bytes`);
    }
  }

  // GIFs cut short at every length and with each byte changed in turn: the page must refuse or
  // read each as paltex does, to the message.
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
  // An indexed PNG so, kept.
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
    check(got.messages === expected.messages, `${what}: messages`, `${JSON.stringify(got.messages)} against ${JSON.stringify(expected.messages)}`);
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

  // Every picture of the tests, of the fuzz corpora (pictures, forced palettes, GIFs) and of the
  // PNG mutation corpus, through the page's module and through paltex: the status, the words on
  // both streams and the texture's bytes of a conversion as it is and with --keep-palette, and the
  // pixels read (paltex's readers in both). The counts and every difference are printed.
  const mutationsDir = fs.mkdtempSync(path.join(work, 'mutations-'));
  const pngsOf = (dir) => fs.readdirSync(dir).map((f) => path.join(dir, f)).filter((f) => fs.readFileSync(f).subarray(0, 8).equals(PNG_SIGNATURE));
  const made = execFileSync(args.mutations, [mutationsDir, ...[data, corpus, path.join(args.source, 'fuzz/corpus/forced'),
    path.join(args.source, 'fuzz/corpus/palette')].flatMap(pngsOf)], { encoding: 'latin1' });
  console.log(`the PNG mutation corpus: ${made.trim().split('\n').join(', ')}`);
  // A file of the forced corpus is a palette file (4 times its first byte long) and a TGA.
  const forcedDir = fs.mkdtempSync(path.join(work, 'forced-'));
  const forcedCases = fs.readdirSync(path.join(args.source, 'fuzz/corpus/forced')).sort().map((f) => {
    const whole = fs.readFileSync(path.join(args.source, 'fuzz/corpus/forced', f));
    if (whole.length === 0) return null;
    const paletteSize = Math.min(4 * whole[0], whole.length - 1);
    fs.writeFileSync(path.join(forcedDir, `${f}.palette`), whole.subarray(1, 1 + paletteSize));
    fs.writeFileSync(path.join(forcedDir, `${f}.tga`), whole.subarray(1 + paletteSize));
    return { file: path.join(forcedDir, `${f}.tga`), palette: `${f}.palette` };
  }).filter(Boolean);
  const filesOf = (dir) => fs.readdirSync(dir).sort().map((f) => ({ file: path.join(dir, f) }));
  const CORPORA = [
    ['tests/data', fixtures.map((file) => ({ file }))],
    ['fuzz/corpus/picture', filesOf(corpus)],
    ['fuzz/corpus/forced', forcedCases],
    ['fuzz/corpus/gif', filesOf(path.join(args.source, 'fuzz/corpus/gif'))],
    ['the PNG mutations', filesOf(mutationsDir)],
  ];
  // paltex on a file in its own folder, under its own name, the texture written elsewhere.
  let nativeCount = 0;
  const nativeAsync = (c, cli) => new Promise((resolve) => {
    const out = path.join(work, `corpus-${++nativeCount}.TPL`);
    const palette = c.palette ? ['-fp', c.palette] : [];
    execFile(args.paltex, [...palette, ...cli, '-o', out, path.basename(c.file)], { cwd: path.dirname(c.file), encoding: 'latin1' },
      (error, stdout, stderr) => {
        const texture = fs.existsSync(out) ? fs.readFileSync(out).toString('base64') : null;
        fs.rmSync(out, { force: true });
        resolve({ status: error ? error.code : 0, messages: stdout, notes: stderr, texture });
      });
  });
  const pixelsAsync = (c) => new Promise((resolve) => {
    execFile(args.pixels, [path.basename(c.file)], { cwd: path.dirname(c.file), encoding: 'buffer', maxBuffer: 1 << 30 }, (error, stdout) => {
      if (error) return resolve({ message: stdout.toString('latin1') });
      const end = stdout.indexOf(10);
      resolve({ size: stdout.subarray(0, end).toString(), rgba: stdout.subarray(end + 1).toString('base64') });
    });
  });
  // A few at a time, in order.
  async function inTurns(items, each, at_once = 8) {
    const out = new Array(items.length);
    let next = 0;
    await Promise.all(Array.from({ length: at_once }, async () => {
      while (next < items.length) {
        const k = next++;
        out[k] = await each(items[k]);
      }
    }));
    return out;
  }
  const CORPUS_SETS = [{ cli: [], js: {} }, { cli: ['--keep-palette'], js: { keepPalette: true } }];
  const corpusCounts = [];
  const differences = [];
  for (const [corpusName, cases] of CORPORA) {
    let compared = 0, converted = 0, refused = 0;
    for (let from = 0; from < cases.length; from += 64) {
      const batch = cases.slice(from, from + 64);
      const palettes = Object.fromEntries(batch.filter((c) => c.palette).map((c) => [c.palette, toBase64(fs.readFileSync(path.join(path.dirname(c.file), c.palette)))]));
      const inPage = await page.evaluate(async (files, sets, paletteFiles) => {
        const out = [];
        for (const { b64, name, palette } of files) {
          const bytes = fromB64(b64);
          const runs = [];
          for (const set of sets) {
            const o = { ...set, name, ...(palette ? { palette: fromB64(paletteFiles[palette]), paletteName: palette } : {}) };
            const r = await globalThis.paltex.convert(bytes, o);
            runs.push({ ...r, texture: r.texture && toB64(r.texture) });
          }
          let pixels;
          try {
            const p = await globalThis.paltex.readPicture(bytes, name);
            pixels = { size: `${p.width} ${p.height}`, rgba: toB64(p.rgba) };
          } catch (error) {
            pixels = { message: error.message };
          }
          out.push({ runs, pixels });
        }
        return out;
      }, batch.map((c) => ({ b64: toBase64(fs.readFileSync(c.file)), name: path.basename(c.file), palette: c.palette })), CORPUS_SETS.map((set) => set.js), palettes);
      const native = await inTurns(batch, async (c) => ({
        runs: await Promise.all(CORPUS_SETS.map((set) => nativeAsync(c, set.cli))), pixels: await pixelsAsync(c),
      }));
      for (const [k, c] of batch.entries()) {
        const name = path.basename(c.file);
        for (const [j, set] of CORPUS_SETS.entries()) {
          const got = inPage[k].runs[j], expected = native[k].runs[j];
          ++compared;
          if (expected.texture) ++converted;
          else ++refused;
          const what = `${corpusName}: ${name}${c.palette ? ` -fp ${c.palette}` : ''} ${set.cli.join(' ')}`;
          for (const key of ['status', 'messages', 'notes', 'texture']) {
            if (got[key] !== expected[key]) {
              differences.push(`${what}: ${key} ${JSON.stringify(key === 'texture' ? Boolean(got[key]) : got[key])} against paltex's ${JSON.stringify(key === 'texture' ? Boolean(expected[key]) : expected[key])}`);
            }
          }
        }
        const got = inPage[k].pixels, expected = native[k].pixels;
        ++compared;
        if (got.message !== expected.message || got.size !== expected.size || got.rgba !== expected.rgba) {
          differences.push(`${corpusName}: pixels of ${name}: ${got.message ?? got.size} against paltex's ${expected.message ?? expected.size}`);
        }
      }
    }
    corpusCounts.push(`${corpusName}: ${cases.length} files, ${compared} outcomes compared (the pixels read, and ${converted + refused} conversions: ${converted} converted, ${refused} refused by paltex)`);
    check(cases.length > 0, `${corpusName}: files to compare`);
  }
  console.log(`the page against paltex over the corpora:\n  ${corpusCounts.join('\n  ')}\n  differences: ${differences.length}`);
  for (const difference of differences.slice(0, 50)) console.log(`  ${difference}`);
  check(differences.length === 0, 'the page converts and reads every picture of the corpora as paltex does', `${differences.length} differences`);
  fs.rmSync(mutationsDir, { recursive: true, force: true });

  // Several pictures with one palette: convertShared() gives each texture paltex --shared -d
  // writes, and each status.
  {
    const sharedDir = fs.mkdtempSync(path.join(work, 'shared-'));
    const SHARED_PICTURES = ['examples/sprite.tga', 'tests/data/pil_rgb.png', 'tests/data/art_anim.gif', 'tests/data/pil_p.png'];
    const SHARED_SETS = [
      { cli: [], js: {} },
      { cli: ['--colors', '12', '--dither=ordered'], js: { colors: 12, dither: 'ordered' } },
      { cli: ['--colors', '40', '--transparent', 'FF00FF', '--sort', 'luma'], js: { colors: 40, transparent: 'FF00FF', sort: 'luma' } },
      { cli: ['--colors', '300'], js: { colors: 300 } },
      { cli: ['-fp', 'palette.TPL'], js: { palette, paletteName: 'palette.TPL' } },
    ];
    const pictures = SHARED_PICTURES.map((f) => {
      fs.copyFileSync(path.join(args.source, f), path.join(sharedDir, path.basename(f)));
      return path.basename(f);
    });
    fs.copyFileSync(path.join(work, 'palette.TPL'), path.join(sharedDir, 'palette.TPL'));
    // With coffee.png, more than 256 colours together: refused without --colors.
    for (const names of [pictures, [...pictures, 'coffee.png']]) {
      if (names.includes('coffee.png')) fs.copyFileSync(path.join(args.source, 'docs/images/coffee.png'), path.join(sharedDir, 'coffee.png'));
      for (const set of SHARED_SETS) {
        fs.rmSync(path.join(sharedDir, 'out'), { recursive: true, force: true });
        fs.mkdirSync(path.join(sharedDir, 'out'));
        const run = spawnSync(args.paltex, ['--shared', ...set.cli, '-d', 'out', ...names], { cwd: sharedDir, encoding: 'latin1' });
        const got = await page.evaluate(async (files, o) => {
          if (o.palette) o.palette = fromB64(o.palette);
          const results = await globalThis.paltex.convertShared(files.map((f) => ({ bytes: fromB64(f.b64), name: f.name })), o);
          return results.map((r) => ({ ...r, texture: r.texture && toB64(r.texture) }));
        }, names.map((name) => ({ name, b64: toBase64(fs.readFileSync(path.join(sharedDir, name))) })),
        { ...set.js, palette: set.js.palette && toBase64(set.js.palette) });
        const what = `convertShared ${names.join(' ')} as paltex --shared ${set.cli.join(' ')}`;
        check(got.length === names.length, `${what}: a result a picture`);
        for (const [k, name] of names.entries()) {
          const tpl = path.join(sharedDir, 'out', name.replace(/\.[^.]*$/, '.TPL'));
          const expected = fs.existsSync(tpl) ? new Uint8Array(fs.readFileSync(tpl)) : null;
          check(sameBytes(got[k]?.texture && fromBase64(got[k].texture), expected), `${what}: ${name}'s texture`);
          // Each picture's status is the run's where all are alike; the run's is the worst.
          check(expected ? got[k]?.status === 0 : got[k]?.status === run.status, `${what}: ${name}'s status`, `${got[k]?.status} against the run's ${run.status}`);
          if (run.status === 2) check(got[k]?.notes === run.stderr, `${what}: ${name}'s notes are the run's`, JSON.stringify(got[k]?.notes));
        }
        if (set.cli.length === 0 && names.length > pictures.length) {
          check(run.status === 1 && got.every((r) => r.messages + r.notes === run.stdout + run.stderr), `${what}: every picture refused with the run's words`,
                JSON.stringify([got[0]?.messages + got[0]?.notes, run.stdout + run.stderr]));
        }
      }
    }
  }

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
      document.getElementById('zoom').value = '2';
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
      const downloads = {};
      for (const id of ['png', 'rgba', 'swatch', 'gpl', 'pal', 'act', 'hex', 'ase']) {
        const a = document.getElementById(`download-${id}`);
        downloads[id] = a.getAttribute('aria-disabled') === 'false'
          ? { name: a.download, bytes: toB64(new Uint8Array(await (await fetch(a.href)).arrayBuffer())) } : null;
      }
      const figures = Object.fromEntries([...document.querySelectorAll('#figures dd')].map((dd) => [dd.dataset.figure, dd.textContent]));
      const canvas = document.getElementById('texture');
      return {
        tpl: tpl && toB64(tpl), messages: text('messages'), figures,
        entries: document.querySelectorAll('#swatch li').length,
        unused: document.querySelectorAll('#swatch li.unused').length,
        transparentEntries: document.querySelectorAll('#swatch li.transparent').length,
        canvas: [canvas.width, canvas.height, canvas.style.width],
        downloads,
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
    // Every download is the file tpl2png writes under the name the page gives it.
    const base = path.basename(c.picture).replace(/\.[^.]*$/, '');
    const tpl2pngFile = (name, options) => {
      fs.rmSync(path.join(work, name), { force: true });
      execFileSync(args.tpl2png, [...options, 'out.TPL'], { cwd: work, stdio: 'ignore' });
      return fs.readFileSync(path.join(work, name));
    };
    const wanted = {
      png: [`${base}.png`, ['-o', `${base}.png`]],
      rgba: [`${base}-rgba.png`, ['--rgba', '-o', `${base}-rgba.png`]],
      swatch: [`${base}-palette.png`, ['-o', 'shown.png', '--palette', `${base}-palette.png`]],
      ...Object.fromEntries(['gpl', 'pal', 'act', 'hex', 'ase'].map((kind) => [kind, [`${base}.${kind}`, ['-o', 'shown.png', '--palette', `${base}.${kind}`]]])),
    };
    for (const [id, [name, options]] of Object.entries(wanted)) {
      const offered = shown.downloads[id];
      check(offered?.name === name, `${what}: the ${id} download is named ${name}`, offered?.name);
      check(offered && sameBytes(fromBase64(offered.bytes), tpl2pngFile(name, options)), `${what}: the ${id} download is tpl2png's ${[...options, 'out.TPL'].join(' ')}`);
    }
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
    const rowOf = (id) => readRow(document.getElementById(id), 100);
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


  // --- The page as a tool ----------------------------------------------------------------------
  const textureOffered = () => page.evaluate(async () => {
    const link = document.getElementById('download-tpl');
    return link.getAttribute('aria-disabled') === 'false' ? toB64(new Uint8Array(await (await fetch(link.href)).arrayBuffer())) : null;
  });
  const setFields = (fields) => page.evaluate((f) => {
    for (const [id, value] of Object.entries(f)) {
      const input = document.getElementById(id);
      if (input.type === 'checkbox') input.checked = value;
      else input.value = value;
    }
  }, fields);
  const DEFAULT_FIELDS = { colors: '', dither: 'none', 'keep-palette': false, 'zero-transparent': false, transparent: '', zoom: 'fit', compare: false, shared: false };
  // The file chosen on the page, converted or refused.
  async function choose(file) {
    await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
    await (await page.$('#file')).uploadFile(file);
    await page.waitForFunction(() => ['converted', 'refused'].includes(document.body.dataset.state), { timeout: 120000 });
    return page.evaluate(() => document.body.dataset.state);
  }

  // A large picture converts in the page's worker: the page's thread keeps running meanwhile,
  // and the page shows the file's name, a progress bar and the old result dimmed; Cancel ends the
  // conversion and keeps the old result. The gaps in a timer loop are figures (the machine may be
  // loaded): the check is that no gap comes near the conversion's own time, as one would on the
  // page's thread.
  const side = 4096;
  const large = Buffer.alloc(TGA_HEADER_BYTES + 4 * side * side);
  large.set([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, side & 255, side >> 8, side & 255, side >> 8, 32, 8]);
  for (let y = 0, at = TGA_HEADER_BYTES; y < side; ++y) {
    for (let x = 0; x < side; ++x, at += 4) large.set([(x * 7 + y) & 255, (y * 3) & 255, ((x >> 3) ^ (y >> 4)) & 255, 255], at);
  }
  const pageFiles = fs.mkdtempSync(path.join(work, 'page-'));
  const largeFile = path.join(pageFiles, 'large.tga');
  fs.writeFileSync(largeFile, large);
  await setFields({ ...DEFAULT_FIELDS, colors: '256' });
  await choose(path.join(args.source, 'examples/sprite.tga'));
  // A timer loop on the page's thread, from before the file is chosen to the moment the result
  // is shown: a conversion on that thread would be one long gap in it.
  await page.evaluate(() => {
    globalThis.frames = [performance.now()];
    const tick = () => {
      globalThis.frames.push(performance.now());
      if (document.body.dataset.state !== 'converted') setTimeout(tick, 5);
    };
    setTimeout(tick, 5);
    document.body.dataset.state = 'waiting';
  });
  const started = Date.now();
  await (await page.$('#file')).uploadFile(largeFile);
  await page.waitForFunction(() => document.body.dataset.state === 'working');
  const during = await page.evaluate(() => ({
    current: document.getElementById('current').textContent,
    progress: !document.getElementById('progress').hidden && document.getElementById('progress').offsetHeight > 0,
    cancel: !document.getElementById('cancel').hidden,
    dimmed: document.getElementById('view').classList.contains('busy') && document.getElementById('view').getAttribute('aria-busy') === 'true',
    oldResult: document.getElementById('texture').width,
  }));
  check(during.current.includes('large.tga') && during.progress && during.cancel && during.dimmed && during.oldResult > 0,
        'page: a conversion under way shows the file, a progress bar, Cancel and the old result dimmed', JSON.stringify(during));
  await page.waitForFunction(() => document.body.dataset.state === 'converted', { timeout: 180000 });
  const took = Date.now() - started;
  const { frames, answered } = await page.evaluate(() => ({
    frames: globalThis.frames, answered: performance.getEntriesByName('paltex-answer').at(-1)?.startTime ?? Infinity,
  }));
  const gaps = frames.slice(1).map((t, k) => [t - frames[k], frames[k]]);
  const longestOf = (list) => list.reduce((most, [gap]) => Math.max(most, gap), 0);
  const sorted = gaps.map(([gap]) => gap).sort((a, b) => a - b);
  const longest = longestOf(gaps), converting = longestOf(gaps.filter(([gap, from]) => from + gap <= answered));
  console.log(`a ${side} x ${side} picture to 256 colours in the page: ${took} ms, ${frames.length} turns of a 5 ms timer meanwhile, `
              + `gaps between turns: median ${sorted[sorted.length >> 1]?.toFixed(1)} ms, longest ${longest.toFixed(1)} ms, `
              + `longest before the worker's answer ${converting.toFixed(1)} ms, longest after it (the result shown) `
              + `${longestOf(gaps.filter(([gap, from]) => from + gap > answered)).toFixed(1)} ms, gaps over 100 ms: ${sorted.filter((gap) => gap > 100).length}`);
  check(frames.length >= 10 && longest < took / 2, 'page: the page\'s thread keeps running while a large picture converts',
        `${frames.length} turns, longest gap ${longest} ms of ${took} ms`);
  const largeNative = nativeConvert(work, largeFile, ['--colors', '256']);
  check(sameBytes(fromBase64(await textureOffered()), largeNative.texture), 'page: the large picture converted in the worker is paltex\'s texture');

  await choose(path.join(args.source, 'examples/sprite.tga'));
  const before = await textureOffered();
  await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
  await (await page.$('#file')).uploadFile(largeFile);
  await page.waitForFunction(() => document.body.dataset.state === 'working');
  await page.click('#cancel');
  const cancelled = await page.evaluate(() => ({
    state: document.body.dataset.state, current: document.getElementById('current').textContent,
    progress: document.getElementById('progress').hidden, busy: document.getElementById('view').classList.contains('busy'),
  }));
  await new Promise((resolve) => setTimeout(resolve, 500));
  const stillCancelled = await page.evaluate(() => document.body.dataset.state);
  check(cancelled.state === 'cancelled' && stillCancelled === 'cancelled' && /Cancelled/.test(cancelled.current) && cancelled.progress && !cancelled.busy,
        'page: Cancel ends the conversion under way', JSON.stringify({ ...cancelled, stillCancelled }));
  check((await textureOffered()) === before, 'page: after Cancel the result before is still offered');

  // The edit-and-look loop: the same file chosen again, after an edit, converts again; "Convert
  // again" converts the last file again with the fields as they are now.
  const edited = path.join(pageFiles, 'edited.tga');
  const EDITS = ['examples/sprite.tga', 'tests/data/pil_rgba_rle.tga', 'tests/data/art_p.tga'];
  for (const source of EDITS) {
    fs.copyFileSync(path.join(args.source, source), edited);
    const expected = nativeConvert(work, edited, []);
    await setFields(DEFAULT_FIELDS);
    await choose(edited);
    check(sameBytes(fromBase64(await textureOffered() ?? ''), expected.texture), `page: the same file chosen again after an edit (${source}) converts again`);
    // Chosen again, the same file is a change for the chooser only when the chooser was emptied.
    const chooser = await page.$eval('#file', (input) => input.value);
    check(chooser === '', 'page: the file chooser is emptied after a file is taken, so the same file chosen again converts again', chooser);
  }
  await setFields({ colors: '4' });
  await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
  await page.click('#again');
  await page.waitForFunction(() => ['converted', 'refused'].includes(document.body.dataset.state));
  check(sameBytes(fromBase64(await textureOffered() ?? ''), nativeConvert(work, edited, ['--colors', '4']).texture),
        'page: Convert again converts the last file with the fields as they are');

  // Guidance: a picture of more than 256 colours is offered, in the page's words, a reduction to
  // 256 in one click; a refused option names the page's field and never --help; refusals look
  // like errors. The transparent colour takes #RRGGBB, typed or pasted whole.
  const photo = path.join(args.source, 'docs/images/coffee.png');
  await setFields(DEFAULT_FIELDS);
  check((await choose(photo)) === 'refused', 'page: a photograph with the defaults is refused');
  const offered = await page.evaluate(() => ({
    alert: !document.getElementById('alert').hidden && document.getElementById('alert').getAttribute('role'),
    title: document.getElementById('alert-title').textContent,
    text: document.getElementById('alert-text').textContent,
    reduce: !document.getElementById('reduce').hidden && document.getElementById('reduce').offsetHeight > 0,
    colour: getComputedStyle(document.getElementById('alert')).borderTopColor,
    messages: getComputedStyle(document.getElementById('messages')).borderLeftStyle,
  }));
  check(offered.alert === 'alert' && /256/.test(offered.text) && !/--colors/.test(offered.text + offered.title) && offered.reduce && offered.messages === 'solid',
        'page: more than 256 colours is told in the page\'s words, with a button to reduce', JSON.stringify(offered));
  await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
  await page.click('#reduce');
  await page.waitForFunction(() => ['converted', 'refused'].includes(document.body.dataset.state), { timeout: 60000 });
  const reduced = await page.evaluate(() => ({ colors: document.getElementById('colors').value, alert: document.getElementById('alert').hidden }));
  check(reduced.colors === '256' && reduced.alert && sameBytes(fromBase64(await textureOffered() ?? ''), nativeConvert(work, photo, ['--colors', '256']).texture),
        'page: one click reduces the photograph to 256 colours, as paltex --colors 256', JSON.stringify(reduced));

  const OPTION_MISTAKES = [
    { fields: { colors: '1' }, field: 'Colours' },
    { fields: { colors: '300' }, field: 'Colours' },
    { fields: { transparent: 'ff00f' }, field: 'Transparent colour' },
    { fields: { transparent: '#GG00FF' }, field: 'Transparent colour' },
  ];
  for (const c of OPTION_MISTAKES) {
    await setFields({ ...DEFAULT_FIELDS, ...c.fields });
    const stateAfter = await choose(path.join(args.source, 'examples/sprite.tga'));
    const told = await page.evaluate(() => ({
      alert: !document.getElementById('alert').hidden, text: document.getElementById('alert').textContent,
      messages: document.getElementById('messages').textContent,
    }));
    check(stateAfter === 'refused' && told.alert && told.text.includes(c.field) && !/--help/.test(told.text + told.messages) && told.messages.length > 0,
          `page: ${JSON.stringify(c.fields)} is refused naming the field ${c.field}, never --help`, JSON.stringify(told));
  }
  for (const typed of ['#ff00ff', 'FF00FF', '#FF00FF']) {
    await setFields({ ...DEFAULT_FIELDS });
    await page.click('#transparent');
    await page.keyboard.type(typed);
    const value = await page.$eval('#transparent', (input) => input.value);
    await choose(path.join(args.source, 'examples/sprite.tga'));
    check(value === typed && sameBytes(fromBase64(await textureOffered() ?? ''), nativeConvert(work, sprite, ['--transparent', 'FF00FF']).texture),
          `page: the transparent colour typed as ${typed} is paltex's --transparent FF00FF`, value);
  }
  await setFields(DEFAULT_FIELDS);
  await page.$eval('#transparent-pick', (input) => {
    document.body.dataset.state = 'waiting';
    input.value = '#ff00ff';
    input.dispatchEvent(new Event('change'));
  });
  await page.waitForFunction(() => ['converted', 'refused'].includes(document.body.dataset.state));
  check((await page.$eval('#transparent', (input) => input.value)) === '#FF00FF'
        && sameBytes(fromBase64(await textureOffered() ?? ''), nativeConvert(work, sprite, ['--transparent', 'FF00FF']).texture),
        'page: the colour picker sets the transparent colour and converts again');

  // Layout: no horizontal scroll from 320 px up, the result right after the file chooser at
  // phone width, pictures fit their box, the compare cut drawn on the picture and dragged there.
  await setFields({ ...DEFAULT_FIELDS, colors: '16', dither: 'ordered' });
  await choose(photo);
  for (const width of [320, 390, 768, 1280]) {
    for (const zoom of ['fit', '16']) {
      await page.setViewport({ width, height: 900 });
      await setFields({ zoom });
      await page.$eval('#zoom', (select) => select.dispatchEvent(new Event('input')));
      const layout = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        return {
          scroll: document.documentElement.scrollWidth, window: window.innerWidth,
          input: box('input').bottom, view: box('view').top, settings: box('settings').top,
          canvas: box('texture').width, pictures: document.getElementById('pictures').clientWidth,
        };
      });
      const what = `page at ${width} px, zoom ${zoom}`;
      check(layout.scroll <= layout.window, `${what}: no horizontal scroll`, JSON.stringify(layout));
      if (zoom === 'fit') check(layout.canvas <= layout.pictures && layout.canvas >= layout.pictures - 2, `${what}: the picture fits its box`, JSON.stringify(layout));
      if (width <= 390) {
        check(layout.view > layout.input && layout.view - layout.input < 40 && layout.settings > layout.view,
              `${what}: the result right after the file chooser, the options after it`, JSON.stringify(layout));
      }
    }
  }
  await setFields({ zoom: 'fit' });
  await page.setViewport({ width: 1280, height: 900 });
  await page.click('#compare');
  const area = await (await page.$('#both')).boundingBox();
  await page.mouse.move(area.x + area.width * 0.8, area.y + area.height / 2);
  await page.mouse.down();
  await page.mouse.move(area.x + area.width * 0.25, area.y + area.height / 2, { steps: 4 });
  await page.mouse.up();
  const dragged = await page.evaluate(() => {
    const both = document.getElementById('both'), original = document.getElementById('original'), texture = document.getElementById('texture');
    const row = (canvas) => readRow(canvas, 100);
    const cut = Math.round(both.width * Number(document.getElementById('split').value) / 100);
    const b = row(both), o = row(original), t = row(texture);
    return {
      split: Number(document.getElementById('split').value),
      line: parseFloat(document.getElementById('cut').style.left) / both.getBoundingClientRect().width,
      left: b.slice(0, 4 * cut).every((v, k) => v === o[k]), right: b.slice(4 * cut).every((v, k) => v === t[4 * cut + k]),
    };
  });
  check(Math.abs(dragged.split - 25) <= 1 && Math.abs(dragged.line - 0.25) < 0.02 && dragged.left && dragged.right,
        'page: the compare cut is drawn on the picture and dragged there', JSON.stringify(dragged));

  // Accessible: canvases named, palette entries reached and described by the keyboard, and
  // axe-core finds nothing serious or critical at desktop and phone width, converted and refused.
  await page.click('#compare');
  const names = await page.evaluate(() => ['original', 'texture', 'both'].map((id) => document.getElementById(id).getAttribute('aria-label')));
  check(names[0] === 'The original picture, 300 x 200 pixels' && names[1] === 'The texture as tpl2png shows it, 300 x 200 pixels' && /cut at 25%/.test(names[2]),
        'page: the canvases are named', JSON.stringify(names));
  await page.focus('#swatch li[tabindex="0"]');
  const keys = [];
  for (const key of ['ArrowRight', 'ArrowRight', 'ArrowDown', 'End', 'ArrowLeft', 'Home']) {
    await page.keyboard.press(key);
    keys.push(await page.evaluate(() => {
      const at = [...document.getElementById('swatch').children].indexOf(document.activeElement);
      return [at, document.getElementById('entry').textContent.startsWith(`Entry ${at}:`), document.activeElement.getAttribute('aria-selected')];
    }));
  }
  // 16 entries, 16 a row: down from the last of the row stays there.
  const wanted = [1, 2, 15, 15, 14, 0];
  check(keys.every(([at, described, selected], k) => at === wanted[k] && described && selected === 'true'),
        'page: the arrow keys move through the palette and each entry is described', JSON.stringify(keys));
  const axeSource = fs.readFileSync(path.join(args.npm, 'node_modules/axe-core/axe.min.js'), 'utf8');
  await page.evaluate(axeSource);
  const audit = async (what) => {
    const violations = await page.evaluate(async () => (await globalThis.axe.run(document, { resultTypes: ['violations'] })).violations
      .filter((v) => ['serious', 'critical'].includes(v.impact)).map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
    check(violations.length === 0, `page: axe-core finds nothing serious or critical ${what}`, violations.join('\n  '));
  };
  for (const scheme of ['light', 'dark']) {
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
    for (const width of [1280, 390]) {
      await page.setViewport({ width, height: 900 });
      await audit(`at ${width} px in ${scheme}, converted`);
    }
  }
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);

  // Screenshots: at 1280 and 390 px, and in dark mode, comparing the photograph.
  await page.setViewport({ width: 1280, height: 900 });
  await page.click('#compare');
  await page.screenshot({ path: path.join(args.out, 'web-page-1280.png'), fullPage: true });
  await page.setViewport({ width: 390, height: 844 });
  await page.screenshot({ path: path.join(args.out, 'web-page-390.png'), fullPage: true });
  await page.setViewport({ width: 1280, height: 900 });
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
  const dark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  check(dark === 'rgb(22, 24, 26)', 'page: dark mode kept', dark);
  await page.screenshot({ path: path.join(args.out, 'web-page-dark.png'), fullPage: true });
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
  await page.click('#compare');
  await setFields(DEFAULT_FIELDS);
  await choose(photo);
  for (const width of [1280, 390]) {
    await page.setViewport({ width, height: 900 });
    await audit(`at ${width} px, refused`);
  }
  await page.setViewport({ width: 1400, height: 1000 });


  // Many pictures at once: the same options for all, each texture paltex -d's, one by one and
  // in a zip of stored files.
  const MANY = ['examples/sprite.tga', 'tests/data/pil_rgb.png', 'docs/images/coffee.png', 'tests/data/art_anim.gif'];
  const manyDir = fs.mkdtempSync(path.join(work, 'many-'));
  fs.mkdirSync(path.join(manyDir, 'in'));
  fs.mkdirSync(path.join(manyDir, 'out'));
  const manyFiles = MANY.map((f) => {
    const to = path.join(manyDir, 'in', path.basename(f));
    fs.copyFileSync(path.join(args.source, f), to);
    return to;
  });
  for (const [fields, cli] of [[{ colors: '' }, []], [{ colors: '12', dither: 'ordered' }, ['--colors', '12', '--dither=ordered']],
    [{ colors: '12', shared: true }, ['--shared', '--colors', '12']], [{ colors: '', shared: true }, ['--shared']]]) {
    fs.rmSync(path.join(manyDir, 'out'), { recursive: true, force: true });
    fs.mkdirSync(path.join(manyDir, 'out'));
    spawnSync(args.paltex, [...cli, '-q', '-d', 'out', ...manyFiles.map((f) => path.join('in', path.basename(f)))], { cwd: manyDir });
    await setFields({ ...DEFAULT_FIELDS, ...fields });
    await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
    await (await page.$('#file')).uploadFile(...manyFiles);
    await page.waitForFunction(() => ['converted', 'refused'].includes(document.body.dataset.state) && !document.getElementById('batch').hidden,
                               { timeout: 120000 });
    const listed = await page.evaluate(async () => {
      const rows = [...document.querySelectorAll('#batch-table tbody tr')];
      const out = [];
      for (const tr of rows) {
        const a = tr.querySelector('a');
        out.push({
          name: tr.cells[0].textContent, said: tr.cells[5].textContent, size: tr.cells[2].textContent,
          tpl: a ? a.download : null, bytes: a ? toB64(new Uint8Array(await (await fetch(a.href)).arrayBuffer())) : null,
        });
      }
      const zip = document.getElementById('download-zip');
      return { rows: out, zip: zip.getAttribute('aria-disabled') === 'false' ? toB64(new Uint8Array(await (await fetch(zip.href)).arrayBuffer())) : null };
    });
    const what = `page, ${MANY.length} pictures at once ${cli.join(' ')}`;
    check(listed.rows.map((r) => r.name).join() === manyFiles.map((f) => path.basename(f)).join(), `${what}: a row a picture, in their order`,
          listed.rows.map((r) => r.name).join());
    for (const [k, file] of manyFiles.entries()) {
      const expected = path.join(manyDir, 'out', `${path.basename(file).replace(/\.[^.]*$/, '')}.TPL`);
      const row = listed.rows[k] ?? {};
      const native = fs.existsSync(expected) ? new Uint8Array(fs.readFileSync(expected)) : null;
      check(sameBytes(row.bytes && fromBase64(row.bytes), native) && (!native || row.tpl === path.basename(expected)) && row.said.length > 0,
            `${what}: ${path.basename(file)} as paltex -d converts it`, `${row.tpl} ${row.said}`);
    }
    fs.writeFileSync(path.join(manyDir, 'all.zip'), fromBase64(listed.zip ?? ''));
    const unzipped = spawnSync('python3', ['-c', `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps({'bad': z.testzip(), 'entries': [[i.filename, i.compress_type, z.read(i).hex()] for i in z.infolist()]}))
`, path.join(manyDir, 'all.zip')], { encoding: 'latin1' });
    const zipped = unzipped.status === 0 ? JSON.parse(unzipped.stdout) : { bad: unzipped.stderr, entries: [] };
    const written = fs.readdirSync(path.join(manyDir, 'out')).sort();
    if (written.length === 0) {
      check(listed.zip === null, `${what}: no zip where paltex wrote nothing`);
      continue;
    }
    check(zipped.bad === null && zipped.entries.map((e) => e[0]).sort().join() === written.join()
          && zipped.entries.every(([name, method, hexBytes]) => method === 0 && hexBytes === fs.readFileSync(path.join(manyDir, 'out', name)).toString('hex')),
          `${what}: the zip holds paltex -d's files, stored`, JSON.stringify({ bad: zipped.bad, names: zipped.entries.map((e) => e[0]), written }));
  }
  // One palette for all with a forced palette, which --shared refuses: told as paltex tells it,
  // the page naming both fields.
  {
    fs.copyFileSync(path.join(work, 'palette.TPL'), path.join(manyDir, 'palette.TPL'));
    const run = spawnSync(args.paltex, ['--shared', '-fp', 'palette.TPL', '-d', 'out', ...manyFiles.map((f) => path.join('in', path.basename(f)))],
                          { cwd: manyDir, encoding: 'latin1' });
    await setFields({ ...DEFAULT_FIELDS, shared: true });
    await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
    await (await page.$('#palette')).uploadFile(path.join(manyDir, 'palette.TPL'));
    await page.waitForFunction(() => ['converted', 'refused'].includes(document.body.dataset.state), { timeout: 120000 });
    await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
    await (await page.$('#file')).uploadFile(...manyFiles);
    await page.waitForFunction(() => ['converted', 'refused'].includes(document.body.dataset.state) && !document.getElementById('batch').hidden,
                               { timeout: 120000 });
    const told = await page.evaluate(() => ({
      state: document.body.dataset.state, text: document.getElementById('alert').textContent,
      messages: document.getElementById('messages').textContent,
      rows: [...document.querySelectorAll('#batch-table tbody tr')].map((tr) => tr.cells[1].textContent),
    }));
    check(run.status === 2 && told.state === 'refused' && told.text.includes('Forced palette') && told.text.includes('One palette for all the pictures')
          && told.messages === (run.stdout + run.stderr).replace("Try 'paltex --help'.\n", '') && told.rows.every((cell) => cell === 'refused'),
          'page: one palette for all with a forced palette is refused as paltex --shared -fp refuses it, naming both fields',
          JSON.stringify({ status: run.status, said: run.stderr, ...told }));
    await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
    await page.click('#palette-clear');
    await page.waitForFunction(() => ['converted', 'refused'].includes(document.body.dataset.state) && !document.getElementById('batch').hidden,
                               { timeout: 120000 });
  }
  for (const width of [1280, 390]) {
    await page.setViewport({ width, height: 900 });
    await audit(`at ${width} px, with many pictures`);
    const scroll = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    check(scroll <= 0, `page at ${width} px with many pictures: no horizontal scroll`, `${scroll}`);
  }
  await page.setViewport({ width: 1400, height: 1000 });
  await setFields(DEFAULT_FIELDS);
  await choose(path.join(args.source, 'examples/sprite.tga'));
  check(await page.evaluate(() => document.getElementById('batch').hidden), 'page: one picture chosen after many shows no list of many');

  // Every frame of an animated GIF on the page: a row a frame, NAME[k], with paltex --frames's
  // texture NAME_k.TPL, and the zip of them.
  const animGif = path.join(data, 'art_anim.gif');
  for (const [fields, cli] of [[{ colors: '' }, []], [{ colors: '6', dither: 'ordered' }, ['--colors', '6', '--dither=ordered']]]) {
    const expected = nativeFrames(animGif, cli);
    await setFields({ ...DEFAULT_FIELDS, ...fields, frames: true });
    await page.evaluate(() => { document.body.dataset.state = 'waiting'; });
    await (await page.$('#file')).uploadFile(animGif);
    await page.waitForFunction(() => ['converted', 'refused'].includes(document.body.dataset.state) && !document.getElementById('batch').hidden,
                               { timeout: 120000 });
    const listed = await page.evaluate(async () => {
      const out = [];
      for (const tr of document.querySelectorAll('#batch-table tbody tr')) {
        const a = tr.querySelector('a');
        out.push({ name: tr.cells[0].textContent, tpl: a ? a.download : null,
                   bytes: a ? toB64(new Uint8Array(await (await fetch(a.href)).arrayBuffer())) : null });
      }
      return { rows: out, title: document.getElementById('batch-title').textContent,
               zip: document.getElementById('download-zip').getAttribute('aria-disabled') === 'false' };
    });
    const what = `page, every frame of art_anim.gif ${cli.join(' ')}`;
    check(expected.status === 0 && expected.textures.length === 3, `${what}: paltex --frames writes 3 textures`, expected.messages);
    check(listed.rows.length === expected.textures.length && listed.title === 'The frames, with one palette' && listed.zip,
          `${what}: a row a frame and their zip`, JSON.stringify(listed.rows.map((r) => r.name)));
    for (const [k, texture] of expected.textures.entries()) {
      const row = listed.rows[k] ?? {};
      check(row.name === `art_anim.gif[${k}]` && row.tpl === `art_anim_${k}.TPL` && sameBytes(row.bytes && fromBase64(row.bytes), texture),
            `${what}: frame ${k} as paltex --frames converts it`, `${row.name} ${row.tpl}`);
    }
  }
  await setFields({ ...DEFAULT_FIELDS, frames: false });
  await choose(path.join(args.source, 'examples/sprite.tga'));

  // Opened as a file, the page says how to serve it, and offers nothing that cannot work.
  const filePage = await page.browser().newPage();
  await filePage.goto(`file://${path.join(args.site, 'index.html')}`, { waitUntil: 'load' });
  const served = await filePage.evaluate(() => ({
    shown: !document.getElementById('served').hidden && document.getElementById('served').offsetHeight > 0,
    command: document.getElementById('serve-command').textContent,
    file: document.getElementById('file').disabled,
  }));
  await filePage.close();
  check(served.shown && served.command === `python3 -m http.server --bind 127.0.0.1 --directory "${path.resolve(args.site)}" 8000` && served.file,
        'page: opened as a file, it shows the command that serves it', JSON.stringify(served));
  const overHttp = await page.evaluate(() => document.getElementById('served').hidden);
  check(overHttp, 'page: served, it shows no such notice');

  check(errors.length === 0, 'the page ran without errors and fetched nothing from elsewhere', errors.join('\n  '));
} finally {
  await close();
  fs.rmSync(work, { recursive: true, force: true });
}

console.log(`screenshot: ${path.join(args.out, 'web-page.png')}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
