import { fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import type { CheckStep } from '../src/bridge';
import { CHECK_NOTICE } from '../src/check';
import { connectedBridge, deferred, fail, groupSelect, start, key } from './support';

const STEPS: CheckStep[] = [
  { step: 'files', ok: true, detail: '配置文件指向本中转站，模型 m-1。', ms: 2 },
  { step: 'overrides', ok: false, detail: '环境变量 CODEX_HOME 指向其他文件夹。', ms: 0 },
  { step: 'key', ok: null, detail: '未登录，已跳过密钥状态检查。', ms: 0 },
  { step: 'model', ok: true, detail: '模型 m-1 可用。', ms: 31 },
  { step: 'request', ok: true, detail: 'POST /responses 返回 HTTP 200（40 ms）。', ms: 40 },
];

const checkButton = () => screen.getByRole('button', { name: /检查连接|正在检查/ }) as HTMLButtonElement;
const results = () => screen.queryByRole('list', { name: '检查结果' });

const groupsLoaded = () => waitFor(() => expect(groupSelect().disabled).toBe(false));

async function openPanel(bridge = connectedBridge()) {
  start(bridge);
  await screen.findByRole('tablist');
  await groupsLoaded();
  return bridge;
}

describe('connection check', () => {
  it('says before the first run that a request is sent, then lists each step with state and time', async () => {
    const answer = deferred<CheckStep[]>();
    const bridge = await openPanel(connectedBridge().on('check_client', () => answer.promise));
    expect(screen.getByText(CHECK_NOTICE)).toBeTruthy();

    fireEvent.click(checkButton());
    await waitFor(() => expect(checkButton().textContent).toBe('正在检查…'));
    expect(checkButton().disabled).toBe(true);
    expect(bridge.argsOf('check_client')).toEqual([{ client: 'chatgpt' }]);

    answer.resolve(STEPS);
    const list = await screen.findByRole('list', { name: '检查结果' });
    const rows = within(list)
      .getAllByRole('listitem')
      .map((li) => li.textContent);
    expect(rows).toEqual([
      '配置文件通过2 ms配置文件指向本中转站，模型 m-1。',
      '覆盖设置失败0 ms环境变量 CODEX_HOME 指向其他文件夹。',
      '密钥状态跳过0 ms未登录，已跳过密钥状态检查。',
      '模型通过31 ms模型 m-1 可用。',
      '试发请求通过40 msPOST /responses 返回 HTTP 200（40 ms）。',
    ]);
    expect(screen.queryByText(CHECK_NOTICE)).toBeNull();
    expect(checkButton().textContent).toBe('检查连接');
  });

  it('keeps each tab its own result, also when the answer comes after a tab switch', async () => {
    const answer = deferred<CheckStep[]>();
    await openPanel(connectedBridge().on('check_client', () => answer.promise));
    fireEvent.click(checkButton());
    fireEvent.click(screen.getByRole('tab', { name: 'Claude Code' }));
    await groupsLoaded();
    expect(checkButton().disabled).toBe(true);
    answer.resolve(STEPS);
    await waitFor(() => expect(checkButton().disabled).toBe(false));
    expect(results()).toBeNull();
    expect(screen.getByText(CHECK_NOTICE)).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: 'ChatGPT' }));
    await screen.findByRole('list', { name: '检查结果' });
  });

  it('shows a failing call in the section and an apply clears the earlier result', async () => {
    const bridge = await openPanel(
      connectedBridge()
        .queue('check_client', fail('请先登录。'), () => STEPS)
        .on('enable_codex', () => ({
          balance: 1,
          key: key(11, 'work', 'sk-...a1'),
          launch_error: null,
        })),
    );
    fireEvent.click(checkButton());
    const alert = await screen.findByText('请先登录。');
    expect(alert.getAttribute('role')).toBe('alert');
    fireEvent.click(checkButton());
    await screen.findByRole('list', { name: '检查结果' });
    fireEvent.change(groupSelect(), { target: { value: '1' } });
    const primary = (await screen.findByRole('button', { name: '启动ChatGPT' })) as HTMLButtonElement;
    await waitFor(() => expect(primary.disabled).toBe(false));
    fireEvent.click(primary);
    await waitFor(() => expect(results()).toBeNull());
    expect(bridge.argsOf('check_client')).toHaveLength(2);
  });
});
