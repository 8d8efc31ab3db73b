// The npm package as a project installs it: convert(), convertShared(), readPicture(), render()
// and describe() imported by the package's name give the native programs' texture bytes,
// messages, statuses, pixels and JSON,
// and `npx paltex` and `npx tpl2png` write and print what the native programs do for the same
// command lines.
// The native programs are named by the environment: PALTEX, TPL2PNG, PICTURE_PIXELS (the pixels
// of a picture as paltex reads it), SOURCE_DIR (the source tree, for the pictures).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { convert, convertShared, describe as describeTexture, encodePng, readPicture, render } from 'paltex';

const { PALTEX, TPL2PNG, PICTURE_PIXELS, SOURCE_DIR } = process.env;
const source = (name) => path.join(SOURCE_DIR, name);
// Inside the project that installed the package, where npx finds its command.
const scratch = fs.mkdtempSync(path.join(process.cwd(), 'runs-'));
let runs = 0;
const freshDir = () => {
  const dir = path.join(scratch, `run${++runs}`);
  fs.mkdirSync(dir);
  return dir;
};

// Pictures of every kind the readers take, and files they refuse: a JPEG's signature, a TGA
// cut short.
const sprite = fs.readFileSync(source('examples/sprite.tga'));
const made = {
  'photo.jpg': Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0]),
  'cut.tga': sprite.subarray(0, 100),
};
const pictures = ['examples/sprite.tga', 'tests/data/pil_rgba.png', 'tests/data/im_interlaced.png',
                  'tests/data/art_p.png', 'tests/data/im_mapped.tga', 'tests/data/im_rgba_rle.tga',
                  'tests/data/pil_p.gif', 'tests/data/im_runs_interlaced.gif', 'photo.jpg', 'cut.tga'];
const pictureBytes = (name) => made[name] ?? fs.readFileSync(source(name));

// Each set of options as convert() takes it and as the command line spells it.
const optionSets = [
  [{}, []],
  [{ colors: 16, dither: 'ordered' }, ['--colors', '16', '--dither=ordered']],
  [{ colors: 5, dither: true, bits: 8 }, ['--colors', '5', '--dither', '--bits', '8']],
  [{ colors: 3, transparent: 'FF00FF', quiet: true }, ['--colors', '3', '--transparent', 'FF00FF', '-q']],
  [{ keepPalette: true, trimPalette: true }, ['--keep-palette', '--trim-palette']],
  [{ colors: 1 }, ['--colors', '1']],
  [{ ditherAlpha: true }, ['--dither-alpha']],
  [{ colors: 16, alphaThreshold: 64, ditherAlpha: true }, ['--colors', '16', '--alpha-threshold', '64', '--dither-alpha']],
  [{ keepPalette: true, ditherAlpha: true }, ['--keep-palette', '--dither-alpha']],
];

// The native paltex on a copy of the picture under its own name in a folder of its own.
function nativeConvert(picture, args) {
  const dir = freshDir(), name = path.basename(picture);
  fs.writeFileSync(path.join(dir, name), pictureBytes(picture));
  const run = spawnSync(PALTEX, [...args, '-o', 'out.TPL', name], { cwd: dir, encoding: 'latin1' });
  const out = path.join(dir, 'out.TPL');
  return {
    texture: fs.existsSync(out) ? new Uint8Array(fs.readFileSync(out)) : null,
    messages: run.stdout, notes: run.stderr, status: run.status,
  };
}

test('convert() gives the native paltex\'s texture, lines and status', async (t) => {
  for (const picture of pictures) {
    for (const [options, args] of optionSets) {
      await t.test(`${picture} ${args.join(' ')}`, async () => {
        const name = path.basename(picture);
        const { reason, ...got } = await convert(pictureBytes(picture), { ...options, name });
        const want = nativeConvert(picture, args);
        assert.deepEqual({ ...got, texture: got.texture && Buffer.from(got.texture) },
                         { ...want, texture: want.texture && Buffer.from(want.texture) });
        assert.equal(reason === 'none', got.status === 0, reason);
      });
    }
  }
});

