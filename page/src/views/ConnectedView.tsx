import { useEffect } from 'preact/hooks';
import type { Account } from '../bridge';
import { formatBalance } from '../format';
import { connectedViewWorking, type WindowState } from '../store';
import type { WindowModel } from '../window-model';
import { ClientPanel } from './ClientPanel';
import { CopiesView } from './CopiesView';
import { RefreshIcon } from './icons';

function BalancePanel({ account, state, model }: { account: Account; state: WindowState; model: WindowModel }) {
  const refreshing = state.balanceRefreshing;
  const refreshLabel = refreshing ? '正在刷新余额' : '刷新余额';
  return (
    <section class="balance" aria-labelledby="balance-label">
      <div class="balance-head">
        <p class="balance-label" id="balance-label">
          API 账户余额
        </p>
        <button
          type="button"
          class="icon-button"
          aria-label={refreshLabel}
          title={refreshLabel}
          disabled={state.busy || refreshing}
          onClick={() => void model.refreshBalance()}
        >
          <RefreshIcon spinning={refreshing} />
        </button>
        <button type="button" class="recharge" onClick={() => void model.recharge()}>
          充值
        </button>
      </div>
      <p class="amount" aria-busy={refreshing}>
        {formatBalance(account.balance)}
      </p>
      {state.balanceError && (
        <p class="error-text" role="alert">
          {state.balanceError}
        </p>
      )}
    </section>
  );
}

export function ConnectedView({ account, state, model }: { account: Account; state: WindowState; model: WindowModel }) {
  // After sign-in the keyboard starts at the client tabs, not on the page body.
  useEffect(() => {
    if (document.activeElement === document.body || document.activeElement === null) {
      document.getElementById('tab-' + state.kind)?.focus();
    }
  }, []);
  return (
    <main class="column connected">
      <div class="account-bar">
        <span class="chip">已连接</span>
        <button
          type="button"
          class="sign-out copies-button"
          aria-label="配置备份"
          id="copies-button"
          aria-pressed={state.copiesOpen}
          disabled={state.busy}
          onClick={() => void (state.copiesOpen ? model.closeCopies() : model.openCopies())}
        >
          备份
        </button>
        <button
          type="button"
          class="sign-out"
          aria-label="退出登录"
          disabled={connectedViewWorking(state)}
          onClick={() => void model.signOut()}
        >
          退出
        </button>
      </div>
      <h1 class="account-email">{account.email}</h1>
      <BalancePanel account={account} state={state} model={model} />
      {state.copiesOpen ? <CopiesView state={state} model={model} /> : <ClientPanel state={state} model={model} />}
    </main>
  );
}
