// How long the page takes to convert a 1024 x 1024 picture, beside the native paltex: the
// medians of convert() in headless Chromium (the page loaded, each run a new file) and
// of whole runs of the paltex program (on every processor, and held to one as the page's core is), for a PNG and for the TGA of the same pixels (the page
// hands both to its core as they are), and the size of the WebAssembly module. The textures of
// both are compared. Prints figures and the aims beside them (the page at most 1.5 times
// paltex's time on the TGA reduced to 256 colours, at most 2 times on the PNG); decides nothing.
//
//   node page_bench.mjs --site DIR --npm DIR --chromium PATH --paltex PATH [--runs N]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import zlib from 'node:zlib';

import { commandLine, openPage } from './browser.mjs';

const args = commandLine();
const runs = Number(args.runs ?? 9);
const SIDE = 1024;

// A fixed sequence, so that every run measures the same pictures.
let seed = 12345;
const random = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32;

function picture(colorOf) {
  const rgba = new Uint8Array(4 * SIDE * SIDE);
  for (let y = 0; y < SIDE; ++y) {
    for (let x = 0; x < SIDE; ++x) rgba.set([...colorOf(x, y), 255], 4 * (y * SIDE + x));
  }
  return rgba;
}

// An RGBA PNG of 8 bits a channel, every row of filter 0, deflated by Node's zlib.
function pngOf(rgba) {
  const chunk = (type, data) => {
    const typed = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const framed = Buffer.alloc(12 + data.length);
    framed.writeUInt32BE(data.length, 0);
    typed.copy(framed, 4);
    framed.writeUInt32BE(zlib.crc32(typed), 8 + data.length);
    return framed;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(SIDE, 0);
  header.writeUInt32BE(SIDE, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc(SIDE * (1 + 4 * SIDE));
  for (let y = 0; y < SIDE; ++y) rows.set(rgba.subarray(4 * SIDE * y, 4 * SIDE * (y + 1)), y * (1 + 4 * SIDE) + 1);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
                        chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

function writeBoth(dir, name, rgba) {
  fs.writeFileSync(path.join(dir, `${name}.png`), pngOf(rgba));
  const tga = Buffer.alloc(18 + rgba.length);
  tga[2] = 2;
  tga.writeUInt16LE(SIDE, 12);
  tga.writeUInt16LE(SIDE, 14);
  tga[16] = 32;
  tga[17] = 0x28;
  for (let k = 0; k < rgba.length; k += 4) tga.set([rgba[k + 2], rgba[k + 1], rgba[k], rgba[k + 3]], 18 + k);
  fs.writeFileSync(path.join(dir, `${name}.tga`), tga);
}

const median = (times) => times.sort((a, b) => a - b)[times.length >> 1];

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'paltex-web-bench-'));
const palette = Array.from({ length: 256 }, () => [0, 0, 0].map(() => Math.floor(random() * 32) << 3));
writeBoth(work, 'random256', picture(() => palette[Math.floor(random() * 256)]));
writeBoth(work, 'smooth', picture((x, y) => [(x / 4 + 40 * Math.sin(y / 50)) & 255, (y / 4) & 255, ((x + y) / 8 + random() * 24) & 255]));

const CASES = [
  { name: 'random256', cli: [], js: {}, what: '256 colours, palette built' },
  { name: 'smooth', cli: ['--colors', '256'], js: { colors: 256 }, what: 'reduced to 256', aims: { tga: 1.5, png: 2 } },
  { name: 'smooth', cli: ['--colors', '64', '--dither'], js: { colors: 64, dither: true }, what: 'reduced to 64, diffusion' },
];

// taskset, where the system has it, for paltex on one processor.
const taskset = ['/usr/bin/taskset', '/bin/taskset'].find((f) => fs.existsSync(f));

const { page, close } = await openPage(args);
try {
  console.log(`1024 x 1024, medians of ${runs} runs (the page: convert() in Chromium; paltex: whole runs of the program)`);
  console.log('picture                                   kind   page ms  paltex ms  ratio  aim   1 processor ms  ratio  same texture');
  for (const c of CASES) {
    for (const kind of ['png', 'tga']) {
      const file = path.join(work, `${c.name}.${kind}`);
      // paltex as it runs, on every processor, and held to one (taskset), as the page's core runs.
      const timed = (command) => {
        const times = [];
        for (let k = 0; k <= runs; ++k) {
          const start = performance.now();
          spawnSync(command[0], [...command.slice(1), '-q', ...c.cli, '-o', path.join(work, 'native.TPL'), file]);
          if (k > 0) times.push(performance.now() - start);
        }
        return times;
      };
      const oneProcessor = taskset ? median(timed([taskset, '-c', '0', args.paltex])) : NaN;
      const native = timed([args.paltex]);
      const inPage = await page.evaluate(async (b64, o, n) => {
        const bytes = fromB64(b64);
        const times = [];
        let texture = null;
        for (let k = 0; k <= n; ++k) {
          const start = performance.now();
          texture = (await globalThis.paltex.convert(bytes.slice(), o)).texture;
          if (k > 0) times.push(performance.now() - start);
        }
        return { times, texture: toB64(texture) };
      }, fs.readFileSync(file).toString('base64'), c.js, runs);
      const same = Buffer.from(inPage.texture, 'base64').equals(fs.readFileSync(path.join(work, 'native.TPL')));
      const p = median(inPage.times), n = median(native);
      console.log(`${`${c.name} (${c.what})`.padEnd(42)}${kind.padEnd(7)}${p.toFixed(0).padStart(7)}${n.toFixed(0).padStart(11)}${(p / n).toFixed(2).padStart(7)}  ${(c.aims?.[kind] ? `${c.aims[kind]}x` : '').padEnd(6)}${oneProcessor.toFixed(0).padStart(14)}${(p / oneProcessor).toFixed(2).padStart(7)}  ${same ? 'yes' : 'NO'}`);
    }
  }
} finally {
  await close();
  fs.rmSync(work, { recursive: true, force: true });
}

const wasm = fs.readFileSync(path.join(args.site, 'paltex_core.wasm'));
console.log(`paltex_core.wasm: ${wasm.length} bytes, ${zlib.gzipSync(wasm, { level: 9 }).length} gzipped`);
