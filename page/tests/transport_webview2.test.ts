// The WebView2 window's transport (src/bridge/transport_webview2.js) under the shared bridge
// script: calls leave through chrome.webview.postMessage as JSON text with an id, and answers
// arrive as parsed objects, in any order, each settling only its own call.
import { describe, expect, test } from 'vitest';
import bridgeJs from '../../src/bridge/bridge.js?raw';
import transportJs from '../../src/bridge/transport_webview2.js?raw';

type Listener = (event: { data: unknown }) => void;
type Invoke = (cmd: string, args?: unknown) => Promise<unknown>;

// A window with a stand-in for WebView2's chrome.webview, the bridge installed in it as the
// shell installs it.
function installInFakeWindow() {
  const sent: string[] = [];
  const listeners: Listener[] = [];
  const fakeWindow: Record<string, unknown> = {
    chrome: {
      webview: {
        postMessage: (text: string) => sent.push(text),
        addEventListener: (type: string, listener: Listener) => {
          if (type === 'message') listeners.push(listener);
        },
      },
    },
    addEventListener: () => {},
  };
  const script = `${bridgeJs}\n${transportJs}\ninstallTarnwickBridge({ serviceRoot: 'https://relay.example' }, tarnwickTransport());`;
  new Function('window', script)(fakeWindow);
  const invoke = (fakeWindow.__TARNWICK__ as { invoke: Invoke }).invoke;
  const answer = (data: unknown) => listeners.forEach((l) => l({ data }));
  const calls = () => sent.map((text) => JSON.parse(text));
  return { invoke, answer, calls, sent };
}

describe('WebView2 transport', () => {
  test('each call goes out as JSON text with its own id and settles with its own answer', async () => {
    const { invoke, answer, calls, sent } = installInFakeWindow();
    const first = invoke('list_group_keys', { groupId: 7 });
    const second = invoke('refresh_balance');
    expect(sent.every((text) => typeof text === 'string')).toBe(true);
    const [a, b] = calls();
    expect(a).toEqual({ id: a.id, cmd: 'list_group_keys', args: { groupId: 7 } });
    expect(b).toEqual({ id: b.id, cmd: 'refresh_balance', args: {} });
    expect(a.id).not.toEqual(b.id);

    // Answers come back in completion order, not call order.
    answer({ id: b.id, ok: true, value: 12.5 });
    answer({ id: a.id, ok: true, value: [{ id: 1, name: 'k', preview: 'sk-…1' }] });
    await expect(second).resolves.toBe(12.5);
    await expect(first).resolves.toEqual([{ id: 1, name: 'k', preview: 'sk-…1' }]);
  });

  test('a failure answer rejects with the message as sent and its code', async () => {
    const { invoke, answer, calls } = installInFakeWindow();
    const call = invoke('login', { email: 'a@b.example', password: 'x', rememberCredentials: false });
    const other = invoke('logout');
    answer({ id: calls()[0].id, ok: false, error: '请先登录。', code: 'sign_in_first' });
    await expect(call).rejects.toMatchObject({ message: '请先登录。', code: 'sign_in_first' });
    // An answer from an older core, without a code, still fails with its message.
    answer({ id: calls()[1].id, ok: false, error: '中转站请求失败。' });
    await expect(other).rejects.toMatchObject({ message: '中转站请求失败。', code: 'general' });
  });

  test('answers for no waiting call, or that are not objects, are ignored', async () => {
    const { invoke, answer, calls } = installInFakeWindow();
    const call = invoke('restore_session');
    const id = calls()[0].id;
    for (const stray of [null, 'text', 42, { id: id + 1000, ok: true, value: 'other' }]) answer(stray);
    answer({ id, ok: true, value: null });
    await expect(call).resolves.toBeNull();
    // A second answer for the same id finds nothing waiting and changes nothing.
    answer({ id, ok: false, error: 'late' });
    await expect(call).resolves.toBeNull();
  });
});
