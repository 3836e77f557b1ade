import type { ClientKind } from '../bridge';
import { CHECK_NOTICE, STEP_LABELS, stepState } from '../check';
import { CLIENT_KINDS, CLIENTS } from '../clients';
import { keysReady, modelOptions, type WindowState } from '../store';
import { withoutFinalStop } from '../validation';
import type { WindowModel } from '../window-model';
import { Select } from './Select';

interface Props {
  state: WindowState;
  model: WindowModel;
}

const TAB_KEYS = ['ArrowLeft', 'ArrowRight', 'Home', 'End'];

function targetTab(current: ClientKind, key: string): ClientKind {
  const last = CLIENT_KINDS.length - 1;
  const at = CLIENT_KINDS.indexOf(current);
  const index =
    key === 'Home'
      ? 0
      : key === 'End'
        ? last
        : key === 'ArrowRight'
          ? (at + 1) % CLIENT_KINDS.length
          : (at + last) % CLIENT_KINDS.length;
  return CLIENT_KINDS[index]!;
}

function TabStrip({ state, model }: Props) {
  const onKeyDown = (event: KeyboardEvent) => {
    if (state.busy || !TAB_KEYS.includes(event.key)) return;
    event.preventDefault();
    const kind = targetTab(state.kind, event.key);
    model.selectTab(kind);
    document.getElementById('tab-' + kind)?.focus();
  };
  return (
    <div class="tabs" role="tablist" aria-label="客户端配置" onKeyDown={onKeyDown}>
      {CLIENT_KINDS.map((kind) => {
        const selected = kind === state.kind;
        return (
          <button
            key={kind}
            type="button"
            role="tab"
            id={'tab-' + kind}
            class="tab"
            aria-selected={selected}
            aria-controls="client-panel"
            tabIndex={selected ? 0 : -1}
            disabled={state.busy}
            onClick={() => model.selectTab(kind)}
          >
            {CLIENTS[kind].tab}
          </button>
        );
      })}
    </div>
  );
}

function GroupField({ state, model }: Props) {
  const { busy, groups, groupsLoading } = state;
  const placeholder = groupsLoading
    ? '正在加载分组...'
    : groups.length === 0
      ? `暂无可用 ${CLIENTS[state.kind].platformLabel} 分组`
      : '请选择分组';
  return (
    <div class="field">
      <label for="group-select">密钥分组</label>
      <Select
        id="group-select"
        value={state.selectedGroup}
        disabled={busy || groupsLoading || groups.length === 0}
        busy={groupsLoading}
        onPick={model.selectGroup}
      >
        <option value="" disabled>
          {placeholder}
        </option>
        {groups.map((g) => (
          <option key={g.id} value={String(g.id)}>
            {g.name}
          </option>
        ))}
      </Select>
      {state.groupNotice && (
        <p class="notice" role="status">
          {state.groupNotice}
        </p>
      )}
      {state.groupsError && (
        <div class="field-error">
          <p class="error-text" role="alert">
            {state.groupsError}
          </p>
          <button type="button" class="secondary" disabled={busy || groupsLoading} onClick={model.reloadGroups}>
            重新加载分组
          </button>
        </div>
      )}
    </div>
  );
}

function KeyField({ state, model, hidden }: Props & { hidden: boolean }) {
  const { busy, keys, keysLoading, keysError } = state;
  const ready = keysReady(state);
  const options = !ready ? (
    <option value="" disabled>
      {keysError ? '密钥加载失败' : '正在加载密钥...'}
    </option>
  ) : keys.length === 0 ? (
    <option value="" disabled>
      当前分组暂无密钥
    </option>
  ) : (
    keys.map((k) => (
      <option key={k.id} value={String(k.id)}>
        {(k.name || '未命名密钥') + '（' + k.preview + '）'}
      </option>
    ))
  );
  const reload = keysError ? '重新加载' : '刷新';
  return (
    <div class="field" hidden={hidden}>
      <div class="field-head">
        <label for="key-select">API 密钥</label>
        {/* The spoken name starts with the visible word, so "click 刷新" finds the button too. */}
        <button
          type="button"
          class="small-button"
          aria-label={reload + '密钥'}
          disabled={busy || keysLoading}
          onClick={model.reloadKeys}
        >
          {reload}
        </button>
      </div>
      <Select
        id="key-select"
        value={ready ? state.selectedKey : ''}
        disabled={busy || !ready || keys.length === 0}
        busy={keysLoading}
        onPick={model.selectKey}
      >
        {options}
      </Select>
      {keysError && (
        <p class="error-text" role="alert">
          {keysError}
        </p>
      )}
      {state.keyNotice && (
        <p class="notice" role="status">
          {state.keyNotice}
        </p>
      )}
      {ready && keys.length === 0 && (
        <div class="create-key">
          <p class="hint">当前分组没有可用密钥，请先创建密钥。</p>
          <button type="button" class="secondary" disabled={busy} onClick={() => void model.createKey()}>
            {state.creatingKey ? '正在创建...' : '创建密钥'}
          </button>
        </div>
      )}
    </div>
  );
}

