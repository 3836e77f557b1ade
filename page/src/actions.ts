// The panel's buttons that change something outside the window: create key, apply, restore.
import type { KeySummary } from './bridge';
import { CLIENTS } from './clients';
import { type Context, messageText, platformOf, remember, untilSignOut } from './context';
import { DEFAULT_KEY_NAME } from './generated/commands';
import { alreadyInUse, reloadStatus } from './status';
import { keysReady, type WindowState } from './store';
import { checkApply } from './validation';

// The answered key takes the place of any key with its id, at the end of the list, selected.
function withKey(keys: KeySummary[], key: KeySummary): Partial<WindowState> {
  return { keys: [...keys.filter((k) => k.id !== key.id), key], selectedKey: String(key.id), keyNotice: '' };
}

export async function createKey(ctx: Context): Promise<void> {
  const { store, core } = ctx;
  if (store.get().busy) return;
  const group = store.get().selectedGroup;
  const current = untilSignOut(ctx);
  store.set({ busy: true, creatingKey: true, error: '', status: '正在创建密钥…' });
  try {
    const { key, key_created } = await core.createGroupKey(Number(group), platformOf(ctx));
    if (!current()) return;
    store.batch(() => {
      store.set((s) => withKey(s.keys, key));
      remember(ctx, group, String(key.id), store.get().selectedModel);
      store.set({
        status: key_created ? `已创建“${DEFAULT_KEY_NAME}”密钥。` : `已存在“${DEFAULT_KEY_NAME}”密钥，已自动选中。`,
      });
    });
  } catch (reason) {
    if (current()) store.set({ status: '', error: messageText(reason) });
  } finally {
    if (current()) store.set({ busy: false, creatingKey: false });
  }
}

export async function applySelection(ctx: Context): Promise<void> {
  const { store, core } = ctx;
  const s = store.get();
  if (s.busy || s.groupsLoading || !keysReady(s)) return;
  const choice = checkApply(
    s.groups.map((g) => g.id),
    s.keys.map((k) => k.id),
    s.selectedGroup,
    s.selectedKey,
    s.selectedModel,
  );
  if ('error' in choice) {
    store.set({ error: choice.error });
    return;
  }
  const kind = s.kind;
  const texts = CLIENTS[kind];
  const current = untilSignOut(ctx);
  // an earlier check described the files this replaces
  store.set((now) => ({ busy: true, error: '', status: texts.applying, checks: { ...now.checks, [kind]: undefined } }));
  try {
    // the files as they are now, not as they were when the tab was opened
    const before = await core.clientStatus(kind).catch(() => null);
    const unchanged = alreadyInUse(before, s.keys, choice.keyId, choice.model);
    const result = await core.apply(kind, choice.groupId, choice.keyId, choice.model);
    if (!current()) return;
    store.batch(() => {
      store.set((now) => ({
        ...withKey(now.keys, result.key),
        account: now.account ? { ...now.account, balance: result.balance } : null,
        selectedModel: choice.model,
      }));
      remember(ctx, store.get().selectedGroup, String(result.key.id), choice.model);
      const launchError = typeof result.launch_error === 'string' ? result.launch_error : '';
      if (texts.restartsApp && launchError !== '') {
        store.set({ status: '', error: '配置已保存，但客户端未能按新配置启动：' + launchError });
      } else {
        store.set({ status: (unchanged ? '所选密钥和模型已在使用中，配置未改变。' : '') + texts.applied });
      }
      reloadStatus(ctx);
    });
  } catch (reason) {
    if (current()) store.set({ status: '', error: messageText(reason) });
  } finally {
    if (current()) store.set({ busy: false });
  }
}

function launchErrorOf(result: unknown): string {
  if (typeof result !== 'object' || result === null) return '';
  const text = (result as { launch_error?: unknown }).launch_error;
  return typeof text === 'string' ? text : '';
}

export async function restoreClient(ctx: Context): Promise<void> {
  const { store, core } = ctx;
  const s = store.get();
  if (s.busy) return;
  const kind = s.kind;
  const texts = CLIENTS[kind];
  if (!(await ctx.confirm(texts.restoreConfirm)) || store.get().busy) return;
  const current = untilSignOut(ctx);
  store.set((now) => ({
    busy: true,
    error: '',
    status: texts.restoring,
    checks: { ...now.checks, [kind]: undefined },
  }));
  try {
    const result = await core.restore(kind);
    if (!current()) return;
    reloadStatus(ctx);
    if (!texts.restartsApp) {
      store.set({ status: result === true ? texts.restored : texts.nothingToRestore });
    } else {
      const launchError = launchErrorOf(result);
      if (launchError !== '') {
        store.set({ status: '', error: texts.restoredNotStarted + launchError });
      } else {
        store.set({ status: texts.restored });
      }
    }
  } catch (reason) {
    if (current()) store.set({ status: '', error: messageText(reason) });
  } finally {
    if (current()) store.set({ busy: false });
  }
}
