// Start-up, sign-in, the remember box, balance refresh, recharge and sign-out.
import { BRIDGE_MISSING, codeOf, type Core } from './bridge';
import { type Context, messageText, untilSignOut } from './context';
import { resetPanelForSignOut } from './panel';
import { connectedViewWorking, type WindowState } from './store';
import { checkSignIn } from './validation';

export async function startUp(ctx: Context): Promise<void> {
  const { store, core } = ctx;
  if (!core.connected) {
    store.set({ restoring: false, error: BRIDGE_MISSING });
    return;
  }
  try {
    const [account, saved] = await Promise.all([core.restoreSession(), core.getSavedCredentials()]);
    store.batch(() => {
      if (saved) store.set({ email: saved.email, password: saved.password, rememberCredentials: true });
      if (account) store.set({ account, status: '已恢复登录会话。' });
    });
  } catch {
    // A failed start-up check simply leaves the window signed out.
  } finally {
    store.set({ restoring: false });
  }
}

export async function signIn(ctx: Context): Promise<void> {
  const { store, core } = ctx;
  const s = store.get();
  if (s.busy) return;
  const invalid = checkSignIn(s.email, s.password);
  if (invalid) {
    store.set({ error: invalid });
    return;
  }
  store.set({ busy: true, error: '', status: '正在登录…' });
  try {
    const account = await core.login(s.email.trim(), s.password, s.rememberCredentials);
    store.set({ account, balanceError: '', password: '', status: '已连接到账户。' });
  } catch (reason) {
    store.set({ password: '', status: '', error: messageText(reason) });
  } finally {
    store.set({ busy: false });
  }
}

export function setRememberCredentials(ctx: Context, on: boolean): void {
  ctx.store.set({ rememberCredentials: on });
  if (on) return;
  ctx.core.forgetSavedCredentials().catch((reason) => ctx.store.set({ error: messageText(reason) }));
}

export async function refreshBalance(ctx: Context): Promise<void> {
  const { store, core } = ctx;
  const s = store.get();
  if (!s.account || s.busy || s.balanceRefreshing) return;
  const email = s.account.email;
  const current = untilSignOut(ctx);
  store.set({ balanceRefreshing: true, balanceError: '' });
  try {
    const balance = await core.refreshBalance();
    const account = store.get().account;
    // Another account may have signed in meanwhile; its balance is not this one.
    if (current() && account && account.email === email) store.set({ account: { ...account, balance } });
  } catch (reason) {
    if (current()) store.set({ balanceError: '余额刷新失败：' + messageText(reason) });
  } finally {
    if (current()) store.set({ balanceRefreshing: false });
  }
}

export function purchaseUrl(ctx: Context): string {
  return ctx.core.serviceRoot + '/purchase';
}

export async function recharge(ctx: Context): Promise<void> {
  const url = purchaseUrl(ctx);
  try {
    await ctx.core.openUrl(url);
    ctx.store.set({ error: '', status: '已在浏览器中打开充值页面。' });
  } catch {
    ctx.store.set({ status: '', error: '无法打开默认浏览器，请手动访问 ' + url + ' 充值。' });
  }
}

export const FORGET_CONFIRM =
  '将删除 Tarnwick 在本机保存的全部数据：登录会话、保存的账号和密码、已配置密钥的记录、' +
  '客户端文件的副本和本窗口记住的选择。客户端的配置文件不会改动，仍指向中转站；副本删除后无法再放回。' +
  '需要撤销配置的，请先取消，登录后在各客户端页撤销配置或在“备份”中放回副本。是否继续？';

export async function forgetLocalData(ctx: Context): Promise<void> {
  const { store, core } = ctx;
  if (store.get().busy || !(await ctx.confirm(FORGET_CONFIRM)) || store.get().busy) return;
  store.set({ busy: true, error: '', status: '正在清除本机数据…' });
  try {
    await core.forgetLocalData();
    // The remembered selections are the page's own; the rest of the profile goes when the window closes.
    try {
      ctx.storage().clear?.();
    } catch {
      // Storage that cannot be reached holds nothing to clear.
    }
    store.set({ email: '', password: '', rememberCredentials: false, status: '已清除本机数据。' });
  } catch (reason) {
    store.set({ status: '', error: messageText(reason) });
  } finally {
    store.set({ busy: false });
  }
}

export async function signOut(ctx: Context): Promise<void> {
  const { store, core } = ctx;
  if (connectedViewWorking(store.get())) return;
  try {
    await core.logout();
  } catch {
    return;
  }
  leaveConnectedView(ctx, { password: '', status: '', error: '' });
}

export const SIGNED_IN_AGAIN = '登录会话已失效，已使用保存的账号和密码重新登录。';
export const SIGN_IN_AGAIN = '登录会话已失效，请重新登录。';

type SessionCommand =
  'refreshBalance' | 'listAvailableGroups' | 'listGroupKeys' | 'createGroupKey' | 'listModels' | 'apply';
const SESSION_COMMANDS: SessionCommand[] = [
  'refreshBalance',
  'listAvailableGroups',
  'listGroupKeys',
  'createGroupKey',
  'listModels',
  'apply',
];

// The session commands, each repeated once after signing in again with the saved e-mail and
// password when the relay dropped the session; without them the window goes to the sign-in view.
export function renewingCore(ctx: Context, core: Core): Core {
  let again: Promise<boolean> | null = null;
  const signInAgain = (): Promise<boolean> => {
    again ??= signInWithSaved(ctx, core).finally(() => {
      again = null;
    });
    return again;
  };
  const wrapped: Core = { ...core };
  for (const name of SESSION_COMMANDS) {
    const call = core[name] as (...args: unknown[]) => Promise<unknown>;
    (wrapped as unknown as Record<string, unknown>)[name] = async (...args: unknown[]) => {
      const at = ctx.signOuts;
      try {
        return await call(...args);
      } catch (reason) {
        // The relay no longer renews the session: recognised by its code, whatever its wording.
        if (codeOf(reason) !== 'session_expired' || ctx.signOuts !== at) throw reason;
        if (!(await signInAgain())) throw reason;
        return call(...args);
      }
    };
  }
  return wrapped;
}

async function signInWithSaved(ctx: Context, core: Core): Promise<boolean> {
  const { store } = ctx;
  const email = store.get().account?.email ?? '';
  let saved = null;
  try {
    saved = await core.getSavedCredentials();
  } catch {
    // unreadable saved credentials are as good as none
  }
  // only the pair of this account: another one's would switch accounts under the user
  if (saved && saved.email.trim().toLowerCase() === email.trim().toLowerCase()) {
    try {
      const account = await core.login(saved.email, saved.password, true);
      store.set({ account, status: SIGNED_IN_AGAIN, error: '' });
      return true;
    } catch (reason) {
      leaveConnectedView(ctx, { email, password: '', status: '', error: messageText(reason) });
      return false;
    }
  }
  leaveConnectedView(ctx, { email, password: '', status: '', error: SIGN_IN_AGAIN });
  return false;
}

// To the sign-in view: whatever the connected view was waiting for is dropped when it answers.
function leaveConnectedView(ctx: Context, patch: Partial<WindowState>): void {
  const { store } = ctx;
  ctx.signOuts += 1;
  store.batch(() => {
    store.set({ account: null, ...patch });
    store.set({ busy: false, creatingKey: false, balanceRefreshing: false, balanceError: '' });
    store.set({ checking: null, checks: {}, copiesOpen: false, copies: [], copiesLoading: false, copiesError: '' });
    resetPanelForSignOut(ctx);
  });
}
