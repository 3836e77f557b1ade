// The connection check of the selected client: run from its panel, step by step, kept per client
// kind.
import type { CheckStep, CheckStepName, ClientKind } from './bridge';
import { type Context, messageText, untilSignOut } from './context';

export interface CheckResult {
  steps: CheckStep[]; // the steps finished so far, in the check's order
  error: string;
  done: boolean;
  cancelled: boolean;
}

export const STEP_ORDER: CheckStepName[] = ['files', 'overrides', 'key', 'model', 'request'];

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

export function checkSummary(result: CheckResult): string {
  if (result.cancelled) return '检查已取消。';
  const count = (tone: string) => result.steps.filter((s) => stepState(s).tone === tone).length;
  const failed = count('fail');
  if (failed === 0 && count('skip') === 0) return '检查通过，客户端可以正常使用。';
  return `检查完成：${count('ok')} 项通过，${failed} 项失败，${count('skip')} 项跳过。`;
}

// Changes nothing outside the window, so it runs beside the loads; not while an action writes
// the files it reads. The five steps run side by side and each shows as it ends.
export async function checkConnection(ctx: Context): Promise<void> {
  const { store, core } = ctx;
  const s = store.get();
  if (s.busy || s.checking !== null) return;
  const kind: ClientKind = s.kind;
  const current = untilSignOut(ctx);
  const run = { active: true };
  ctx.checkRun = run;
  const live = () => run.active && current();
  const update = (patch: Partial<CheckResult>) =>
    store.set((now) => {
      const before = now.checks[kind] ?? { steps: [], error: '', done: false, cancelled: false };
      return { checks: { ...now.checks, [kind]: { ...before, ...patch } } };
    });
  store.set((now) => ({
    checking: kind,
    checks: { ...now.checks, [kind]: { steps: [], error: '', done: false, cancelled: false } },
  }));
  const answers = STEP_ORDER.map((name) =>
    core.checkStep(kind, name).then((step) => {
      if (!live()) return;
      const steps = [...(store.get().checks[kind]?.steps ?? []), step];
      steps.sort((a, b) => STEP_ORDER.indexOf(a.step) - STEP_ORDER.indexOf(b.step));
      update({ steps });
    }),
  );
  try {
    await Promise.all(answers);
  } catch (reason) {
    if (live()) update({ steps: [], error: messageText(reason) });
  }
  if (!live()) return;
  run.active = false;
  store.batch(() => {
    update({ done: true });
    store.set({ checking: null });
  });
}

// The steps still running finish in the core; their answers are dropped.
export function cancelCheck(ctx: Context): void {
  const { store } = ctx;
  const kind = store.get().checking;
  if (!kind || !ctx.checkRun) return;
  ctx.checkRun.active = false;
  store.set((now) => ({
    checking: null,
    checks: { ...now.checks, [kind]: { ...now.checks[kind]!, done: true, cancelled: true } },
  }));
}
