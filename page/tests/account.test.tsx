import { fireEvent, screen, waitFor } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { BRIDGE_MISSING } from '../src/bridge';
import { App } from '../src/App';
import { createBrowserModel } from '../src/window-model';
import { render } from '@testing-library/preact';
import { connectedBridge, deferred, EMAIL, fail, footer, signedOutBridge, start } from './support';

const emailInput = () => screen.getByLabelText('邮箱') as HTMLInputElement;
const passwordInput = () => screen.getByLabelText('密码') as HTMLInputElement;
const rememberBox = () => screen.getByLabelText('保存账号和密码') as HTMLInputElement;
const loginButton = () => screen.getByRole('button', { name: /登录|正在连接/ });

function fillIn(email: string, password: string) {
  fireEvent.input(emailInput(), { target: { value: email } });
  fireEvent.input(passwordInput(), { target: { value: password } });
}

describe('start-up', () => {
  it('shows the restoring view until both start-up calls have answered', async () => {
    const restore = deferred();
    start(signedOutBridge().on('restore_session', () => restore.promise));
    expect(screen.getByRole('heading', { name: '正在恢复登录...' })).toBeTruthy();
    expect(screen.getByText('正在验证本机加密会话。')).toBeTruthy();
    restore.resolve(null);
    await screen.findByRole('heading', { name: '连接你的 Codex' });
    expect(footer().textContent).toBe('https://relay.example');
  });

  it('restores the session and fills in saved credentials; sign-out keeps them but the password', async () => {
    const bridge = connectedBridge()
      .on('get_saved_credentials', () => ({ email: 'saved@example.com', password: 'pw' }))
      .on('logout', () => null);
    start(bridge);
    await screen.findByRole('heading', { name: EMAIL });
    expect(footer().textContent).toBe('已恢复登录会话。');
    expect(screen.getByText('US$12.50')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: '退出登录' }));
    await screen.findByRole('heading', { name: '连接你的 Codex' });
    expect(emailInput().value).toBe('saved@example.com');
    expect(passwordInput().value).toBe('');
    expect(rememberBox().checked).toBe(true);
    expect(footer().textContent).toBe('https://relay.example');
  });

  it('uses neither result when get_saved_credentials fails, and shows nothing', async () => {
    start(connectedBridge().on('get_saved_credentials', fail('无法读取已保存的账号。')));
    await screen.findByRole('heading', { name: '连接你的 Codex' });
    expect(emailInput().value).toBe('');
    expect(footer().textContent).toBe('https://relay.example');
  });

  it('says so in the footer when the page runs without the native shell', async () => {
    render(<App model={createBrowserModel()} />);
    await screen.findByRole('heading', { name: '连接你的 Codex' });
    expect(screen.getByRole('alert').textContent).toBe(BRIDGE_MISSING);
    fillIn('a@b.c', 'pw');
    fireEvent.click(loginButton());
    await waitFor(() => expect(footer().textContent).toBe(BRIDGE_MISSING));
  });
});

describe('sign-in', () => {
  it.each([
    ['', 'pw'],
    ['   ', 'pw'],
    ['a@b.c', ''],
  ])('refuses e-mail %j with password %j without calling login', async (email, password) => {
    const bridge = signedOutBridge();
    start(bridge);
    await screen.findByRole('heading', { name: '连接你的 Codex' });
    fillIn(email, password);
    fireEvent.click(loginButton());
    expect(footer().textContent).toBe('请输入邮箱和密码。');
    expect(bridge.argsOf('login')).toEqual([]);
  });

  it('leaves an address that is not an e-mail to the form validation', async () => {
    const bridge = signedOutBridge().on('login', () => ({ email: 'x', balance: 0 }));
    start(bridge);
    await screen.findByRole('heading', { name: '连接你的 Codex' });
    fillIn('not-an-address', 'pw');
    expect(emailInput().validity.typeMismatch).toBe(true);
    fireEvent.click(loginButton());
    expect(bridge.argsOf('login')).toEqual([]);
    expect(footer().textContent).toBe('https://relay.example');
  });

  it('sends the trimmed e-mail, the password as typed and the remember flag', async () => {
    const login = deferred();
    const bridge = signedOutBridge().on('login', () => login.promise);
    start(bridge);
    await screen.findByRole('heading', { name: '连接你的 Codex' });
    fillIn('  me@example.com ', ' secret ');
    fireEvent.click(rememberBox());
    fireEvent.submit(emailInput().form!);

    await waitFor(() => expect(loginButton().textContent).toBe('正在连接...'));
    expect(bridge.argsOf('login')).toEqual([{ email: 'me@example.com', password: ' secret ', rememberCredentials: true }]);
    expect(emailInput().disabled && passwordInput().disabled && rememberBox().disabled).toBe(true);
    expect(footer().textContent).toBe('正在登录...');

    bridge.on('list_available_groups', () => new Promise(() => {}));
    login.resolve({ email: 'me@example.com', balance: 1234.5 });
    await screen.findByRole('heading', { name: 'me@example.com' });
    expect(screen.getByText('US$1,234.50')).toBeTruthy();
    expect(footer().textContent).toBe('已连接到账户。');
  });

  it('empties the password and shows the failure text unchanged', async () => {
    start(signedOutBridge().on('login', fail('邮箱或密码错误。')));
    await screen.findByRole('heading', { name: '连接你的 Codex' });
    fillIn('me@example.com', 'wrong');
    fireEvent.click(loginButton());
    await waitFor(() => expect(footer().textContent).toBe('邮箱或密码错误。'));
    expect(passwordInput().value).toBe('');
    expect(emailInput().value).toBe('me@example.com');
    expect(loginButton().textContent).toBe('登录');
  });

  it('unticking the remember box forgets the credentials at once and shows a failure', async () => {
    const bridge = signedOutBridge()
      .on('get_saved_credentials', () => ({ email: 'a@b.c', password: 'pw' }))
      .on('forget_saved_credentials', fail('无法删除已保存的账号。'));
    start(bridge);
    await screen.findByRole('heading', { name: '连接你的 Codex' });
    expect(rememberBox().checked).toBe(true);
    fireEvent.click(rememberBox());
    expect(rememberBox().checked).toBe(false);
    await waitFor(() => expect(footer().textContent).toBe('无法删除已保存的账号。'));
    expect(bridge.argsOf('forget_saved_credentials')).toHaveLength(1);
    fireEvent.click(rememberBox());
    expect(bridge.argsOf('forget_saved_credentials')).toHaveLength(1);
  });
});

