// Everything that differs between the client tabs. The kinds, their tab titles, labels and the
// texts the command line shows too come from the core's client table.
import { CLIENT_COMMANDS, CLIENT_KINDS } from './generated/commands';
import type { ClientKind, Platform } from './bridge';

export { CLIENT_KINDS };

interface CommonTexts {
  tab: string;
  platform: Platform;
  platformLabel: string;
  primary: string;
  note: string;
  applying: string;
  applied: string;
  restoreButton: string;
  restoreConfirm: string;
  restoring: string;
  restored: string;
}

// A desktop app is restarted by apply and restore, and a failed start is shown after the lead
// text; a command-line client is not, and its restore may find nothing to remove.
export type ClientTexts = CommonTexts &
  ({ restartsApp: true; restoredNotStarted: string } | { restartsApp: false; nothingToRestore: string });

function fromCore(kind: ClientKind) {
  const c = CLIENT_COMMANDS[kind];
  return {
    tab: c.title,
    platform: c.platform,
    platformLabel: c.platformLabel,
    applying: c.applying,
    applied: c.applied,
    restoreConfirm: c.restoreConfirm,
    restoring: c.restoring,
    restored: c.restored,
  };
}

export const CLIENTS: Record<ClientKind, ClientTexts> = {
  chatgpt: {
    ...fromCore('chatgpt'),
    primary: '启动ChatGPT',
    note: '保存配置后会重新启动 ChatGPT。',
    restoreButton: '恢复原 ChatGPT 配置',
    restartsApp: true,
    restoredNotStarted: CLIENT_COMMANDS.chatgpt.restoreLaunchFailed,
  },
  // Codex alone (CLI or editor extension): the ChatGPT tab's files, no app is restarted.
  codex: {
    ...fromCore('codex'),
    primary: '保存 Codex 配置',
    note: '与 ChatGPT 共用 Codex 配置文件，重新打开 Codex 后生效。',
    restoreButton: '恢复原 Codex 配置',
    restartsApp: false,
    nothingToRestore: CLIENT_COMMANDS.codex.nothingToRestore,
  },
  'claude-code': {
    ...fromCore('claude-code'),
    primary: '保存 Claude Code 配置',
    note: '保存到 Claude Code 用户配置，重新打开 CLI 后生效。',
    restoreButton: '恢复原 Claude Code 配置',
    restartsApp: false,
    nothingToRestore: CLIENT_COMMANDS['claude-code'].nothingToRestore,
  },
  'claude-desktop': {
    ...fromCore('claude-desktop'),
    primary: '启动 Claude',
    note: '保存配置后会重新启动 Claude。',
    restoreButton: '恢复原 Claude 配置',
    restartsApp: true,
    restoredNotStarted: CLIENT_COMMANDS['claude-desktop'].restoreLaunchFailed,
  },
};
