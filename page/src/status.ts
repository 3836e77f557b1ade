// What the selected tab's client uses now, as its files on disk say: loaded for each tab and
// again after anything that writes those files.
import type { ClientStatus, KeySummary } from './bridge';
import { type Context, messageText } from './context';
import { localTime } from './copies';

export interface StatusLine {
  text: string;
  detail: string;
}

export function watchStatus(ctx: Context): void {
  ctx.store.watch(
    (s) => JSON.stringify([s.account?.email ?? null, s.kind, s.statusReload]),
    () => void loadStatus(ctx),
  );
}

export function reloadStatus(ctx: Context): void {
  ctx.store.set((s) => ({ statusReload: s.statusReload + 1 }));
}

async function loadStatus(ctx: Context): Promise<void> {
  const { store, core } = ctx;
  const mine = ++ctx.statusGeneration;
  const s = store.get();
  store.set({ clientStatus: null, clientStatusError: '' });
  if (!s.account) return;
  const kind = s.kind;
  try {
    const status = await core.clientStatus(kind);
    if (mine === ctx.statusGeneration && store.get().kind === kind) store.set({ clientStatus: status });
  } catch (reason) {
    if (mine === ctx.statusGeneration && store.get().kind === kind)
      store.set({ clientStatusError: messageText(reason) });
  }
}

// The key the files hold, by the id the program noted, else by its masked form among the loaded
// keys when only one has it.
export function keyOf(status: ClientStatus, keys: KeySummary[]): KeySummary | undefined {
  if (status.key_id !== null) {
    const byId = keys.find((k) => k.id === status.key_id);
    if (byId) return byId;
  }
  const same = keys.filter((k) => k.preview === status.preview);
  return same.length === 1 ? same[0] : undefined;
}

// True when the files already hold this key and model: applying them again changes nothing.
export function alreadyInUse(status: ClientStatus | null, keys: KeySummary[], keyId: number, model: string): boolean {
  if (!status || status.state !== 'relay' || status.model !== model) return false;
  return keyOf(status, keys)?.id === keyId;
}

export function statusLine(status: ClientStatus, keys: KeySummary[]): StatusLine {
  const copy = status.copy ? `原有配置的副本保存于 ${localTime(status.copy.time)}（见“备份”）。` : '';
  let current = '';
  if (status.preview !== null && status.model !== null) {
    const key = keyOf(status, keys);
    current = `当前：${key ? key.name || '未命名密钥' : '密钥'}（${status.preview}）· ${status.model}`;
  }
  if (status.state === 'relay') return { text: current, detail: copy };
  if (status.state === 'changed') {
    return { text: current ? '已被修改 · ' + current : '已被修改', detail: status.detail + copy };
  }
  return { text: '未配置', detail: status.detail + copy };
}