describe('balance, recharge and sign-out', () => {
  const refreshButton = () => screen.getByRole('button', { name: /刷新余额|正在刷新余额/ }) as HTMLButtonElement;

  it('refreshes the balance, naming the button while it runs', async () => {
    const refresh = deferred();
    start(connectedBridge().on('refresh_balance', () => refresh.promise));
    await screen.findByText('US$12.50');
    fireEvent.click(refreshButton());
    await waitFor(() => expect(refreshButton().getAttribute('aria-label')).toBe('正在刷新余额'));
    expect(refreshButton().title).toBe('正在刷新余额');
    expect(refreshButton().disabled).toBe(true);
    expect((screen.getByRole('button', { name: '退出登录' }) as HTMLButtonElement).disabled).toBe(true);
    expect(refreshButton().querySelector('svg')!.classList.contains('spinning')).toBe(true);
    refresh.resolve(99.999);
    await screen.findByText('US$100.00');
    expect(refreshButton().getAttribute('aria-label')).toBe('刷新余额');
  });

  it('shows a failed refresh under the balance with its prefix', async () => {
    start(connectedBridge().on('refresh_balance', fail('网络错误。')));
    await screen.findByText('US$12.50');
    fireEvent.click(refreshButton());
    expect((await screen.findByText('余额刷新失败：网络错误。')).getAttribute('role')).toBe('alert');
    expect(footer().textContent).toBe('已恢复登录会话。');
  });

  it('drops a balance that arrives after another account has signed in', async () => {
    const refresh = deferred();
    const logout = deferred();
    const bridge = connectedBridge()
      .on('refresh_balance', () => refresh.promise)
      .on('logout', () => logout.promise)
      .on('login', () => ({ email: 'other@example.com', balance: 3 }));
    start(bridge);
    await screen.findByText('US$12.50');
    fireEvent.click(screen.getByRole('button', { name: '退出登录' }));
    fireEvent.click(refreshButton());
    logout.resolve(null);
    await screen.findByRole('heading', { name: '连接你的 Codex' });
    fillIn('other@example.com', 'pw');
    fireEvent.click(loginButton());
    await screen.findByRole('heading', { name: 'other@example.com' });
    refresh.resolve(500);
    await waitFor(() => expect(refreshButton().getAttribute('aria-label')).toBe('刷新余额'));
    expect(screen.getByText('US$3.00')).toBeTruthy();
  });

  it('opens the purchase page, and names the address when the browser cannot be opened', async () => {
    const bridge = connectedBridge().queue('open_url', () => null, fail('denied'));
    start(bridge);
    await screen.findByText('US$12.50');
    fireEvent.click(screen.getByRole('button', { name: '充值' }));
    await waitFor(() => expect(bridge.argsOf('open_url')).toEqual([{ url: 'https://relay.example/purchase' }]));
    expect(footer().textContent).toBe('已恢复登录会话。');
    fireEvent.click(screen.getByRole('button', { name: '充值' }));
    await waitFor(() =>
      expect(footer().textContent).toBe('无法打开默认浏览器，请手动访问 https://relay.example/purchase 充值。'),
    );
    expect(footer().classList.contains('footer-error')).toBe(true);
  });

  it('keeps the connected view when logout fails', async () => {
    start(connectedBridge().on('logout', fail('退出失败。')));
    await screen.findByRole('heading', { name: EMAIL });
    fireEvent.click(screen.getByRole('button', { name: '退出登录' }));
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.getByRole('heading', { name: EMAIL })).toBeTruthy();
    expect(footer().textContent).toBe('已恢复登录会话。');
  });
});
