// The configuration panel's three loads, tab switching and selection changes.
import type { ClientKind } from './bridge';
import { CLIENTS } from './clients';
import { type Context, type LoadRun, messageText, platformOf, remember } from './context';
import { DEFAULT_KEY_NAME } from './generated/commands';
import { READ_FAILED, readSelection } from './selection';
import { keysReady, type WindowState } from './store';

const GROUP_GONE = '上次选择的分组已不可用，请重新选择分组。';
const KEY_GONE_OTHER = '上次选择的密钥已不可用，已选择其他可用密钥，请确认。';
const KEY_GONE_NONE = '上次选择的密钥已不可用，请创建密钥。';

function startRun(previous: LoadRun | null): LoadRun {
  if (previous) previous.active = false;
  return { active: true };
}

const email = (s: WindowState) => s.account?.email ?? null;

export function watchLoads(ctx: Context): void {
  const { store } = ctx;
  store.watch(
    (s) => JSON.stringify([email(s), s.groupReload, s.kind]),
    () => loadGroups(ctx),
  );
  store.watch(
    (s) => JSON.stringify([email(s), s.selectedGroup, s.keyReload, s.kind]),
    () => loadKeys(ctx),
  );
  store.watch(
    (s) => JSON.stringify([email(s), s.selectedGroup, s.selectedKey, keysReady(s), s.kind]),
    () => loadModels(ctx),
  );
}

function loadGroups(ctx: Context): void {
  const { store, core } = ctx;
  const run = (ctx.groupsRun = startRun(ctx.groupsRun));
  const s = store.get();
  if (!s.account) {
    run.active = false;
    return;
  }

  const read = readSelection(ctx.storage, s.account.email, s.kind);
  ctx.remembered = read.ok ? read.selection : null;
  store.set({
    groups: [],
    selectedGroup: '',
    groupsError: '',
    groupNotice: '',
    storageNotice: read.ok ? '' : READ_FAILED,
    selectedModel: ctx.remembered?.model ?? '',
    groupsLoading: true,
  });

  const { platform, platformLabel } = CLIENTS[s.kind];
  core.listAvailableGroups().then(
    (all) => {
      if (!run.active) return;
      const groups = all.filter(
        (g) =>
          String(g.platform ?? '')
            .trim()
            .toLowerCase() === platform,
      );
      const wanted = ctx.remembered?.groupId ?? '';
      const found = wanted !== '' && groups.some((g) => String(g.id) === wanted);
      store.set({
        groups,
        groupsLoading: false,
        groupsError:
          groups.length === 0 ? `当前账户没有可用的 ${platformLabel} 密钥分组，请先在中转站后台配置分组权限。` : '',
        selectedGroup: found ? wanted : '',
        groupNotice: wanted !== '' && !found ? GROUP_GONE : '',
      });
    },
    (reason) => {
      if (!run.active) return;
      store.set({ groupsError: messageText(reason), groupsLoading: false });
    },
  );
}

function loadKeys(ctx: Context): void {
  const { store, core } = ctx;
  const run = (ctx.keysRun = startRun(ctx.keysRun));
  store.set({ keys: [], selectedKey: '', keysLoadedFor: '', keysError: '', keyNotice: '', keysLoading: false });
  const s = store.get();
  if (!s.account || s.selectedGroup === '') {
    run.active = false;
    return;
  }
  const group = s.selectedGroup;
  store.set({ keysLoading: true });

  core.listGroupKeys(Number(group)).then(
    (keys) => {
      if (!run.active) return;
      const rememberedSel = ctx.remembered;
      const wanted = rememberedSel && rememberedSel.groupId === group ? rememberedSel.keyId : '';
      const chosen =
        (wanted !== '' ? keys.find((k) => String(k.id) === wanted) : undefined) ??
        keys.find((k) => k.name === DEFAULT_KEY_NAME) ??
        keys[0];
      const selectedKey = chosen ? String(chosen.id) : '';
      const gone = wanted !== '' && !keys.some((k) => String(k.id) === wanted);
      store.batch(() => {
        store.set({
          keys,
          keysLoadedFor: group,
          selectedKey,
          keyNotice: gone ? (keys.length > 0 ? KEY_GONE_OTHER : KEY_GONE_NONE) : '',
          keysLoading: false,
        });
        remember(ctx, group, selectedKey, rememberedSel?.model ?? '');
      });
    },
    (reason) => {
      if (!run.active) return;
      store.set({ keysError: messageText(reason), keysLoading: false });
    },
  );
}

