// The page as the WebView2 window runs it, in Chromium (the engine WebView2 is built on): loaded
// at the window's https origin with the policy the shell sends, the bridge script the shell
// injects (bridge.js + transport_webview2.js), and a window.chrome.webview stand-in that carries
// the calls to the real core (tarnwick-cli, JSON lines) against relay-sim, as the shell's
// WebMessageReceived and PostWebMessageAsJson do. Runs the sign-in and apply flows.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildDir, launchBrowser, makeHome, removeHome, startRelaySim } from './support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ORIGIN = 'https://app.tarnwick.example';
const POLICY = "default-src 'self'";
const pageDist = path.join(buildDir, 'page-dist');
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml; charset=utf-8',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
};

// What the shell adds at document creation: the bridge, its WebView2 transport and the root.
function bridgeScript(serviceRoot) {
  const source = (name) => fs.readFileSync(path.join(here, '..', '..', 'src', 'bridge', name), 'utf8');
  return (
    `(function () {\n${source('bridge.js')}\n${source('transport_webview2.js')}\n` +
    `installTarnwickBridge(${JSON.stringify({ serviceRoot })}, tarnwickTransport());\n})();\n`
  );
}

// window.chrome.webview as the engine gives it: postMessage takes the call as text; answers come
// to 'message' listeners with the posted JSON already parsed in event.data.
function webviewStandIn() {
  const listeners = [];
  window.__tarnwickAnswer = (answer) => {
    for (const listener of listeners) listener({ data: answer, source: window.chrome.webview });
  };
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: (message) => window.__tarnwickPost(message),
    addEventListener: (type, listener) => {
      if (type === 'message') listeners.push(listener);
    },
    removeEventListener: () => {},
  };
}

// tarnwick-cli reading calls as JSON lines; each answer line goes to `onAnswer`.
function startCore(env, onAnswer) {
  const file = path.join(buildDir, 'tarnwick-cli');
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: build the dev preset first`);
  const child = spawn(file, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  createInterface({ input: child.stdout }).on('line', onAnswer);
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  return {
    send: (line) => child.stdin.write(line + '\n'),
    // EOF: the core finishes the calls in flight and ends.
    stop: () => {
      child.stdin.end();
      return exited;
    },
  };
}

describe('the page in the WebView2 window', { concurrency: false }, () => {
  let sim, home, core, browser, page;
  const errors = [];
  const calls = [];

  const footer = () => page.locator('footer');
  const footerSays = (text) => footer().getByText(text, { exact: true }).waitFor();
  const modelReady = () =>
    page.waitForFunction(() => {
      const s = document.querySelector('#model-select');
      // the model field stays in the page, hidden, while no group is selected
      return s && !s.closest('[hidden]') && !s.disabled && s.value !== '';
    });
  const tab = (name) => page.getByRole('tab', { name, exact: true });

  before(async () => {
    sim = await startRelaySim();
    home = makeHome();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 480, height: 820 }, locale: 'zh-CN' });
    page = await context.newPage();
    page.setDefaultTimeout(15000);
    page.on('pageerror', (error) => errors.push('page error: ' + error.message));
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push('console: ' + m.text());
    });

    core = startCore({ ...home.env, TARNWICK_SERVICE_ROOT: sim.root }, (line) => {
      let answer;
      try {
        answer = JSON.parse(line);
      } catch {
        errors.push('core line is not JSON: ' + line);
        return;
      }
      page.evaluate((a) => window.__tarnwickAnswer(a), answer).catch(() => {});
    });
    // Only the page's own origin reaches the core, and only text, as the shell takes it.
    await page.exposeBinding('__tarnwickPost', ({ frame }, message) => {
      if (new URL(frame.url()).origin !== ORIGIN || typeof message !== 'string') return;
      calls.push(JSON.parse(message).cmd);
      core.send(message);
    });
    await page.addInitScript(webviewStandIn);
    await page.addInitScript(bridgeScript(sim.root));
    // The page's files on the window's origin; nothing else is reachable.
    await context.route('**/*', async (route) => {
      const url = new URL(route.request().url());
      if (url.origin !== ORIGIN) return route.abort();
      const file = path.join(pageDist, url.pathname === '/' ? 'index.html' : url.pathname);
      if (!file.startsWith(pageDist + path.sep) || !fs.existsSync(file)) {
        return route.fulfill({ status: 404, body: 'not found', headers: { 'Content-Security-Policy': POLICY } });
      }
      await route.fulfill({
        status: 200,
        body: fs.readFileSync(file),
        headers: {
          'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
          'Content-Security-Policy': POLICY,
        },
      });
    });
  });

  after(async () => {
    await browser?.close();
    const coreExit = await core?.stop();
    await sim?.stop();
    if (home) removeHome(home);
    if (core) assert.equal(coreExit, 0, 'tarnwick-cli exit code');
  });

  test('starts signed out and signs in through chrome.webview', async () => {
    await page.goto(ORIGIN + '/index.html');
    await page.getByRole('heading', { name: '连接你的 Codex' }).waitFor();
    await footerSays(sim.root);
    assert.ok(calls.includes('restore_session') && calls.includes('get_saved_credentials'), calls.join());

    await page.getByLabel('邮箱', { exact: true }).fill(sim.email);
    await page.getByLabel('密码', { exact: true }).fill('not-the-password');
    await page.getByRole('button', { name: '登录' }).click();
    await footer().getByRole('alert').waitFor();
    assert.equal(await page.getByLabel('密码', { exact: true }).inputValue(), '');

    await page.getByLabel('密码', { exact: true }).fill(sim.password);
    await page.getByRole('button', { name: '登录' }).click();
    await page.getByRole('heading', { name: sim.email }).waitFor();
    await footerSays('已连接到账户。');
    await page.getByText('US$128.75').waitFor();
  });

  test('applies to ChatGPT and to Claude Code: the core writes the files', async () => {
    await page.selectOption('#group-select', { label: 'Codex 通用' });
    await modelReady();
    const model = await page.locator('#model-select').inputValue();
    await page.getByRole('button', { name: '启动ChatGPT' }).click();
    await footerSays('ChatGPT 已启动，已使用所选密钥。');
    const config = fs.readFileSync(path.join(home.codex, 'config.toml'), 'utf8');
    assert.ok(config.includes(`base_url = "${sim.root}"`) && config.includes(`model = "${model}"`), config);

    await tab('Claude Code').click();
    await page.locator('#group-select option:not([value=""])').first().waitFor({ state: 'attached' });
    await page.selectOption('#group-select', { label: 'Claude 专线' });
    await modelReady();
    await page.getByRole('button', { name: '保存 Claude Code 配置' }).click();
    await footerSays('Claude Code 配置已保存，请重新打开 CLI 后使用。');
    const { env } = JSON.parse(fs.readFileSync(path.join(home.claude, 'settings.json'), 'utf8'));
    assert.equal(env.ANTHROPIC_BASE_URL, sim.root);
  });

  test("the page runs under the window's policy: no script error, nothing refused", async () => {
    // A reload is a new document: the injected bridge and the stand-in come back with it.
    const before = calls.length;
    await page.reload();
    await page.getByRole('heading', { name: sim.email }).waitFor();
    assert.ok(calls.length > before, 'the reloaded page called the core');
    assert.deepEqual(errors, []);
  });
});
