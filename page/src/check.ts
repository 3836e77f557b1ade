// The connection check of the selected client: run from its panel, kept per client kind.
import type { CheckStep, CheckStepName, ClientKind } from './bridge';
import { type Context, messageText, untilSignOut } from './context';

export interface CheckResult {
  steps: CheckStep[];
  error: string;
}

export const STEP_LABELS: Record<CheckStepName, string> = {
  files: '配置文件',
  overrides: '覆盖设置',
  key: '密钥状态',
  model: '模型',
  request: '试发请求',
};

export const CHECK_NOTICE = '最后一步会向中转站发送一次很短的请求。';

export function stepState(step: CheckStep): { label: string; tone: 'ok' | 'fail' | 'skip' } {
  if (step.ok === null) return { label: '跳过', tone: 'skip' };
  return step.ok ? { label: '通过', tone: 'ok' } : { label: '失败', tone: 'fail' };
}

// Changes nothing outside the window, so it runs beside the loads; not while an action writes
// the files it reads.
export async function checkConnection(ctx: Context): Promise<void> {
  const { store, core } = ctx;
  const s = store.get();
  if (s.busy || s.checking !== null) return;
  const kind: ClientKind = s.kind;
  const current = untilSignOut(ctx);
  store.set((now) => ({ checking: kind, checks: { ...now.checks, [kind]: undefined } }));
  let result: CheckResult;
  try {
    result = { steps: await core.checkClient(kind), error: '' };
  } catch (reason) {
    result = { steps: [], error: messageText(reason) };
  }
  if (!current()) return;
  store.set((now) => ({ checking: null, checks: { ...now.checks, [kind]: result } }));
}
