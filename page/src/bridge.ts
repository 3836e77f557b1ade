// The one module that talks to the native core through window.__TARNWICK__.

export type ClientKind = 'chatgpt' | 'codex' | 'claude' | 'claude-desktop';
export type Platform = 'openai' | 'anthropic';

export interface Account {
  email: string;
  balance: number;
}

export interface SavedCredentials {
  email: string;
  password: string;
}

export interface Group {
  id: number;
  name: string;
  platform: string;
}

export interface KeySummary {
  id: number;
  name: string;
  preview: string;
}

export interface ApplyResult {
  balance: number;
  key: KeySummary;
  launch_error?: string | null;
}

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
  forgetSavedCredentials(): Promise<void>;
  logout(): Promise<void>;
  refreshBalance(): Promise<number>;
  listAvailableGroups(): Promise<Group[]>;
  listGroupKeys(groupId: number): Promise<KeySummary[]>;
  createGroupKey(groupId: number, platform: Platform): Promise<{ key: KeySummary; key_created: boolean }>;
  listModels(groupId: number, keyId: number, platform: Platform): Promise<string[]>;
  apply(kind: ClientKind, groupId: number, keyId: number, model: string): Promise<ApplyResult>;
  restore(kind: ClientKind): Promise<{ launch_error: string | null } | boolean>;
  openUrl(url: string): Promise<void>;
}

// The shell rejects with the message text; anything else still becomes one readable line.
export function messageOf(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

const APPLY_COMMANDS: Record<ClientKind, string> = {
  chatgpt: 'enable_codex',
  codex: 'configure_codex',
  claude: 'configure_claude',
  'claude-desktop': 'enable_claude_desktop',
};

const RESTORE_COMMANDS: Record<ClientKind, string> = {
  chatgpt: 'reset_chatgpt_login',
  codex: 'restore_codex',
  claude: 'restore_claude_code',
  'claude-desktop': 'restore_claude_desktop',
};

export function connectCore(): Core {
  const bridge = typeof window === 'undefined' ? undefined : window.__TARNWICK__;
  const connected = !!bridge && typeof bridge.invoke === 'function';

  async function call<T>(cmd: string, args: object = {}): Promise<T> {
    if (!connected || !bridge) throw BRIDGE_MISSING;
    try {
      return (await bridge.invoke(cmd, args)) as T;
    } catch (reason) {
      throw messageOf(reason);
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
    refreshBalance: () => call('refresh_balance'),
    listAvailableGroups: () => call('list_available_groups'),
    listGroupKeys: (groupId) => call('list_group_keys', { groupId }),
    createGroupKey: (groupId, platform) => call('create_group_key', { groupId, platform }),
    listModels: (groupId, keyId, platform) => call('list_models', { groupId, keyId, platform }),
    apply: (kind, groupId, keyId, model) => call(APPLY_COMMANDS[kind], { groupId, keyId, model }),
    restore: (kind) => call(RESTORE_COMMANDS[kind]),
    openUrl: (url) => call('open_url', { url }),
  };
}
