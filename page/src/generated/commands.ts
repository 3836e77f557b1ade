// Generated from the core's command table by tarnwick-bindings when the program is built;
// edit the table, not this file.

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

export interface CreatedKey {
  key: KeySummary;
  key_created: boolean;
}

export interface Applied {
  balance: number;
  key: KeySummary;
  files: string[];
}

export interface Restarted {
  launch_error: string | null;
}

export interface CheckStep {
  step: 'files' | 'overrides' | 'key' | 'model' | 'request';
  ok: boolean | null;
  detail: string;
  ms: number;
}

export interface BackupCopy {
  id: number;
  client: string;
  file: string;
  time: string | null;
  size: number;
}

export interface Commands {
  login: {
    args: { email: string; password: string; rememberCredentials: boolean };
    result: Account;
  };
  restore_session: {
    args: Record<string, never>;
    result: Account | null;
  };
  get_saved_credentials: {
    args: Record<string, never>;
    result: SavedCredentials | null;
  };
  forget_saved_credentials: {
    args: Record<string, never>;
    result: null;
  };
  logout: {
    args: Record<string, never>;
    result: null;
  };
  refresh_balance: {
    args: Record<string, never>;
    result: number;
  };
  list_available_groups: {
    args: Record<string, never>;
    result: Group[];
  };
  list_group_keys: {
    args: { groupId: number };
    result: KeySummary[];
  };
  create_group_key: {
    args: { groupId: number; platform: string };
    result: CreatedKey;
  };
  list_models: {
    args: { groupId: number; keyId: number; platform: string };
    result: string[];
  };
  check_client: {
    args: { client: string };
    result: CheckStep[];
  };
  list_backups: {
    args: Record<string, never>;
    result: BackupCopy[];
  };
  restore_backup: {
    args: { id: number };
    result: BackupCopy;
  };
  enable_codex: {
    args: { groupId: number; keyId: number; model: string };
    result: Applied & Restarted;
  };
  reset_chatgpt_login: {
    args: Record<string, never>;
    result: Restarted;
  };
  configure_codex: {
    args: { groupId: number; keyId: number; model: string };
    result: Applied;
  };
  restore_codex: {
    args: Record<string, never>;
    result: boolean;
  };
  configure_claude: {
    args: { groupId: number; keyId: number; model: string };
    result: Applied;
  };
  restore_claude_code: {
    args: Record<string, never>;
    result: boolean;
  };
  enable_claude_desktop: {
    args: { groupId: number; keyId: number; model: string };
    result: Applied & Restarted;
  };
  restore_claude_desktop: {
    args: Record<string, never>;
    result: Restarted;
  };
  open_url: {
    args: { url: string };
    result: null;
  };
}

export type CommandName = keyof Commands;
export type ArgsOf<C extends CommandName> = Commands[C]['args'];
export type ResultOf<C extends CommandName> = Commands[C]['result'];

export const CLIENT_COMMANDS = {
  chatgpt: { platform: 'openai', apply: 'enable_codex', restore: 'reset_chatgpt_login' },
  codex: { platform: 'openai', apply: 'configure_codex', restore: 'restore_codex' },
  claude: { platform: 'anthropic', apply: 'configure_claude', restore: 'restore_claude_code' },
  'claude-desktop': { platform: 'anthropic', apply: 'enable_claude_desktop', restore: 'restore_claude_desktop' },
} as const;

export type ClientKind = keyof typeof CLIENT_COMMANDS;
export type Platform = (typeof CLIENT_COMMANDS)[ClientKind]['platform'];
