import { useEffect } from 'preact/hooks';
import type { WindowState } from '../store';
import type { WindowModel } from '../window-model';
import { Eyebrow } from './Eyebrow';

export function SignInView({ state, model }: { state: WindowState; model: WindowModel }) {
  const { busy } = state;
  // The first field still to fill in takes the keyboard when the view appears.
  useEffect(() => {
    document.getElementById(state.email.trim() === '' ? 'email' : 'password')?.focus();
  }, []);
  return (
    <main class="column">
      <Eyebrow />
      <h1>连接你的 Codex</h1>
      <p class="lead">登录后选择密钥分组，一键配置本机 Codex。</p>
      {/* The page checks the fields itself, in Chinese; the engine's bubble would be English. */}
      <form
        class="sign-in"
        noValidate
        onSubmit={(event) => {
          event.preventDefault();
          void model.signIn();
        }}
      >
        <label for="email">邮箱</label>
        <input
          id="email"
          name="email"
          type="email"
          autocomplete="username"
          value={state.email}
          disabled={busy}
          onInput={(event) => model.setEmail(event.currentTarget.value)}
        />
        <label for="password">密码</label>
        <input
          id="password"
          name="password"
          type="password"
          autocomplete="current-password"
          value={state.password}
          disabled={busy}
          onInput={(event) => model.setPassword(event.currentTarget.value)}
        />
        <label class="check">
          <input
            type="checkbox"
            checked={state.rememberCredentials}
            disabled={busy}
            onChange={(event) => model.setRememberCredentials(event.currentTarget.checked)}
          />
          保存账号和密码
        </label>
        <button type="submit" class="primary" disabled={busy}>
          {busy ? '正在连接…' : '登录'}
        </button>
      </form>
      <button type="button" class="forget-data" disabled={busy} onClick={() => void model.forgetLocalData()}>
        清除本机数据
      </button>
    </main>
  );
}
