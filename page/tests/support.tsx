import { render, screen, waitFor } from '@testing-library/preact';
import { expect } from 'vitest';
import { App } from '../src/App';
import type { Group, KeySummary } from '../src/bridge';
import { createBrowserModel } from '../src/window-model';

type Handler = (args: Record<string, unknown>) => unknown;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Stands in for the native shell: answers commands from handlers, rejecting with plain strings.
export class FakeBridge {
  readonly serviceRoot = 'https://relay.example';
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  private readonly handlers = new Map<string, Handler>();

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  // Each call takes the next answer; the last one repeats.
  queue(cmd: string, ...answers: Handler[]): this {
    let i = 0;
    return this.on(cmd, (args) => answers[Math.min(i++, answers.length - 1)]!(args));
  }

  invoke = (cmd: string, args: object): Promise<unknown> => {
    const a = args as Record<string, unknown>;
    this.calls.push({ cmd, args: a });
    const handler = this.handlers.get(cmd);
    if (!handler) return Promise.reject(`fake bridge has no answer for ${cmd}`);
    try {
      return Promise.resolve(handler(a));
    } catch (reason) {
      return Promise.reject(reason);
    }
  };

  argsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}

export const fail = (message: string) => () => Promise.reject(message);

export const GROUPS: Group[] = [
  { id: 1, name: 'OpenAI 默认', platform: 'openai' },
  { id: 2, name: 'Claude 主力', platform: 'anthropic' },
  { id: 3, name: 'OpenAI 备用', platform: ' OpenAI ' },
  { id: 4, name: 'Claude 备用', platform: 'anthropic' },
];

export const KEYS: Record<number, KeySummary[]> = {
  1: [
    { id: 11, name: 'work', preview: 'sk-...a1' },
    { id: 12, name: 'Brivane', preview: 'sk-...b2' },
  ],
  2: [{ id: 21, name: '', preview: 'sk-...c3' }],
  3: [],
  4: [{ id: 41, name: 'Brivane', preview: 'sk-...d4' }],
};

export const MODELS = ['gpt-5', 'gpt-5-mini'];

export const EMAIL = 'user@example.com';

// A signed-in account whose groups, keys and models all answer at once.
export function connectedBridge(): FakeBridge {
  return new FakeBridge()
    .on('restore_session', () => ({ email: EMAIL, balance: 12.5 }))
    .on('get_saved_credentials', () => null)
    .on('list_available_groups', () => GROUPS)
    .on('list_group_keys', (a) => KEYS[a.groupId as number] ?? [])
    .on('list_models', () => MODELS);
}

export function signedOutBridge(): FakeBridge {
  return new FakeBridge().on('restore_session', () => null).on('get_saved_credentials', () => null);
}

export function start(bridge: FakeBridge) {
  window.__TARNWICK__ = bridge;
  return render(<App model={createBrowserModel()} />);
}

export const groupSelect = () => screen.getByLabelText('密钥分组') as HTMLSelectElement;
export const keySelect = () => screen.getByLabelText('API 密钥') as HTMLSelectElement;
export const modelSelect = () => screen.getByLabelText('模型') as HTMLSelectElement;
export const footer = () => document.querySelector('footer')!;

export function optionTexts(select: HTMLSelectElement): string[] {
  return [...select.options].map((o) => o.textContent ?? '');
}

export function remembered(key: string) {
  const text = window.localStorage.getItem(key);
  return text === null ? null : JSON.parse(text);
}

// Waits until the models of the selected key have arrived and the model drop-down is usable.
export async function panelSettled() {
  // the model field stays in the page, hidden, while no group is selected
  await waitFor(() => expect(modelSelect().closest('[hidden]') === null && !modelSelect().disabled).toBe(true));
}
