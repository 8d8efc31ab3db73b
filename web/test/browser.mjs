// The page served on 127.0.0.1 and opened in the system's Chromium, headless, through
// puppeteer-core (which downloads no browser); for the page's test and its benchmark.
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// --name value pairs of the command line.
export function commandLine() {
  const args = {};
  for (let k = 2; k < process.argv.length; k += 2) args[process.argv[k].replace(/^--/, '')] = process.argv[k + 1];
  return args;
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

function serve(dir) {
  const server = createServer((request, response) => {
    const file = path.join(dir, path.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    if (!file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The page loaded, its module ready, with toB64 and fromB64 in it for bytes to cross as
// base64 and readRow for a canvas's pixels; close() ends the browser and the server. Chromium runs with a fresh profile and
// nothing that reaches out to the network, which it would wait for on a closed one.
export async function openPage({ site, npm, chromium }) {
  const puppeteer = createRequire(path.join(npm, 'package.json'))('puppeteer-core');
  const server = await serve(site);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'paltex-chromium-'));
  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: false, args: flags, timeout: 60000 });
  const close = async () => {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    page.on('requestfailed', (request) => errors.push(`request failed: ${request.url()}`));
    page.on('request', (request) => {
      if (!/^(http:\/\/127\.0\.0\.1:|blob:)/.test(request.url())) errors.push(`outside request: ${request.url()}`);
    });
    await page.setViewport({ width: 1400, height: 1000 });
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html`, { waitUntil: 'load' });
    await page.waitForFunction(() => document.body.dataset.state === 'ready' && globalThis.paltex);
    await page.evaluate(() => {
      globalThis.toB64 = (u8) => {
        let s = '';
        for (let k = 0; k < u8.length; k += 0x8000) s += String.fromCharCode(...u8.subarray(k, k + 0x8000));
        return btoa(s);
      };
      globalThis.fromB64 = (t) => Uint8Array.from(atob(t), (c) => c.charCodeAt(0));
      // Row y of a canvas as the page's 2D drawing reads it: the compare view's own, or one that
      // shows a bitmap (the original, the texture) drawn on a canvas of one row.
      globalThis.readRow = (canvas, y) => {
        if (canvas.id === 'both') return [...canvas.getContext('2d').getImageData(0, y, canvas.width, 1).data];
        const row = document.createElement('canvas');
        row.width = canvas.width;
        row.height = 1;
        const context = row.getContext('2d');
        context.drawImage(canvas, 0, y, canvas.width, 1, 0, 0, canvas.width, 1);
        return [...context.getImageData(0, 0, canvas.width, 1).data];
      };
    });
    return { page, errors, close };
  } catch (error) {
    await close();
    throw error;
  }
}
