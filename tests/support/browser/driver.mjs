// A headless Chromium WebRTC peer for the C++ tests, spoken to in JSON lines.
//
// usage: node driver.mjs <node_modules dir>
//
// Requests arrive on stdin, one JSON object a line: {"id": n, "cmd": name, ...}.
// Each gets one reply line {"reply": n, ...result} or {"reply": n, "error": text}.
// Everything the page notices on its own is an event line {"event": kind, ...}.
// The first line written is {"event": "ready"} once the page is up.
//
// Chromium must not reach any outside host: the caller runs this (and
// everything that talks to the browser) inside a network namespace that has
// only loopback. The driver never downloads a browser: it uses /usr/bin/chromium.
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import { mkdtempSync, rmSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const modules = process.argv[2];
const require = createRequire(join(modules, 'driver-resolve.js'));
const { chromium } = require('playwright-core');

const here = dirname(fileURLToPath(import.meta.url));
const pageText = readFileSync(join(here, 'peer_page.html'));

function write(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

// The page is served over HTTP on loopback: Chromium grants the media
// permission (without which it gathers no loopback candidates) to such an
// origin, not to about:blank.
const server = createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  res.end(pageText);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const profile = mkdtempSync(join(tmpdir(), 'telvo-chromium-'));
let context;
let finished = false;
async function finish(code) {
  if (finished) return;
  finished = true;
  try { if (context) await context.close(); } catch { /* the browser may be gone already */ }
  server.close();
  rmSync(profile, { recursive: true, force: true });
  process.exit(code);
}

try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    permissions: ['camera', 'microphone'],
    args: [
      '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--allow-loopback-in-peer-connection',
      // getUserMedia gets a synthetic camera (an animated test pattern)
      // and microphone (a beep) without asking.
      '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
    ],
  });
  await context.grantPermissions(['camera', 'microphone'], { origin });
  const page = context.pages()[0] ?? await context.newPage();
  await page.exposeBinding('telvoEmit', (_source, event) => write(event));
  page.on('pageerror', (error) => write({ event: 'page-error', text: String(error) }));
  page.on('crash', () => { write({ event: 'page-error', text: 'page crashed' }); finish(1); });
  await page.goto(origin + '/');

  const lines = createInterface({ input: process.stdin });
  lines.on('line', async (line) => {
    if (!line.trim()) return;
    let request;
    try {
      request = JSON.parse(line);
    } catch (error) {
      write({ event: 'driver-error', text: `not JSON: ${error}` });
      return;
    }
    if (request.cmd === 'quit') {
      write({ reply: request.id });
      await finish(0);
      return;
    }
    try {
      const result = await page.evaluate((r) => window.telvoPeer.handle(r), request);
      write({ ...(result ?? {}), reply: request.id });
    } catch (error) {
      write({ reply: request.id, error: String(error?.message ?? error) });
    }
  });
  lines.on('close', () => finish(0));
  write({ event: 'ready', origin });
} catch (error) {
  write({ event: 'driver-error', text: String(error?.message ?? error) });
  await finish(1);
}
