// Transport of the WebView2 window: each call goes out through chrome.webview.postMessage as JSON
// text with an id; the core posts {id, ok, value | error and code} back as JSON, which arrives
// parsed.
function tarnwickTransport() {
  const webview = window.chrome.webview;
  const pending = new Map();
  let nextId = 1;
  webview.addEventListener('message', (event) => {
    const answer = event.data;
    if (!answer || typeof answer !== 'object') return;
    const waiting = pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    if (answer.ok === true) waiting.resolve(answer.value);
    else waiting.reject(typeof answer.error === 'string' ? answer : String(answer.error));
  });
  return (call) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      webview.postMessage(JSON.stringify({ id, cmd: call.cmd, args: call.args }));
    });
}
