import { useEffect, useRef } from 'preact/hooks';

interface Props {
  text: string;
  answer: (ok: boolean) => void;
}

// The window's own confirmation: modal (the page behind it is inert), Esc cancels, Chinese
// buttons, focus on "确定" as in a native dialog and back where it was afterwards.
export function ConfirmDialog({ text, answer }: Props) {
  const ref = useRef<HTMLDialogElement>(null);
  const ok = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const dialog = ref.current;
    const before = document.activeElement as HTMLElement | null;
    if (dialog && !dialog.open) {
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
    }
    ok.current?.focus();
    return () => before?.focus();
  }, []);
  return (
    <dialog
      ref={ref}
      class="confirm"
      aria-labelledby="confirm-text"
      onCancel={(event) => {
        event.preventDefault();
        answer(false);
      }}
      onKeyDown={(event) => {
        // engines without a modal dialog still cancel on Esc
        if (event.key === 'Escape') {
          event.preventDefault();
          answer(false);
        }
      }}
    >
      <p id="confirm-text">{text}</p>
      <div class="confirm-buttons">
        <button type="button" class="secondary" onClick={() => answer(false)}>
          取消
        </button>
        <button type="button" class="primary" ref={ok} onClick={() => answer(true)}>
          确定
        </button>
      </div>
    </dialog>
  );
}
