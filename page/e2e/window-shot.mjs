// scripts/run without a display: opens the real tarnwick window (already on an X server, e.g.
// under xvfb-run) through WebKitWebDriver, waits until the page has rendered, saves a screenshot
// of the screen with ImageMagick's import and closes the window again.
//
//   node window-shot.mjs TARNWICK_BINARY OUT.png
import { execFileSync, spawn } from 'node:child_process';
import net from 'node:net';

const [binary, out] = process.argv.slice(2);
if (!binary || !out) {
  console.error('usage: node window-shot.mjs TARNWICK_BINARY OUT.png');
  process.exit(2);
}

const freePort = () =>
  new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const port = await freePort();
const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
  env: { ...process.env, TARNWICK_AUTOMATION: '1' },
  stdio: ['ignore', 'ignore', 'inherit'],
});
const base = `http://127.0.0.1:${port}`;
async function call(method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return (await res.json()).value;
}

let session = '';
let code = 1;
try {
  for (let i = 0; ; i++) {
    try {
      if ((await fetch(base + '/status')).ok) break;
    } catch {
      if (i > 100) throw new Error('WebKitWebDriver did not start');
    }
    await sleep(100);
  }
  const created = await call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary } } },
  });
  if (!created?.sessionId) throw new Error('no window: ' + JSON.stringify(created));
  session = `/session/${created.sessionId}`;
  const rendered = "return document.readyState === 'complete' && !!document.querySelector('main h1');";
  for (let i = 0; !(await call('POST', session + '/execute/sync', { script: rendered, args: [] })); i++) {
    if (i > 200) throw new Error('the page did not render');
    await sleep(100);
  }
  // Two animation frames, so the screen shows the finished layout.
  await call('POST', session + '/execute/async', {
    script: 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
    args: [],
  });
  execFileSync('import', ['-window', 'root', out]);
  code = 0;
} catch (error) {
  console.error('window-shot: ' + error.message);
} finally {
  if (session) await call('DELETE', session).catch(() => {});
  driver.kill('SIGTERM');
}
process.exit(code);
