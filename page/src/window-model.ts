// Puts the store, the core and the flows together into what the views call.
import * as account from './account';
import * as actions from './actions';
import * as check from './check';
import * as copies from './copies';
import { type BackupCopy, type ClientKind, type Core, connectCore } from './bridge';
import type { Context } from './context';
import * as panel from './panel';
import * as status from './status';
import type { StorageSource } from './selection';
import { Store } from './store';

export interface WindowDeps {
  core: Core;
  storage: StorageSource;
  // null: the window's own dialog asks
  confirm?: (text: string) => Promise<boolean>;
}

export function createWindowModel(deps: WindowDeps) {
  const store = new Store();
  let answer: ((ok: boolean) => void) | null = null;
  // One question at a time: the busy flag keeps a second action from asking meanwhile.
  const ask = (text: string) =>
    new Promise<boolean>((resolve) => {
      answer?.(false);
      answer = resolve;
      store.set({ confirming: text });
    });
  const ctx: Context = {
    store,
    core: deps.core,
    storage: deps.storage,
    confirm: deps.confirm ?? ask,
    remembered: null,
    groupsRun: null,
    keysRun: null,
    modelGeneration: 0,
    statusGeneration: 0,
    checkRun: null,
    signOuts: 0,
  };
  ctx.core = account.renewingCore(ctx, deps.core);
  panel.watchLoads(ctx);
  status.watchStatus(ctx);
  return {
    store,
    serviceRoot: deps.core.serviceRoot,
    start: () => account.startUp(ctx),
    setEmail: (email: string) => store.set({ email }),
    setPassword: (password: string) => store.set({ password }),
    setRememberCredentials: (on: boolean) => account.setRememberCredentials(ctx, on),
    signIn: () => account.signIn(ctx),
    refreshBalance: () => account.refreshBalance(ctx),
    recharge: () => account.recharge(ctx),
    signOut: () => account.signOut(ctx),
    forgetLocalData: () => account.forgetLocalData(ctx),
    selectTab: (kind: ClientKind) => panel.selectTab(ctx, kind),
    selectGroup: (id: string) => panel.selectGroup(ctx, id),
    selectKey: (id: string) => panel.selectKey(ctx, id),
    selectModel: (model: string) => panel.selectModel(ctx, model),
    reloadGroups: () => panel.reloadGroups(ctx),
    reloadKeys: () => panel.reloadKeys(ctx),
    createKey: () => actions.createKey(ctx),
    apply: () => actions.applySelection(ctx),
    restore: () => actions.restoreClient(ctx),
    checkConnection: () => check.checkConnection(ctx),
    cancelCheck: () => check.cancelCheck(ctx),
    answerConfirm: (ok: boolean) => {
      const resolve = answer;
      answer = null;
      store.set({ confirming: null });
      resolve?.(ok);
    },
    openCopies: () => copies.openCopies(ctx),
    closeCopies: () => copies.closeCopies(ctx),
    restoreCopy: (copy: BackupCopy) => copies.restoreCopy(ctx, copy),
  };
}

export type WindowModel = ReturnType<typeof createWindowModel>;

export function createBrowserModel(): WindowModel {
  return createWindowModel({
    core: connectCore(),
    storage: () => window.localStorage,
  });
}
