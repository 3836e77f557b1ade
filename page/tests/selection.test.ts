import { describe, expect, it } from 'vitest';
import { readSelection, selectionKey, writeSelection } from '../src/selection';
import { checkApply, isValidModelId, withoutFinalStop } from '../src/validation';

function storageWith(entries: Record<string, string>) {
  const map = new Map(Object.entries(entries));
  return () => ({
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
  });
}

const KEY = 'velloro.selection.v1:a@b.c';
const read = (value: string) => readSelection(storageWith({ [KEY]: value }), 'a@b.c', 'chatgpt');

describe('stored selection', () => {
  it.each([
    ['valid record', '{"groupId":"12","keyId":"7","model":"gpt-5"}', { groupId: '12', keyId: '7', model: 'gpt-5' }],
    ['group "0"', '{"groupId":"0","keyId":"7","model":"m"}', { groupId: '', keyId: '7', model: 'm' }],
    ['leading zero', '{"groupId":"012","keyId":"7","model":"m"}', { groupId: '', keyId: '7', model: 'm' }],
    ['letter in id', '{"groupId":"12a","keyId":"7","model":"m"}', { groupId: '', keyId: '7', model: 'm' }],
    ['numbers instead of texts', '{"groupId":12,"keyId":7,"model":"m"}', { groupId: '', keyId: '', model: 'm' }],
    ['model with a space', '{"groupId":"1","keyId":"2","model":"gpt 5"}', { groupId: '1', keyId: '2', model: '' }],
    [
      'model of 129 characters',
      `{"groupId":"1","keyId":"2","model":"${'m'.repeat(129)}"}`,
      { groupId: '1', keyId: '2', model: '' },
    ],
    [
      'model of 128 characters',
      `{"groupId":"1","keyId":"2","model":"${'m'.repeat(128)}"}`,
      { groupId: '1', keyId: '2', model: 'm'.repeat(128) },
    ],
    [
      'model with every allowed mark',
      '{"model":"org/A-1.5_x:latest"}',
      { groupId: '', keyId: '', model: 'org/A-1.5_x:latest' },
    ],
    ['other members ignored', '{"groupId":"3","extra":true}', { groupId: '3', keyId: '', model: '' }],
    ['array counts as empty object', '["1","2"]', { groupId: '', keyId: '', model: '' }],
    ['empty object', '{}', { groupId: '', keyId: '', model: '' }],
    ['not JSON', '{groupId:1', null],
    ['JSON null', 'null', null],
    ['JSON number', '42', null],
    ['JSON string', '"12"', null],
    ['JSON boolean', 'true', null],
    ['empty value', '', null],
  ])('%s', (_name, value, expected) => {
    expect(read(value)).toEqual({ ok: true, selection: expected });
  });

  it('is missing when nothing is stored', () => {
    expect(readSelection(storageWith({}), 'a@b.c', 'chatgpt')).toEqual({ ok: true, selection: null });
  });

  it('keys entries per client kind and by the trimmed lower-case address', () => {
    expect(selectionKey('  User@Example.COM \n', 'chatgpt')).toBe('velloro.selection.v1:user@example.com');
    expect(selectionKey('user@example.com', 'codex')).toBe('velloro.selection.v1:codex:user@example.com');
    expect(selectionKey('user@example.com', 'claude-code')).toBe('velloro.selection.v1:claude:user@example.com');
    expect(selectionKey('user@example.com', 'claude-desktop')).toBe(
      'velloro.selection.v1:claude-desktop:user@example.com',
    );
  });

  it('writes compact JSON with members in a fixed order', () => {
    const storage = storageWith({});
    expect(writeSelection(storage, 'A@B.C', 'claude-code', { model: 'm', keyId: '2', groupId: '1' } as never)).toBe(
      true,
    );
    expect(storage().getItem('velloro.selection.v1:claude:a@b.c')).toBe('{"groupId":"1","keyId":"2","model":"m"}');
  });

  it('reports a storage that refuses access, including one that cannot even be reached', () => {
    const refusing = () => ({
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
    });
    const unreachable = () => {
      throw new Error('SecurityError');
    };
    expect(readSelection(refusing, 'a@b.c', 'chatgpt')).toEqual({ ok: false });
    expect(readSelection(unreachable, 'a@b.c', 'chatgpt')).toEqual({ ok: false });
    expect(writeSelection(refusing, 'a@b.c', 'chatgpt', { groupId: '', keyId: '', model: '' })).toBe(false);
    expect(writeSelection(unreachable, 'a@b.c', 'chatgpt', { groupId: '', keyId: '', model: '' })).toBe(false);
  });
});

describe('input checks', () => {
  it.each([
    ['gpt-5', true],
    ['claude-sonnet-4.5', true],
    ['', false],
    [' gpt-5', false],
    ['gpt\t5', false],
    ['模型', false],
    ['a'.repeat(128), true],
    ['a'.repeat(129), false],
    ['gpt+5', false],
  ])('model name %j valid: %s', (model, valid) => {
    expect(isValidModelId(model)).toBe(valid);
  });

  it.each([
    ['', '11', 'gpt-5', '请选择密钥分组。'],
    ['9', '11', 'gpt-5', '请选择密钥分组。'],
    ['1', '', 'gpt-5', '请选择当前分组的 API 密钥。'],
    ['1', '99', 'gpt-5', '请选择当前分组的 API 密钥。'],
    ['1', '11', '   ', '请选择模型。'],
    ['1', '11', 'gpt 5', '请选择模型。'],
  ])('apply with group %j key %j model %j fails with %s', (group, key, model, error) => {
    expect(checkApply([1, 3], [11, 12], group, key, model)).toEqual({ error });
  });

  it('apply sends ids as numbers and the model trimmed', () => {
    expect(checkApply([1, 3], [11, 12], '3', '12', ' gpt-5 ')).toEqual({ groupId: 3, keyId: 12, model: 'gpt-5' });
  });

  it.each([
    ['密钥已失效。', '密钥已失效'],
    ['Bad key.', 'Bad key'],
    ['两个句号。。', '两个句号。'],
    ['没有句号', '没有句号'],
  ])('drops one final stop from %j', (text, expected) => {
    expect(withoutFinalStop(text)).toBe(expected);
  });
});
