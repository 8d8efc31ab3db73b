// The package in a browser bundler's hands: a program that imports it by name, bundled by
// esbuild for the browser (which takes the package's browser files, never Node's), with the
// core's WebAssembly beside the bundle, run in headless Chromium: convert(), render() and
// describe() there give the native programs' texture, messages, status, pixels and JSON.
// The environment names the tools: NPM_TOOLS (esbuild's project), WEB_NPM (puppeteer-core's),
// CHROMIUM, and PALTEX, TPL2PNG, PICTURE_PIXELS and SOURCE_DIR as for package.test.mjs.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { test } from 'node:test';

const { NPM_TOOLS, WEB_NPM, CHROMIUM, PALTEX, TPL2PNG, PICTURE_PIXELS, SOURCE_DIR } = process.env;

// The bundle, in a folder of its own to be served: the page that loads it and the WebAssembly.
const site = fs.mkdtempSync(path.join(process.cwd(), 'bundle-'));
fs.writeFileSync(path.join(site, 'app.js'),
                 "import { convert, render, describe } from 'paltex';\nglobalThis.app = { convert, render, describe };\n");
fs.writeFileSync(path.join(site, 'index.html'),
                 '<!doctype html><meta charset="utf-8"><title>bundle</title>\n' +
                 '<script type="module">import "./bundle/app.js"; document.body.dataset.state = "ready";</script><body></body>\n');
const esbuild = createRequire(path.join(NPM_TOOLS, 'package.json'))('esbuild');
esbuild.buildSync({ entryPoints: [path.join(site, 'app.js')], bundle: true, platform: 'browser', format: 'esm',
                    outdir: path.join(site, 'bundle'), logLevel: 'error' });
const installed = path.dirname(createRequire(path.join(process.cwd(), 'package.json')).resolve('paltex/package.json'));
fs.copyFileSync(path.join(installed, 'browser', 'paltex_core.wasm'), path.join(site, 'bundle', 'paltex_core.wasm'));

const { openPage } = await import(pathToFileURL(path.join(SOURCE_DIR, 'web', 'test', 'browser.mjs')));

function native(program, args, cwd) {
  const run = spawnSync(program, args, { cwd, encoding: 'latin1' });
  return { stdout: run.stdout, stderr: run.stderr, status: run.status };
}

test('a bundle of the package converts, renders and describes in Chromium as the native programs do', async (t) => {
  const bundle = fs.readFileSync(path.join(site, 'bundle', 'app.js'), 'utf8');
  assert.ok(!/from ?["'](node:)?(fs|module|path|url)["']/.test(bundle), 'the bundle imports nothing of Node\'s');
  const { page, errors, close } = await openPage({ site, npm: WEB_NPM, chromium: CHROMIUM });
  try {
    const cases = [['examples/sprite.tga', { colors: 16, dither: 'ordered' }, ['--colors', '16', '--dither=ordered']],
                   ['tests/data/pil_rgba.png', {}, []], ['tests/data/pil_p.gif', { keepPalette: true }, ['--keep-palette']],
                   ['tests/data/im_mapped.tga', { colors: 1 }, ['--colors', '1']]];
    for (const [picture, options, args] of cases) {
      await t.test(`${picture} ${args.join(' ')}`, async () => {
        const dir = fs.mkdtempSync(path.join(site, 'native-'));
        const name = path.basename(picture);
        fs.copyFileSync(path.join(SOURCE_DIR, picture), path.join(dir, name));
        const want = native(PALTEX, [...args, '-o', 'out.TPL', name], dir);
        const texture = fs.existsSync(path.join(dir, 'out.TPL')) ? fs.readFileSync(path.join(dir, 'out.TPL')) : null;
        const got = await page.evaluate(async (bytes, options) => {
          const r = await globalThis.app.convert(fromB64(bytes), options);
          const out = { ...r, texture: r.texture && toB64(r.texture) };
          if (r.texture) {
            const image = await globalThis.app.render(r.texture, 'out.TPL');
            Object.assign(out, { width: image.width, height: image.height, rgba: toB64(image.rgba),
                                 json: await globalThis.app.describe(r.texture, 'out.TPL') });
          }
          return out;
        }, fs.readFileSync(path.join(SOURCE_DIR, picture)).toString('base64'), { ...options, name });
        assert.deepEqual({ texture: got.texture, messages: got.messages, notes: got.notes, status: got.status },
                         { texture: texture && texture.toString('base64'), messages: want.stdout, notes: want.stderr, status: want.status });
        if (!texture) return;
        assert.equal(native(TPL2PNG, ['-o', 'out.png', 'out.TPL'], dir).status, 0);
        const pixels = spawnSync(PICTURE_PIXELS, [path.join(dir, 'out.png')]).stdout;
        const header = pixels.indexOf(0x0a);
        assert.equal(`${got.width} ${got.height}`, pixels.subarray(0, header).toString());
        assert.equal(got.rgba, pixels.subarray(header + 1).toString('base64'));
        assert.equal(got.json, native(TPL2PNG, ['--info', '--json', 'out.TPL'], dir).stdout);
      });
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
