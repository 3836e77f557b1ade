import logoUrl from '../assets/logo.svg';

export function Eyebrow() {
  return (
    <p class="eyebrow">
      <img class="logo" src={logoUrl} alt="" width="20" height="20" />
      BRIVANE CODEX
    </p>
  );
}
