export function Footer({ error, status, serviceRoot }: { error: string; status: string; serviceRoot: string }) {
  return (
    <footer class={error ? 'footer footer-error' : 'footer'} aria-live="polite">
      {error ? <p role="alert">{error}</p> : <p>{status || serviceRoot}</p>}
    </footer>
  );
}
