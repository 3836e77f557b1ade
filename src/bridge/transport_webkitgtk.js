// Transport of the WebKitGTK window: the message handler answers postMessage with a Promise that
// the core settles with the value's JSON text, or rejects with the failure message.
function tarnwickTransport() {
  const handler = window.webkit.messageHandlers.tarnwick;
  return (call) => handler.postMessage(JSON.stringify(call)).then((text) => JSON.parse(text));
}
