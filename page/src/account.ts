// Start-up, sign-in, the remember box, balance refresh, recharge and sign-out.
import { BRIDGE_MISSING } from './bridge';
import { type Context, messageText, untilSignOut } from './context';
import { resetPanelForSignOut } from './panel';
import { connectedViewWorking } from './store';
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
  store.set({ busy: true, error: '', status: '正在登录...' });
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
  if (store.get().busy || !ctx.confirm(FORGET_CONFIRM)) return;
  store.set({ busy: true, error: '', status: '正在清除本机数据...' });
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
  // An action started while logout ran ends here for the window; its answer is dropped.
  ctx.signOuts += 1;
  store.batch(() => {
    store.set({ account: null, password: '', status: '', error: '' });
    store.set({ busy: false, creatingKey: false, balanceRefreshing: false, balanceError: '' });
    store.set({ checking: null, checks: {}, copiesOpen: false, copies: [], copiesLoading: false, copiesError: '' });
    resetPanelForSignOut(ctx);
  });
}