// Several pictures with one palette: each texture paltex --shared -d writes, each status.
test('convertShared() gives the textures of paltex --shared', async (t) => {
  const names = ['examples/sprite.tga', 'tests/data/pil_rgba.png', 'tests/data/pil_p.gif', 'cut.tga'];
  for (const [options, args] of [[{}, []], [{ colors: 7, dither: 'ordered' }, ['--colors', '7', '--dither=ordered']]]) {
    await t.test(args.join(' '), async () => {
      const dir = freshDir();
      for (const name of names) fs.writeFileSync(path.join(dir, path.basename(name)), pictureBytes(name));
      fs.mkdirSync(path.join(dir, 'out'));
      const run = spawnSync(PALTEX, ['--shared', ...args, '-d', 'out', ...names.map((n) => path.basename(n))], { cwd: dir });
      const got = await convertShared(names.map((n) => ({ bytes: pictureBytes(n), name: path.basename(n) })), options);
      assert.equal(got.length, names.length);
      for (const [k, name] of names.entries()) {
        const tpl = path.join(dir, 'out', path.basename(name).replace(/\.[^.]*$/, '.TPL'));
        const want = fs.existsSync(tpl) ? Buffer.from(fs.readFileSync(tpl)) : null;
        assert.deepEqual(got[k].texture && Buffer.from(got[k].texture), want, name);
        assert.equal(got[k].status, want ? 0 : run.status, name);
      }
    });
  }
});

// readPicture() gives the pixels paltex reads, or its words for a file it refuses; encodePng()'s
// PNG is read back as the same pixels.
test('readPicture() gives paltex\'s pixels, and encodePng() a PNG of them', async (t) => {
  for (const picture of pictures) {
    await t.test(picture, async () => {
      const dir = freshDir(), name = path.basename(picture);
      fs.writeFileSync(path.join(dir, name), pictureBytes(picture));
      const native = spawnSync(PICTURE_PIXELS, [name], { cwd: dir });
      const read = readPicture(pictureBytes(picture), name);
      if (native.status !== 0) {
        await assert.rejects(read, { message: native.stdout.toString('latin1') });
        return;
      }
      const header = native.stdout.indexOf(0x0a);
      const [width, height] = native.stdout.subarray(0, header).toString().split(' ').map(Number);
      const pixels = await read;
      assert.deepEqual([pixels.width, pixels.height], [width, height]);
      assert.ok(Buffer.from(pixels.rgba).equals(native.stdout.subarray(header + 1)), 'paltex\'s pixels');
      fs.writeFileSync(path.join(dir, 'again.png'), await encodePng(pixels));
      const again = spawnSync(PICTURE_PIXELS, ['again.png'], { cwd: dir }).stdout;
      assert.ok(again.subarray(again.indexOf(0x0a) + 1).equals(native.stdout.subarray(header + 1)), 'the PNG of them reads as them');
    });
  }
});

// Each refusal with its reason, named as the core names it, beside paltex's words; a picture
// converted with 'none'.
test('convert() gives each refusal its reason', async (t) => {
  const tga = (width, height, pixels) => {
    const file = Buffer.alloc(18 + 4 * pixels.length);
    file[2] = 2;
    file.writeUInt16LE(width, 12);
    file.writeUInt16LE(height, 14);
    file[16] = 32;
    pixels.forEach((p, k) => file.writeUInt32LE(p >>> 0, 18 + 4 * k));
    return new Uint8Array(file);
  };
  const two = tga(2, 1, [0xFFFF0000, 0xFF0000FF]);
  const many = tga(30, 10, Array.from({ length: 300 }, (_, i) => 0xFF000007 | (i % 30) << 19 | Math.floor(i / 30) << 11));
  const png = pictureBytes('tests/data/art_p.png'), gif = pictureBytes('tests/data/pil_p.gif');
  const gimp = new TextEncoder().encode('GIMP Palette\n0 0 0\n255 255 255\n');
  const cases = [
    ['converted', two, {}, 'none'],
    ['300 colours', many, {}, 'too_many_colors'],
    ['true colour, palette kept', two, { keepPalette: true }, 'no_palette_of_its_own'],
    ['outside the palette, exact', two, { palette: gimp, exact: true }, 'not_in_palette'],
    ['a JPEG', made['photo.jpg'], {}, 'unknown_kind'],
    ['a TGA cut short', made['cut.tga'], {}, 'truncated'],
    ['an indexed PNG cut short, its palette kept', png.subarray(0, png.length >> 1), { keepPalette: true }, 'truncated'],
    ['a GIF cut short', gif.subarray(0, gif.length >> 1), {}, 'truncated'],
    ['colors 1', two, { colors: 1 }, 'bad_options'],
    ['a sort no one knows', two, { sort: 'brightness' }, 'bad_options'],
    ['no pixels', tga(3, 0, []), {}, 'no_pixels'],
  ];
  for (const [what, bytes, options, reason] of cases) {
    await t.test(what, async () => {
      const got = await convert(bytes, options);
      assert.equal(got.reason, reason, got.messages + got.notes);
      assert.equal(got.status === 0, reason === 'none');
    });
  }
  await t.test('a texture that cannot be shown', async () => {
    const { texture } = await convert(two);
    await assert.rejects(render(texture.subarray(0, 10)), (error) => error.reason === 'truncated');
    await assert.rejects(describeTexture(texture.subarray(0, 10)), (error) => error.reason === 'truncated');
    const other = texture.slice();
    other[0] = 7;
    await assert.rejects(render(other), (error) => error.reason === 'damaged');
  });
});

