// Evaluated inside the page by the browser suite and by the real-window test, so both engines
// are held to the same rules. An expression; its value says what the footer hides or clips,
// whether the view fits without scrolling, how wide it is when wider than the window, and which texts leave one or two characters alone on
// their last line.
(() => {
  const footer = document.querySelector('footer').getBoundingClientRect();
  const items = [...document.querySelectorAll('main :is(button, select, input, label, h1, p, [role=tab])')].filter(
    (el) => el.getBoundingClientRect().height > 0,
  );
  const name = (el) =>
    `${el.tagName.toLowerCase()} "${(el.textContent || el.getAttribute('aria-label') || el.id).trim().slice(0, 24)}"`;

  const fits = items.every((el) => el.getBoundingClientRect().bottom <= footer.top + 0.5);
  // Scrolled into sight as keyboard focus scrolls, each must lie wholly above the footer.
  const hidden = [];
  for (const el of items) {
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    if (r.top < -0.5 || r.bottom > footer.top + 0.5) {
      hidden.push(`${name(el)} at ${Math.round(r.top)}–${Math.round(r.bottom)}, footer from ${Math.round(footer.top)}`);
    }
  }
  for (const el of items) el.closest('.view')?.scrollTo(0, 0);
  window.scrollTo(0, 0);

  const lonely = [];
  for (const p of document.querySelectorAll('main p, footer p')) {
    const lines = new Map();
    const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        if (/\s/.test(node.data[i])) continue;
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getBoundingClientRect();
        if (r.height === 0) continue;
        const top = Math.round(r.top + r.height / 2);
        lines.set(top, (lines.get(top) ?? '') + node.data[i]);
      }
    }
    const tops = [...lines.keys()].sort((a, b) => a - b);
    const last = lines.get(tops.at(-1));
    if (tops.length > 1 && last.length <= 2) lonely.push(`"${p.textContent.trim()}" ends with the line "${last}"`);
  }
  // Nothing may make the window scroll sideways (a long group or key name did in WebKitGTK).
  const view = document.querySelector('.view');
  const widest = Math.max(document.documentElement.scrollWidth, view ? view.scrollWidth : 0);
  const wide = widest > window.innerWidth + 0.5 ? widest : 0;
  return { fits, hidden, lonely, wide };
})()
