// Input checks applied before a command is called.

const ID_PATTERN = /^[1-9]\d*$/;
const MODEL_PATTERN = /^[A-Za-z0-9._:/-]{1,128}$/;

export function isValidId(text: string): boolean {
  return ID_PATTERN.test(text);
}

// Same rule as the core's model-name check: ASCII letters, digits and . _ : / - only.
export function isValidModelId(text: string): boolean {
  return MODEL_PATTERN.test(text);
}

export const SIGN_IN_EMPTY = '请输入邮箱和密码。';

export const EMAIL_INVALID = '请输入有效的邮箱地址。';

export function checkSignIn(email: string, password: string): string | null {
  if (email.trim() === '' || password === '') return SIGN_IN_EMPTY;
  return /^[^\s@]+@[^\s@]+$/.test(email.trim()) ? null : EMAIL_INVALID;
}

export interface ApplyChoice {
  groupId: number;
  keyId: number;
  model: string;
}

export function checkApply(
  groupIds: readonly number[],
  keyIds: readonly number[],
  selectedGroup: string,
  selectedKey: string,
  selectedModel: string,
): ApplyChoice | { error: string } {
  const groupId = Number(selectedGroup);
  if (selectedGroup === '' || !groupIds.includes(groupId)) return { error: '请选择密钥分组。' };
  const keyId = Number(selectedKey);
  if (selectedKey === '' || !keyIds.includes(keyId)) return { error: '请选择当前分组的 API 密钥。' };
  const model = selectedModel.trim();
  if (!isValidModelId(model)) return { error: '请选择模型。' };
  return { groupId, keyId, model };
}

// Load failures end with a full stop that the retry hint replaces.
export function withoutFinalStop(text: string): string {
  return text.endsWith('。') || text.endsWith('.') ? text.slice(0, -1) : text;
}