function loadModels(ctx: Context): void {
  const { store, core } = ctx;
  const generation = ++ctx.modelGeneration;
  const s = store.get();
  const group = s.selectedGroup;
  const key = s.selectedKey;
  store.set({ models: [], modelNotice: '', modelsError: '' });
  if (!s.account || !keysReady(s) || key === '') {
    store.set({ modelsLoading: false });
    return;
  }
  store.set({ modelsLoading: true });

  core.listModels(Number(group), Number(key), platformOf(ctx)).then(
    (models) => {
      if (ctx.modelGeneration !== generation) return;
      const previous = store.get().selectedModel;
      const chosen = models.includes(previous) ? previous : (models[0] ?? previous);
      store.batch(() => {
        const patch: Partial<WindowState> = { models, modelsLoading: false };
        if (chosen !== previous) {
          patch.selectedModel = chosen;
          if (previous !== '') patch.modelNotice = `上次选择的模型已不可用，已选择 ${chosen}，请确认。`;
        }
        store.set(patch);
        remember(ctx, group, key, chosen);
      });
    },
    (reason) => {
      if (ctx.modelGeneration !== generation) return;
      store.set({ modelsError: messageText(reason), modelsLoading: false });
    },
  );
}

// Only the part of the model panel reset that both a tab switch and sign-out share.
function clearModels(ctx: Context): Partial<WindowState> {
  ctx.modelGeneration += 1;
  return { selectedModel: '', models: [], modelsLoading: false, modelNotice: '', modelsError: '' };
}

export function selectTab(ctx: Context, kind: ClientKind): void {
  const { store } = ctx;
  const s = store.get();
  if (s.busy || s.kind === kind) return;
  ctx.remembered = null;
  store.set({
    kind,
    groups: [],
    selectedGroup: '',
    keys: [],
    selectedKey: '',
    keysLoadedFor: '',
    groupsLoading: true,
    keysLoading: false,
    groupsError: '',
    keysError: '',
    groupNotice: '',
    keyNotice: '',
    storageNotice: '',
    status: '',
    error: '',
    ...clearModels(ctx),
  });
}

export function resetPanelForSignOut(ctx: Context): void {
  ctx.remembered = null;
  ctx.store.set({
    groups: [],
    selectedGroup: '',
    groupsError: '',
    groupNotice: '',
    groupsLoading: false,
    keys: [],
    selectedKey: '',
    keysLoadedFor: '',
    keysError: '',
    keyNotice: '',
    storageNotice: '',
    keysLoading: false,
    ...clearModels(ctx),
  });
}

export function selectGroup(ctx: Context, groupId: string): void {
  const { store } = ctx;
  store.batch(() => {
    store.set({ selectedGroup: groupId, selectedKey: '', groupNotice: '', error: '', status: '' });
    remember(ctx, groupId, '', store.get().selectedModel);
  });
}

export function selectKey(ctx: Context, keyId: string): void {
  const { store } = ctx;
  store.batch(() => {
    store.set({ selectedKey: keyId, keyNotice: '' });
    const s = store.get();
    remember(ctx, s.selectedGroup, keyId, s.selectedModel);
  });
}

export function selectModel(ctx: Context, model: string): void {
  const { store } = ctx;
  store.batch(() => {
    store.set({ selectedModel: model });
    const s = store.get();
    const r = ctx.remembered;
    const key = s.selectedKey !== '' ? s.selectedKey : r && r.groupId === s.selectedGroup ? r.keyId : '';
    remember(ctx, s.selectedGroup, key, model);
  });
}

export function reloadGroups(ctx: Context): void {
  ctx.store.set((s) => ({ groupReload: s.groupReload + 1 }));
}

export function reloadKeys(ctx: Context): void {
  ctx.store.set((s) => ({ keyReload: s.keyReload + 1 }));
}
