import type { KeySummary } from './bridge';

const usd = new Intl.NumberFormat('zh-CN', { style: 'currency', currency: 'USD' });
const day = new Intl.DateTimeFormat('zh-CN', { year: 'numeric', month: '2-digit', day: '2-digit' });

// A list of 160 keys repeats the same few amounts and dates; each is formatted once.
function remembered<K>(format: (value: K) => string): (value: K) => string {
  const seen = new Map<K, string>();
  return (value) => {
    let text = seen.get(value);
    if (text === undefined) {
      text = format(value);
      if (seen.size > 1000) seen.clear();
      seen.set(value, text);
    }
    return text;
  };
}

export const formatBalance = remembered((balance: number) => usd.format(balance));
const formatDay = remembered((iso: string) => day.format(new Date(iso)));

// "US$1.00 / US$10.00", or "不限额度" in place of the limit.
export function keySpend(key: KeySummary): string {
  return formatBalance(key.quota_used) + ' / ' + (key.quota > 0 ? formatBalance(key.quota) : '不限额度');
}

function expiry(key: KeySummary): Date | null {
  if (key.expires_at === null) return null;
  const at = new Date(key.expires_at);
  return Number.isNaN(at.getTime()) ? null : at;
}

export function keyExpiry(key: KeySummary): string {
  return expiry(key) && key.expires_at !== null ? formatDay(key.expires_at) + ' 到期' : '不过期';
}

const WEEK_MS = 7 * 24 * 60 * 60 * 1000;

// What the user should know before using the key: little left, or an expiry within a week.
export function keyWarning(key: KeySummary, now: number): string {
  const warnings: string[] = [];
  if (key.quota > 0 && key.quota - key.quota_used < key.quota * 0.1) {
    warnings.push(`额度仅剩 ${formatBalance(Math.max(0, key.quota - key.quota_used))}（不足 10%）`);
  }
  const at = expiry(key);
  if (at && at.getTime() - now < WEEK_MS) warnings.push(`将于 ${formatDay(key.expires_at!)} 到期`);
  return warnings.length > 0 ? '该密钥' + warnings.join('，') + '。' : '';
}

// Long names lose their middle, so the start and the end (where names differ most) stay.
export function middleShortened(text: string, max: number): string {
  const chars = Array.from(text);
  if (chars.length <= max) return text;
  const head = Math.ceil((max - 1) / 2);
  const tail = max - 1 - head;
  return chars.slice(0, head).join('') + '…' + chars.slice(chars.length - tail).join('');
}

// The key as the list shows it; the "（••••abcd）" suffix, the only way to tell keys apart, stays whole.
export function keyLabel(key: KeySummary, max = 24): string {
  return middleShortened(key.name || '未命名密钥', max) + '（' + key.preview + '）';
}
