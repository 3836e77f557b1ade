import { fireEvent, screen, waitFor } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import {
  connectedBridge,
  deferred,
  EMAIL,
  fail,
  footer,
  keySelect,
  modelSelect,
  panelSettled,
  remembered,
  start,
  key,
  keyLabels,
  answerDialog,
} from './support';

const CHATGPT_KEY = 'velloro.selection.v1:' + EMAIL;
const CODEX_KEY = 'velloro.selection.v1:codex:' + EMAIL;
const CLAUDE_KEY = 'velloro.selection.v1:claude:' + EMAIL;
const DESKTOP_KEY = 'velloro.selection.v1:claude-desktop:' + EMAIL;
const ENTRY = {
  chatgpt: CHATGPT_KEY,
  codex: CODEX_KEY,
  'claude-code': CLAUDE_KEY,
  'claude-desktop': DESKTOP_KEY,
} as const;
const TAB = {
  chatgpt: 'ChatGPT',
  codex: 'Codex',
  'claude-code': 'Claude Code',
  'claude-desktop': 'Claude客户端',
} as const;
const GROUP = { chatgpt: '1', codex: '1', 'claude-code': '2', 'claude-desktop': '4' } as const;
const KEY = { chatgpt: '11', codex: '12', 'claude-code': '21', 'claude-desktop': '41' } as const;
type Kind = keyof typeof TAB;

const primary = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;

async function openTab(kind: Kind, bridge = connectedBridge(), model = 'm-1') {
  window.localStorage.setItem(ENTRY[kind], JSON.stringify({ groupId: GROUP[kind], keyId: KEY[kind], model }));
  bridge.on('list_models', () => ['m-1', 'm-2']);
  start(bridge);
  await screen.findByRole('tablist');
  if (kind !== 'chatgpt') fireEvent.click(screen.getByRole('tab', { name: TAB[kind] }));
  await panelSettled();
  return bridge;
}

describe('apply', () => {
  const launched = { balance: 8.25, key: key(77, 'new', 'sk-...77'), launch_error: null };

  it.each([
    [
      'chatgpt',
      '启动ChatGPT',
      'enable_codex',
      '正在保存配置并重新启动 ChatGPT...',
      launched,
      'ChatGPT 已启动，已使用所选密钥。',
      '',
    ],
    [
      'claude-desktop',
      '启动 Claude',
      'enable_claude_desktop',
      '正在保存配置并重新启动 Claude...',
      launched,
      'Claude 已启动，已使用所选密钥。',
      '',
    ],
    [
      'claude-code',
      '保存 Claude Code 配置',
      'configure_claude',
      '正在保存 Claude Code 配置...',
      { balance: 8.25, key: launched.key },
      'Claude Code 配置已保存，请重新打开 CLI 后使用。',
      '',
    ],
    [
      'codex',
      '保存 Codex 配置',
      'configure_codex',
      '正在保存 Codex 配置...',
      { balance: 8.25, key: launched.key },
      'Codex 配置已保存，请重新打开 Codex 后使用。',
      '',
    ],
    [
      'chatgpt',
      '启动ChatGPT',
      'enable_codex',
      '正在保存配置并重新启动 ChatGPT...',
      { ...launched, launch_error: '无法启动 ChatGPT（0x80040154）。' },
      '',
      '配置已保存，但客户端未能按新配置启动：无法启动 ChatGPT（0x80040154）。',
    ],
    [
      'claude-desktop',
      '启动 Claude',
      'enable_claude_desktop',
      '正在保存配置并重新启动 Claude...',
      { ...launched, launch_error: '找不到 Claude。' },
      '',
      '配置已保存，但客户端未能按新配置启动：找不到 Claude。',
    ],
  ] as const)(
    'on %s, %s calls %s and reports the outcome',
    async (kind, label, command, running, result, status, error) => {
      const answer = deferred();
      const bridge = await openTab(
        kind,
        connectedBridge().on(command, () => answer.promise),
      );
      fireEvent.click(primary(label));
      await waitFor(() => expect(footer().textContent).toBe(running));
      expect(primary('正在处理…').disabled).toBe(true);
      expect(bridge.argsOf(command)).toEqual([
        { groupId: Number(GROUP[kind]), keyId: Number(KEY[kind]), model: 'm-1' },
      ]);

      answer.resolve(result);
      await waitFor(() => expect(primary(label).disabled).toBe(false));
      expect(footer().textContent).toBe(error || status);
      expect(footer().querySelector('[role=alert]') !== null).toBe(error !== '');
      // Balance and key are updated even when the restart failed.
      expect(screen.getByText('US$8.25')).toBeTruthy();
      expect(keySelect().value).toBe('77');
      expect(keyLabels().at(-1)).toBe('new（sk-...77）');
      expect(remembered(ENTRY[kind])).toEqual({ groupId: GROUP[kind], keyId: '77', model: 'm-1' });
    },
  );

  it('replaces the applied key in place of the one with its id and shows the failure text', async () => {
    const bridge = await openTab(
      'chatgpt',
      connectedBridge().queue(
        'enable_codex',
        () => ({ balance: 1, key: key(11, 'renamed', 'sk-...zz'), launch_error: '' }),
        fail('分组不可用。'),
      ),
    );
    fireEvent.click(primary('启动ChatGPT'));
    await waitFor(() => expect(footer().textContent).toBe('ChatGPT 已启动，已使用所选密钥。'));
    expect(keyLabels()).toEqual(['Brivane（sk-...b2）', 'renamed（sk-...zz）']);

    fireEvent.click(primary('启动ChatGPT'));
    await waitFor(() => expect(footer().textContent).toBe('分组不可用。'));
    expect(footer().classList.contains('footer-error')).toBe(true);
    expect(bridge.argsOf('enable_codex')).toHaveLength(2);
  });

  it('refuses a model name that fails the model test', async () => {
    const bridge = connectedBridge();
    await openTab('chatgpt', bridge);
    bridge.on('list_models', () => ['bad model']);
    fireEvent.click(screen.getByRole('button', { name: '刷新密钥' }));
    await panelSettled();
    expect(modelSelect().value).toBe('bad model');
    fireEvent.click(primary('启动ChatGPT'));
    expect(footer().textContent).toBe('请选择模型。');
    expect(bridge.argsOf('enable_codex')).toEqual([]);
  });

  it('stays disabled while the selected model is only white space', async () => {
    const bridge = connectedBridge();
    window.localStorage.setItem(CHATGPT_KEY, JSON.stringify({ groupId: '1', keyId: '11', model: '' }));
    start(bridge.on('list_models', () => ['   ']));
    await panelSettled();
    expect(primary('启动ChatGPT').disabled).toBe(true);
  });

  it('stays disabled while models load', async () => {
    window.localStorage.setItem(CHATGPT_KEY, JSON.stringify({ groupId: '1', keyId: '11', model: 'gpt-5' }));
    start(connectedBridge().on('list_models', () => new Promise(() => {})));
    await waitFor(() => expect(modelSelect().value).toBe('gpt-5'));
    expect(primary('启动ChatGPT').disabled).toBe(true);
  });
});

