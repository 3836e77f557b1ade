// Transport of the WebKitGTK window: the message handler answers postMessage with a Promise that
// the core settles with the answer's JSON text ({ok, value} or {ok: false, error, code}).
function tarnwickTransport() {
  const handler = window.webkit.messageHandlers.tarnwick;
  return (call) =>
    handler.postMessage(JSON.stringify(call)).then((text) => {
      const answer = JSON.parse(text);
      if (answer && answer.ok === true) return answer.value;
      throw answer && typeof answer.error === 'string' ? answer : '窗口的回答无法识别。';
    });
}
