import { useEffect, useRef, useState } from 'preact/hooks';
import { COPIES_PAGE, clientLabel, fileName, localTime, sizeText } from '../copies';
import type { WindowState } from '../store';
import type { WindowModel } from '../window-model';

export function CopiesView({ state, model }: { state: WindowState; model: WindowModel }) {
  const { busy, copies, copiesLoading, copiesError } = state;
  // Focus comes to the view's way out, Esc takes it, and focus goes back to "备份" on leaving.
  useEffect(() => {
    document.getElementById('copies-back')?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || document.querySelector('dialog[open]')) return;
      event.preventDefault();
      model.closeCopies();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.getElementById('copies-button')?.focus();
    };
  }, [model]);
  // The newest copies first, more on request; the focus moves to the first row added.
  const [shown, setShown] = useState(COPIES_PAGE);
  const list = useRef<HTMLUListElement>(null);
  const focusRow = useRef<number | null>(null);
  useEffect(() => {
    if (focusRow.current === null) return;
    list.current?.children[focusRow.current]?.querySelector('button')?.focus();
    focusRow.current = null;
  }, [shown]);
  const showMore = () => {
    focusRow.current = shown;
    setShown(shown + COPIES_PAGE);
  };
  const more = copies.length - shown;
  return (
    <section class="copies" aria-labelledby="copies-title" aria-busy={copiesLoading}>
      <div class="copies-head">
        <h2 id="copies-title">配置备份</h2>
        <button type="button" id="copies-back" class="secondary" disabled={busy} onClick={model.closeCopies}>
          返回
        </button>
      </div>
      <p class="hint">Tarnwick 覆盖或删除客户端文件前保存的副本，每个文件保留最近 5 份。</p>
      {copiesLoading && (
        <p class="hint" role="status">
          正在加载备份…
        </p>
      )}
      {copiesError && (
        <p class="error-text" role="alert">
          {copiesError}
        </p>
      )}
      {!copiesLoading && !copiesError && copies.length === 0 && <p class="hint">还没有备份。</p>}
      {copies.length > 0 && (
        <ul class="copy-list" aria-label="备份列表" ref={list}>
          {copies.slice(0, shown).map((copy) => {
            const when = localTime(copy.time);
            const name = fileName(copy.file);
            return (
              <li key={copy.id} class="copy-item">
                <div class="copy-text">
                  <p class="copy-title">
                    <span class="copy-client">{clientLabel(copy.client)}</span>{' '}
                    <span class="copy-file" title={copy.file}>
                      {name}
                    </span>
                  </p>
                  <p class="copy-meta">
                    {copy.time === null ? when : <time dateTime={copy.time}>{when}</time>} · {sizeText(copy.size)}
                  </p>
                </div>
                <button
                  type="button"
                  class="secondary"
                  aria-label={`恢复 ${clientLabel(copy.client)} ${name}（${when}）`}
                  disabled={busy}
                  onClick={() => void model.restoreCopy(copy)}
                >
                  恢复
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {more > 0 && (
        <div class="copies-more">
          <p class="hint">
            已显示最近 {shown} 份，共 {copies.length} 份。
          </p>
          <button type="button" class="secondary" onClick={showMore}>
            显示更多
          </button>
        </div>
      )}
    </section>
  );
}
