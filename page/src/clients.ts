// Everything that differs between the client tabs.
import type { ClientKind, Platform } from './bridge';

interface CommonTexts {
  tab: string;
  platform: Platform;
  platformLabel: 'OpenAI' | 'Claude';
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

export const CLIENT_KINDS: readonly ClientKind[] = ['chatgpt', 'codex', 'claude', 'claude-desktop'];

export const CLIENTS: Record<ClientKind, ClientTexts> = {
  chatgpt: {
    tab: 'ChatGPT',
    platform: 'openai',
    platformLabel: 'OpenAI',
    primary: '启动ChatGPT',
    note: '保存配置后会重新启动 ChatGPT。',
    applying: '正在保存配置并重新启动 ChatGPT...',
    applied: 'ChatGPT 已启动，已使用所选密钥。',
    restoreButton: '恢复原 ChatGPT 配置',
    restoreConfirm:
      '将关闭并重新打开 ChatGPT，清除客户端当前登录信息并恢复默认连接设置。客户端中正在进行的任务会中断，共用该登录缓存的 CLI/IDE 后续也需要重新登录。是否继续？',
    restoring: '正在重置 ChatGPT 登录状态...',
    restored: 'ChatGPT 登录状态已重置，客户端已重新打开，请重新登录。',
    restartsApp: true,
    restoredNotStarted: '登录状态已重置，请手动打开 ChatGPT 重新登录：',
  },
  // Codex alone (CLI or editor extension): the ChatGPT tab's files, no app is restarted.
  codex: {
    tab: 'Codex',
    platform: 'openai',
    platformLabel: 'OpenAI',
    primary: '保存 Codex 配置',
    note: '与 ChatGPT 共用 Codex 配置文件，重新打开 Codex 后生效。',
    applying: '正在保存 Codex 配置...',
    applied: 'Codex 配置已保存，请重新打开 Codex 后使用。',
    restoreButton: '恢复原 Codex 配置',
    restoreConfirm:
      '将清除 Codex 当前登录信息并恢复默认连接设置。ChatGPT 与 Codex 共用这些文件，ChatGPT 客户端和共用该登录缓存的 CLI/IDE 后续也需要重新登录。是否继续？',
    restoring: '正在恢复 Codex 配置...',
    restored: 'Codex 配置已恢复，请重新打开 Codex 后重新登录。',
    restartsApp: false,
    nothingToRestore: 'Codex 已是默认连接设置，无需恢复。',
  },
  claude: {
    tab: 'Claude Code',
    platform: 'anthropic',
    platformLabel: 'Claude',
    primary: '保存 Claude Code 配置',
    note: '保存到 Claude Code 用户配置，重新打开 CLI 后生效。',
    applying: '正在保存 Claude Code 配置...',
    applied: 'Claude Code 配置已保存，请重新打开 CLI 后使用。',
    restoreButton: '恢复原 Claude Code 配置',
    restoreConfirm: '将从 Claude Code 用户配置中移除Brivane 的中转地址、密钥和模型设置，其他设置保持不变。是否继续？',
    restoring: '正在恢复 Claude Code 配置...',
    restored: 'Claude Code 配置已恢复，请重新打开 CLI 后生效。',
    restartsApp: false,
    nothingToRestore: 'Claude Code 未使用Brivane 配置，无需恢复。',
  },
  'claude-desktop': {
    tab: 'Claude客户端',
    platform: 'anthropic',
    platformLabel: 'Claude',
    primary: '启动 Claude',
    note: '保存配置后会重新启动 Claude。',
    applying: '正在保存配置并重新启动 Claude...',
    applied: 'Claude 已启动，已使用所选密钥。',
    restoreButton: '恢复原 Claude 配置',
    restoreConfirm:
      '将关闭并重新打开 Claude，移除Tarnwick 配置并恢复客户端原有连接设置。客户端中正在进行的任务会中断。是否继续？',
    restoring: '正在恢复 Claude 配置...',
    restored: 'Claude 配置已恢复，客户端已重新打开。',
    restartsApp: true,
    restoredNotStarted: '配置已恢复，请手动打开 Claude：',
  },
};
