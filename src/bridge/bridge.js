// The page's one way to the core, installed before any of the page's own scripts run. The front
// end appends its transport (tarnwickTransport) and calls installTarnwickBridge with its config.
//
// transport(call) sends {cmd, args} and settles with the command's value, or rejects with the
// failed answer ({error, code}) or a message text of its own.

function installTarnwickBridge(config, transport) {
  'use strict';

  function messageOf(reason) {
    if (typeof reason === 'string') return reason;
    if (reason && typeof reason.error === 'string') return reason.error;
    if (reason && typeof reason.message === 'string') return reason.message;
    return String(reason);
  }

  // Every failure reaches the page as an Error with the message text the core gave and, beside
  // it, the failure's code: what the page recognises a failure by, whatever its wording.
  function failureOf(reason) {
    const failure = new Error(messageOf(reason));
    failure.code = reason && typeof reason.code === 'string' ? reason.code : 'general';
    return failure;
  }

  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject(failureOf('命令名必须是文本。'));
    let call;
    try {
      call = { cmd, args: args === undefined || args === null ? {} : JSON.parse(JSON.stringify(args)) };
    } catch (e) {
      return Promise.reject(failureOf('调用参数无法转换为 JSON。'));
    }
    try {
      return Promise.resolve(transport(call)).catch((reason) => {
        throw failureOf(reason);
      });
    } catch (e) {
      return Promise.reject(failureOf(e));
    }
  }

  Object.defineProperty(window, '__TARNWICK__', {
    value: Object.freeze({ invoke, serviceRoot: String(config.serviceRoot) }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // Links meant for a new window, and Ctrl or Shift clicks, go to the default browser through
  // open_url (which only lets the purchase page through) instead of navigating the view.
  const OPENABLE = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  const SAME_WINDOW = new Set(['', '_self', '_parent', '_top']);

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented) return;
    const start = event.target instanceof Element ? event.target : null;
    const link = start ? start.closest('a[href], area[href]') : null;
    if (!link) return;
    const newWindow = !SAME_WINDOW.has((link.getAttribute('target') || '').trim().toLowerCase());
    const plainLeft =
      event.button === 0 && !event.ctrlKey && !event.shiftKey && !event.altKey && !event.metaKey;
    if (!((plainLeft && newWindow) || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (e) {
      return;
    }
    if (!OPENABLE.has(url.protocol)) return;
    event.preventDefault();
    invoke('open_url', { url: url.href }).catch(() => {});
  });
}
