// Remembered group, key and model per account and client tab, kept in the web view's storage.
import type { ClientKind } from './bridge';
import { CLIENT_COMMANDS } from './generated/commands';
import { isValidId, isValidModelId } from './validation';

export interface RememberedSelection {
  groupId: string;
  keyId: string;
  model: string;
}

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  clear?(): void;
}

// Reaching localStorage can itself throw (storage disabled), so it is looked up on each use.
export type StorageSource = () => KeyValueStorage;

export const READ_FAILED = '无法读取上次选择，请重新选择分组、密钥和模型。';
export const WRITE_FAILED = '本次选择可正常使用，但无法保存，下次打开时需要重新选择。';

export function selectionKey(email: string, kind: ClientKind): string {
  // The prefixes are what earlier versions stored under, so remembered selections survive.
  return 'velloro.selection.v1:' + CLIENT_COMMANDS[kind].selectionPrefix + email.trim().toLowerCase();
}

export function parseSelection(text: string | null): RememberedSelection | null {
  if (text === null || text === '') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const record = value as Record<string, unknown>;
  const id = (member: unknown) => (typeof member === 'string' && isValidId(member) ? member : '');
  return {
    groupId: id(record.groupId),
    keyId: id(record.keyId),
    model: typeof record.model === 'string' && isValidModelId(record.model) ? record.model : '',
  };
}

export type ReadResult = { ok: true; selection: RememberedSelection | null } | { ok: false };

export function readSelection(storage: StorageSource, email: string, kind: ClientKind): ReadResult {
  let text: string | null;
  try {
    text = storage().getItem(selectionKey(email, kind));
  } catch {
    return { ok: false };
  }
  return { ok: true, selection: parseSelection(text) };
}

export function writeSelection(
  storage: StorageSource,
  email: string,
  kind: ClientKind,
  selection: RememberedSelection,
): boolean {
  const value = JSON.stringify({ groupId: selection.groupId, keyId: selection.keyId, model: selection.model });
  try {
    storage().setItem(selectionKey(email, kind), value);
    return true;
  } catch {
    return false;
  }
}
