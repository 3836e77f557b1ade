// What every flow works with: the store, the core, the storage and the panel's private memory.
import type { Core } from './bridge';
import { CLIENTS } from './clients';
import { type RememberedSelection, type StorageSource, WRITE_FAILED, writeSelection } from './selection';
import type { Store } from './store';

// Cleared as soon as the inputs of the load that owns it change; a cleared run drops its answer.
export interface LoadRun {
  active: boolean;
}

export interface Context {
  store: Store;
  core: Core;
  storage: StorageSource;
  confirm: (text: string) => Promise<boolean>;
  remembered: RememberedSelection | null;
  groupsRun: LoadRun | null;
  keysRun: LoadRun | null;
  modelGeneration: number;
  statusGeneration: number;
  checkRun: LoadRun | null;
  signOuts: number;
}

// True until the next sign-out: an answer that arrives later belongs to a view that is gone.
export function untilSignOut(ctx: Context): () => boolean {
  const at = ctx.signOuts;
  return () => ctx.signOuts === at;
}

export function platformOf(ctx: Context) {
  return CLIENTS[ctx.store.get().kind].platform;
}

export function remember(ctx: Context, groupId: string, keyId: string, model: string): void {
  const { account, kind } = ctx.store.get();
  if (!account) return;
  ctx.remembered = { groupId, keyId, model };
  const stored = writeSelection(ctx.storage, account.email, kind, ctx.remembered);
  ctx.store.set({ storageNotice: stored ? '' : WRITE_FAILED });
}

export { messageOf as messageText } from './bridge';
