// Evaluated inside the page by the browser suite and by the real-window test, so both engines
// are held to the same rules. A function expression: given more tab names, it appends a tab for
// each as a further client's would be (kept when keep is true, for a screenshot), and says for
// every tab whether it lies wholly inside the strip with its name uncut, and whether anything
// makes the window wider than it is.
((extra, keep) => {
  const strip = document.querySelector('[role=tablist]');
  const tabs = () => [...strip.querySelectorAll('[role=tab]')];
  const last = tabs().at(-1);
  extra.forEach((title, i) => {
    const tab = last.cloneNode(false);
    tab.id = `tab-extra-${i + 1}`;
    tab.textContent = title;
    tab.setAttribute('aria-selected', 'false');
    tab.tabIndex = -1;
    strip.append(tab);
  });
  const box = strip.getBoundingClientRect();
  const inside = (r, outer) =>
    r.left >= outer.left - 0.5 &&
    r.right <= outer.right + 0.5 &&
    r.top >= outer.top - 0.5 &&
    r.bottom <= outer.bottom + 0.5;
  const fit = tabs().map((t) => {
    const range = document.createRange();
    range.selectNodeContents(t);
    const r = t.getBoundingClientRect();
    const fits = inside(r, box) && inside(range.getBoundingClientRect(), r) && t.scrollWidth <= t.clientWidth;
    return t.id + (fits ? '' : ' does not fit');
  });
  const wide = document.documentElement.scrollWidth > window.innerWidth + 0.5;
  if (!keep) for (const t of strip.querySelectorAll('[id^=tab-extra-]')) t.remove();
  return { tabs: fit, wide };
})