// Textures of several index widths and palettes: render() gives the pixels of tpl2png's PNG,
// describe() its --info --json line; a damaged texture is refused for tpl2png's reason (in the C
// library's words, "Error : " where tpl2png says "tpl2png: ").
test('render() and describe() give tpl2png\'s pixels and description', async (t) => {
  const cases = [['examples/sprite.tga', []], ['tests/data/pil_rgba.png', ['--colors', '200']],
                 ['tests/data/art_p.png', ['--bits', '2', '--colors', '4']], ['tests/data/im_mapped.tga', ['--keep-palette']]];
  for (const [picture, args] of cases) {
    await t.test(`${picture} ${args.join(' ')}`, async () => {
      const { texture } = nativeConvert(picture, args);
      assert.ok(texture, 'the native paltex converts the picture');
      const dir = freshDir();
      fs.writeFileSync(path.join(dir, 'out.TPL'), texture);
      const png = spawnSync(TPL2PNG, ['-o', 'out.png', 'out.TPL'], { cwd: dir });
      assert.equal(png.status, 0, String(png.stderr));
      const pixels = spawnSync(PICTURE_PIXELS, [path.join(dir, 'out.png')]).stdout;
      const header = pixels.indexOf(0x0a);
      const [width, height] = pixels.subarray(0, header).toString().split(' ').map(Number);
      const image = await render(texture, 'out.TPL');
      assert.deepEqual([image.width, image.height], [width, height]);
      assert.ok(Buffer.from(image.rgba).equals(pixels.subarray(header + 1)), 'the pixels of tpl2png\'s PNG');
      const info = spawnSync(TPL2PNG, ['--info', '--json', 'out.TPL'], { cwd: dir, encoding: 'latin1' });
      assert.equal(await describeTexture(texture, 'out.TPL'), info.stdout);
    });
  }
  await t.test('a texture cut short', async () => {
    const { texture } = nativeConvert('examples/sprite.tga', []);
    const dir = freshDir();
    fs.writeFileSync(path.join(dir, 'cut.TPL'), texture.subarray(0, 40));
    const native = spawnSync(TPL2PNG, ['--info', '--json', 'cut.TPL'], { cwd: dir, encoding: 'latin1' });
    assert.notEqual(native.status, 0);
    const reason = native.stderr.replace(/^tpl2png: /, 'Error : ');
    await assert.rejects(render(texture.subarray(0, 40), 'cut.TPL'), (error) => error.message === reason);
    await assert.rejects(describeTexture(texture.subarray(0, 40), 'cut.TPL'), (error) => error.message === reason);
  });
});

// The command on the same files as the native paltex, each in a folder of its own holding the
// same pictures: the same standard output and error, status, and files afterwards.
function filesOf(dir) {
  const files = {};
  for (const entry of fs.readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (entry.isFile()) files[path.relative(dir, path.join(entry.parentPath ?? entry.path, entry.name))] = fs.readFileSync(path.join(entry.parentPath ?? entry.path, entry.name)).toString('hex');
  }
  return files;
}
function runIn(program, args) {
  const dir = freshDir();
  for (const picture of ['examples/sprite.tga', 'tests/data/pil_rgba.png', 'tests/data/im_mapped.tga',
                         'tests/data/art_anim.gif', 'tests/data/im_runs_interlaced.gif']) {
    fs.copyFileSync(source(picture), path.join(dir, path.basename(picture)));
  }
  fs.writeFileSync(path.join(dir, 'photo.jpg'), made['photo.jpg']);
  fs.mkdirSync(path.join(dir, 'out'));
  fs.mkdirSync(path.join(dir, 'textures'));
  // Textures for tpl2png, written by the native paltex: 4 bits and 8 bits an index.
  spawnSync(PALTEX, ['-q', '-d', 'textures', 'sprite.tga'], { cwd: dir });
  spawnSync(PALTEX, ['-q', '--colors', '200', '-o', 'textures/rgba.TPL', 'pil_rgba.png'], { cwd: dir });
  fs.writeFileSync(path.join(dir, 'textures', 'cut.TPL'), fs.readFileSync(path.join(dir, 'textures', 'sprite.TPL')).subarray(0, 30));
  const run = spawnSync(program[0], [...program.slice(1), ...args], { cwd: dir, encoding: 'latin1' });
  return { stdout: run.stdout, stderr: run.stderr, status: run.status, files: filesOf(dir) };
}

