// The one module that talks to the native core through window.__TARNWICK__.

import {
  type Account,
  type Applied,
  type ArgsOf,
  type BackupCopy,
  type CheckStep,
  CLIENT_COMMANDS,
  type ClientStatus,
  type ClientKind,
  type CommandName,
  type ErrorCode,
  type Group,
  type KeySummary,
  type Platform,
  type Restarted,
  type ResultOf,
  type SavedCredentials,
} from './generated/commands';

export type {
  Account,
  BackupCopy,
  CheckStep,
  ClientKind,
  ClientStatus,
  ErrorCode,
  Group,
  KeySummary,
  Platform,
  SavedCredentials,
};

// What an apply answers: desktop clients also say whether the app could be started again.
export type ApplyResult = Applied & Partial<Restarted>;

// One step of a client's connection check; ok null means the step was skipped.
export type CheckStepName = CheckStep['step'];

export interface TarnwickBridge {
  invoke(cmd: string, args: object): Promise<unknown>;
  serviceRoot: string;
}

declare global {
  interface Window {
    __TARNWICK__?: TarnwickBridge;
  }
}

export const BRIDGE_MISSING = '未连接到 Tarnwick 程序：请在 Tarnwick 窗口中打开此页面。';

export interface Core {
  readonly connected: boolean;
  readonly serviceRoot: string;
  restoreSession(): Promise<Account | null>;
  getSavedCredentials(): Promise<SavedCredentials | null>;
  login(email: string, password: string, rememberCredentials: boolean): Promise<Account>;
  forgetSavedCredentials(): Promise<null>;
  logout(): Promise<null>;
  forgetLocalData(): Promise<null>;
  refreshBalance(): Promise<number>;
  listAvailableGroups(): Promise<Group[]>;
  listGroupKeys(groupId: number): Promise<KeySummary[]>;
  createGroupKey(groupId: number, platform: Platform): Promise<{ key: KeySummary; key_created: boolean }>;
  listModels(groupId: number, keyId: number, platform: Platform): Promise<string[]>;
  apply(kind: ClientKind, groupId: number, keyId: number, model: string): Promise<ApplyResult>;
  restore(kind: ClientKind): Promise<Restarted | boolean>;
  checkClient(kind: ClientKind): Promise<CheckStep[]>;
  checkStep(kind: ClientKind, step: CheckStepName): Promise<CheckStep>;
  clientStatus(kind: ClientKind): Promise<ClientStatus>;
  listBackups(): Promise<BackupCopy[]>;
  restoreBackup(id: number): Promise<BackupCopy>;
  openUrl(url: string): Promise<null>;
}

// A failed command: the core's message, shown as it is, and its code, which is what the page
// recognises a failure by.
export class CoreFailure extends Error {
  constructor(
    message: string,
    readonly code: ErrorCode | string,
  ) {
    super(message);
  }
}

// The shell rejects with an Error carrying the message text; anything else still becomes one
// readable line.
export function messageOf(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

// The failure's code; 'general' for one that carries none.
export function codeOf(reason: unknown): ErrorCode | string {
  const code = typeof reason === 'object' && reason !== null ? (reason as { code?: unknown }).code : undefined;
  return typeof code === 'string' ? code : 'general';
}

export function connectCore(): Core {
  const bridge = typeof window === 'undefined' ? undefined : window.__TARNWICK__;
  const connected = !!bridge && typeof bridge.invoke === 'function';

  async function call<C extends CommandName>(
    cmd: C,
    ...rest: {} extends ArgsOf<C> ? [] : [ArgsOf<C>]
  ): Promise<ResultOf<C>> {
    if (!connected || !bridge) throw new CoreFailure(BRIDGE_MISSING, 'general');
    try {
      return (await bridge.invoke(cmd, rest[0] ?? {})) as ResultOf<C>;
    } catch (reason) {
      throw new CoreFailure(messageOf(reason), codeOf(reason));
    }
  }

  return {
    connected,
    serviceRoot: connected && typeof bridge?.serviceRoot === 'string' ? bridge.serviceRoot : '',
    restoreSession: () => call('restore_session'),
    getSavedCredentials: () => call('get_saved_credentials'),
    login: (email, password, rememberCredentials) => call('login', { email, password, rememberCredentials }),
    forgetSavedCredentials: () => call('forget_saved_credentials'),
    logout: () => call('logout'),
    forgetLocalData: () => call('forget_local_data'),
    refreshBalance: () => call('refresh_balance'),
    listAvailableGroups: () => call('list_available_groups'),
    listGroupKeys: (groupId) => call('list_group_keys', { groupId }),
    createGroupKey: (groupId, platform) => call('create_group_key', { groupId, platform }),
    listModels: (groupId, keyId, platform) => call('list_models', { groupId, keyId, platform }),
    apply: (kind, groupId, keyId, model) => call(CLIENT_COMMANDS[kind].apply, { groupId, keyId, model }),
    restore: (kind) => call(CLIENT_COMMANDS[kind].restore),
    checkClient: (client) => call('check_client', { client }),
    checkStep: (client, step) => call('check_client_step', { client, step }),
    clientStatus: (client) => call('client_status', { client }),
    listBackups: () => call('list_backups'),
    restoreBackup: (id) => call('restore_backup', { id }),
    openUrl: (url) => call('open_url', { url }),
  };
}
