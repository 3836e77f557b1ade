const usd = new Intl.NumberFormat('zh-CN', { style: 'currency', currency: 'USD' });

export function formatBalance(balance: number): string {
  return usd.format(balance);
}