describe('create key', () => {
  it.each([
    [true, '已创建“Brivane”密钥。'],
    [false, '已存在“Brivane”密钥，已自动选中。'],
  ])('with key_created %s selects the key once and says %s', async (created, status) => {
    window.localStorage.setItem(CHATGPT_KEY, JSON.stringify({ groupId: '3', keyId: '', model: 'gpt-5' }));
    const answer = deferred();
    const bridge = connectedBridge().on('create_group_key', () => answer.promise);
    start(bridge);
    fireEvent.click(await screen.findByRole('button', { name: '创建密钥' }));
    await waitFor(() => expect(footer().textContent).toBe('正在创建密钥…'));
    expect(screen.getByRole('button', { name: '正在创建…' })).toBeTruthy();
    expect(bridge.argsOf('create_group_key')).toEqual([{ groupId: 3, platform: 'openai' }]);

    answer.resolve({ key: key(31, 'Brivane', 'sk-...31'), key_created: created });
    await waitFor(() => expect(footer().textContent).toBe(status));
    await panelSettled();
    expect(keyLabels()).toEqual(['Brivane（sk-...31）']);
    expect(keySelect().value).toBe('31');
    expect(bridge.argsOf('list_models')).toEqual([{ groupId: 3, keyId: 31, platform: 'openai' }]);
    expect(remembered(CHATGPT_KEY)).toEqual({ groupId: '3', keyId: '31', model: 'gpt-5' });
  });

  it('shows a failure in the footer and keeps the selection', async () => {
    window.localStorage.setItem(CHATGPT_KEY, JSON.stringify({ groupId: '3', keyId: '', model: '' }));
    start(connectedBridge().on('create_group_key', fail('无法创建密钥。')));
    fireEvent.click(await screen.findByRole('button', { name: '创建密钥' }));
    await waitFor(() => expect(footer().textContent).toBe('无法创建密钥。'));
    expect(screen.getByRole('button', { name: '创建密钥' })).toBeTruthy();
  });
});