test('npx paltex and npx tpl2png run the command lines: their options, names, messages and statuses', async (t) => {
  const natives = { paltex: PALTEX, tpl2png: TPL2PNG };
  const commandLines = [
    ['paltex', 'sprite.tga'],
    ['paltex', '--colors', '16', '--dither=ordered', '-o', 'small.TPL', 'sprite.tga'],
    ['paltex', '-d', 'out', '--colors', '8', 'sprite.tga', 'pil_rgba.png', 'im_mapped.tga'],
    ['paltex', '--json', '--keep-palette', 'im_mapped.tga'],
    ['paltex', '-d', 'out', 'art_anim.gif', 'im_runs_interlaced.gif'],
    ['paltex', '--keep-palette', '--zero-transparent', 'art_anim.gif'],
    ['paltex', 'sprite.tga', '-fp', 'im_mapped.tga', '--exact'],
    ['paltex', '--shared', '--colors', '6', '-d', 'out', 'sprite.tga', 'pil_rgba.png'],
    ['paltex', 'photo.jpg', 'sprite.tga'],
    ['paltex', 'missing.png'],
    ['paltex', '--colors', '1', 'sprite.tga'],
    ['paltex', '--no-such-option'],
    ['paltex', '-o', 'a.TPL', 'sprite.tga', 'pil_rgba.png'],
    ['paltex', '--help'],
    ['paltex', '--version'],
    ['tpl2png', 'textures/sprite.TPL', 'textures/rgba.TPL'],
    ['tpl2png', '--scale', '3', '-o', 'big.png', 'textures/sprite.TPL'],
    ['tpl2png', '--info', 'textures/rgba.TPL'],
    ['tpl2png', '--info', '--json', 'textures/sprite.TPL', 'textures/cut.TPL'],
    ['tpl2png', '-d', 'out', 'textures/cut.TPL', 'textures/sprite.TPL'],
    ['tpl2png', 'missing.TPL'],
    ['tpl2png', '--help'],
    ['tpl2png', '--version'],
  ];
  for (const [program, ...args] of commandLines) {
    await t.test(`${program} ${args.join(' ')}`, () => {
      const wasm = runIn(['npx', '--offline', '--no', '--', program], args);
      assert.deepEqual(wasm, runIn([natives[program]], args));
    });
  }
});

// Every picture of the tests and the fuzz seeds, with paltex's defaults and reduced and
// dithered: the installed command writes and prints what the native paltex does.
test('the command converts every test picture and seed as the native paltex does', async (t) => {
  const command = path.join(process.cwd(), 'node_modules', 'paltex', 'bin', 'paltex.cjs');
  const folders = ['tests/data', 'examples', 'fuzz/corpus/picture', 'fuzz/corpus/forced'];
  const files = folders.flatMap((folder) => fs.readdirSync(source(folder)).map((name) => path.join(folder, name)))
    .filter((name) => /\.(png|tga|gif)$/i.test(name) || name.startsWith('fuzz/'));
  assert.ok(files.length > 100, `${files.length} pictures`);
  const convertIn = (program, file, args) => {
    const dir = freshDir();
    fs.copyFileSync(source(file), path.join(dir, 'in'));
    const run = spawnSync(program[0], [...program.slice(1), ...args, '-o', 'out.TPL', 'in'], { cwd: dir, encoding: 'latin1' });
    return { stdout: run.stdout, stderr: run.stderr, status: run.status, files: filesOf(dir) };
  };
  for (const args of [[], ['--colors', '16', '--dither']]) {
    await t.test(args.join(' ') || 'the defaults', () => {
      for (const file of files) {
        assert.deepEqual(convertIn([process.execPath, command], file, args), convertIn([PALTEX], file, args), file);
      }
    });
  }
});
