import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

interface Props {
  id: string;
  value: string;
  disabled: boolean;
  busy: boolean;
  onPick: (value: string) => void;
  children: ComponentChildren;
}

// A browser selects nothing when every option is disabled, which would hide the placeholder;
// setting the value after each render selects the matching option even when it is disabled.
// Only a value that differs (or nothing selected) is written: WebKit updates the list on each write.
export function Select({ id, value, disabled, busy, onPick, children }: Props) {
  const ref = useRef<HTMLSelectElement>(null);
  useLayoutEffect(() => {
    const select = ref.current;
    if (select && (select.value !== value || select.selectedIndex < 0)) select.value = value;
  });
  return (
    <select
      ref={ref}
      id={id}
      disabled={disabled}
      aria-busy={busy}
      onChange={(event) => onPick(event.currentTarget.value)}
    >
      {children}
    </select>
  );
}
