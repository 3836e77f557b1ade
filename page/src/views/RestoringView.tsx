import { Eyebrow } from './Eyebrow';

export function RestoringView() {
  return (
    <main class="column" aria-busy="true">
      <Eyebrow />
      <h1>正在恢复登录...</h1>
      <p class="lead">正在验证本机加密会话。</p>
    </main>
  );
}
