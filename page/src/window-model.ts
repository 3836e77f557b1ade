// Puts the store, the core and the flows together into what the views call.
import * as account from './account';
import * as actions from './actions';
import * as check from './check';
import * as copies from './copies';
import { type BackupCopy, type ClientKind, type Core, connectCore } from './bridge';
import type { Context } from './context';
import * as panel from './panel';
import type { StorageSource } from './selection';
import { Store } from './store';

export interface WindowDeps {
  core: Core;
  storage: StorageSource;
  confirm: (text: string) => boolean;
}

export function createWindowModel(deps: WindowDeps) {
  const ctx: Context = {
    store: new Store(),
    ...deps,
    remembered: null,
    groupsRun: null,
    keysRun: null,
    modelGeneration: 0,
    signOuts: 0,
  };
  panel.watchLoads(ctx);
  const { store } = ctx;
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
    confirm: (text) => window.confirm(text),
  });
}