describe('restore', () => {
  it.each([
    [
      'chatgpt',
      '恢复原 ChatGPT 配置',
      'reset_chatgpt_login',
      { launch_error: null },
      '正在重置 ChatGPT 登录状态...',
      'ChatGPT 登录状态已重置，客户端已重新打开，请重新登录。',
      false,
    ],
    [
      'chatgpt',
      '恢复原 ChatGPT 配置',
      'reset_chatgpt_login',
      { launch_error: '无法启动。' },
      '正在重置 ChatGPT 登录状态...',
      '登录状态已重置，请手动打开 ChatGPT 重新登录：无法启动。',
      true,
    ],
    [
      'claude-code',
      '恢复原 Claude Code 配置',
      'restore_claude_code',
      true,
      '正在恢复 Claude Code 配置...',
      'Claude Code 配置已恢复，请重新打开 CLI 后生效。',
      false,
    ],
    [
      'claude-code',
      '恢复原 Claude Code 配置',
      'restore_claude_code',
      false,
      '正在恢复 Claude Code 配置...',
      'Claude Code 未使用Brivane 配置，无需恢复。',
      false,
    ],
    [
      'codex',
      '恢复原 Codex 配置',
      'restore_codex',
      true,
      '正在恢复 Codex 配置...',
      'Codex 配置已恢复，请重新打开 Codex 后重新登录。',
      false,
    ],
    [
      'codex',
      '恢复原 Codex 配置',
      'restore_codex',
      false,
      '正在恢复 Codex 配置...',
      'Codex 已是默认连接设置，无需恢复。',
      false,
    ],
    [
      'claude-desktop',
      '恢复原 Claude 配置',
      'restore_claude_desktop',
      { launch_error: null },
      '正在恢复 Claude 配置...',
      'Claude 配置已恢复，客户端已重新打开。',
      false,
    ],
    [
      'claude-desktop',
      '恢复原 Claude 配置',
      'restore_claude_desktop',
      { launch_error: '找不到 Claude。' },
      '正在恢复 Claude 配置...',
      '配置已恢复，请手动打开 Claude：找不到 Claude。',
      true,
    ],
  ] as const)('on %s, %s asks first, then calls %s', async (kind, label, command, result, running, shown, isError) => {
    const answer = deferred();
    const bridge = await openTab(
      kind,
      connectedBridge().on(command, () => answer.promise),
    );
    const before = window.localStorage.getItem(ENTRY[kind]);
    const footerBefore = footer().textContent;
    fireEvent.click(primary(label));
    await answerDialog(false);
    expect(bridge.argsOf(command)).toEqual([]);
    expect(footer().textContent).toBe(footerBefore);

    fireEvent.click(primary(label));
    expect(await answerDialog(true)).toMatch(/是否继续？$/);
    await waitFor(() => expect(footer().textContent).toBe(running));
    expect(primary(label).disabled).toBe(true);
    answer.resolve(result);
    await waitFor(() => expect(footer().textContent).toBe(shown));
    expect(footer().classList.contains('footer-error')).toBe(isError);
    expect(bridge.argsOf(command)).toEqual([{}]);
    expect([keySelect().value, modelSelect().value]).toEqual([KEY[kind], 'm-1']);
    expect(window.localStorage.getItem(ENTRY[kind])).toBe(before);
  });

  it.each([
    [
      'chatgpt',
      '恢复原 ChatGPT 配置',
      '将关闭并重新打开 ChatGPT，清除客户端当前登录信息并恢复默认连接设置。客户端中正在进行的任务会中断，共用该登录缓存的 CLI/IDE 后续也需要重新登录。是否继续？',
    ],
    [
      'claude-code',
      '恢复原 Claude Code 配置',
      '将从 Claude Code 用户配置中移除Brivane 的中转地址、密钥和模型设置，其他设置保持不变。是否继续？',
    ],
    [
      'codex',
      '恢复原 Codex 配置',
      '将清除 Codex 当前登录信息并恢复默认连接设置。ChatGPT 与 Codex 共用这些文件，ChatGPT 客户端和共用该登录缓存的 CLI/IDE 后续也需要重新登录。是否继续？',
    ],
    [
      'claude-desktop',
      '恢复原 Claude 配置',
      '将关闭并重新打开 Claude，移除Tarnwick 配置并恢复客户端原有连接设置。客户端中正在进行的任务会中断。是否继续？',
    ],
  ] as const)('on %s asks with its own text', async (kind, label, text) => {
    await openTab(kind);
    fireEvent.click(primary(label));
    expect(await answerDialog(false)).toBe(text);
  });

  it('shows a failing restore as the error and clears the status', async () => {
    await openTab('claude-code', connectedBridge().on('restore_claude_code', fail('无法写入 Claude Code 配置。')));
    fireEvent.click(primary('恢复原 Claude Code 配置'));
    await answerDialog(true);
    await waitFor(() => expect(footer().textContent).toBe('无法写入 Claude Code 配置。'));
  });
});