function ModelField({ state, model, hidden }: Props & { hidden: boolean }) {
  const { busy, modelsLoading, modelsError } = state;
  const options = modelOptions(state);
  return (
    <div class="field" hidden={hidden}>
      <label for="model-select">模型</label>
      <Select
        id="model-select"
        value={options.length === 0 ? '' : state.selectedModel}
        disabled={busy || modelsLoading || options.length === 0}
        busy={modelsLoading}
        onPick={model.selectModel}
      >
        {options.length === 0 ? (
          <option value="" disabled>
            {modelsLoading ? '正在获取模型...' : modelsError ? '模型获取失败' : '请先选择 API 密钥'}
          </option>
        ) : (
          options.map((m) => (
            <option key={m} value={m}>
              {m}
            </option>
          ))
        )}
      </Select>
      {modelsError && (
        <p class="error-text" role="alert">
          {withoutFinalStop(modelsError) + '，可点击 API 密钥右侧的“刷新”重试。'}
        </p>
      )}
      {state.modelNotice && (
        <p class="notice" role="status">
          {state.modelNotice}
        </p>
      )}
    </div>
  );
}

function CheckSection({ state, model }: Props) {
  const running = state.checking === state.kind;
  const result = state.checks[state.kind];
  return (
    <section class="conn-check" aria-label="连接检查" aria-busy={running}>
      <div class="conn-check-row">
        <button
          type="button"
          class="small-button"
          disabled={state.busy || state.checking !== null}
          onClick={() => void model.checkConnection()}
        >
          {running ? '正在检查...' : '检查连接'}
        </button>
        {!result && <p class="hint">{CHECK_NOTICE}</p>}
      </div>
      {result?.error && (
        <p class="error-text" role="alert">
          {result.error}
        </p>
      )}
      {result && result.steps.length > 0 && (
        <ol class="check-steps" aria-label="检查结果">
          {result.steps.map((step) => {
            const { label, tone } = stepState(step);
            return (
              <li key={step.step} class={'check-step ' + tone}>
                <span class="step-name">{STEP_LABELS[step.step] ?? step.step}</span>
                <span class="step-state">{label}</span>
                <span class="step-time">{step.ms} ms</span>
                <p class="step-detail">{step.detail}</p>
              </li>
            );
          })}
        </ol>
      )}
    </section>
  );
}

export function ClientPanel({ state, model }: Props) {
  const texts = CLIENTS[state.kind];
  const { busy } = state;
  const primaryDisabled =
    busy ||
    state.groupsLoading ||
    state.modelsLoading ||
    !keysReady(state) ||
    state.selectedKey === '' ||
    state.selectedModel.trim() === '';
  return (
    <section class="client-panel">
      <TabStrip state={state} model={model} />
      <div class="connection" role="tabpanel" id="client-panel" aria-labelledby={'tab-' + state.kind}>
        <GroupField state={state} model={model} />
        {/* Hidden, not removed, while no group is selected: WebKit keeps memory for every <select>
            added to the page and removed again, and a tab switch would do that twice. */}
        <KeyField state={state} model={model} hidden={state.selectedGroup === ''} />
        <ModelField state={state} model={model} hidden={state.selectedGroup === ''} />
        {state.storageNotice && (
          <p class="notice" role="status">
            {state.storageNotice}
          </p>
        )}
        <button type="button" class="primary" disabled={primaryDisabled} onClick={() => void model.apply()}>
          {busy ? '正在处理...' : texts.primary}
        </button>
        <p class="note">{texts.note}</p>
        <button type="button" class="restore" disabled={busy} onClick={() => void model.restore()}>
          {texts.restoreButton}
        </button>
        <CheckSection state={state} model={model} />
      </div>
    </section>
  );
}
