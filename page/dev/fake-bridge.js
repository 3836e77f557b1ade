// Dev-only stand-in for the native shell, for looking at the page in a plain browser.
// Not part of the build. Query: ?view=restoring|signin|connected&tab=claude&keys=none&groups=none&models=fail&storage=fail&nobridge=1
// plus click=<CSS selector> (repeatable) to press controls one after another once the page has settled.
(function () {
  const q = new URLSearchParams(location.search);
  const view = q.get('view') || 'connected';
  const never = new Promise(() => {});
  const later = (value, ms = 60) => new Promise((resolve) => setTimeout(() => resolve(value), ms));
  if (q.get('nobridge')) return;
  const groups = q.get('groups') === 'none' ? [{ id: 2, name: 'Claude 主力', platform: 'anthropic' }] : [
    { id: 1, name: 'OpenAI 默认分组', platform: 'openai' },
    { id: 2, name: 'Claude 主力', platform: 'anthropic' },
  ];
  const keys = q.get('keys') === 'none' ? [] : [
    { id: 11, name: 'Brivane', preview: 'sk-...a1f9' },
    { id: 12, name: '', preview: 'sk-...77c2' },
  ];
  const answers = {
    restore_session: () => (view === 'restoring' ? never : later(view === 'connected' ? { email: 'dev@example.com', balance: 1234.5 } : null)),
    get_saved_credentials: () => later(view === 'signin' ? { email: 'dev@example.com', password: 'secret' } : null),
    login: (a) => later({ email: a.email, balance: 42 }, 400),
    logout: () => later(null),
    forget_saved_credentials: () => later(null),
    refresh_balance: () => later(1300.25, 1500),
    list_available_groups: () => later(groups),
    list_group_keys: () => later(keys),
    list_models: (a) =>
      q.get('models') === 'fail'
        ? later(null).then(() => Promise.reject('该密钥无权获取模型列表。'))
        : later(a.platform === 'openai' ? ['gpt-5', 'gpt-5-mini'] : ['claude-sonnet-4-5']),
    create_group_key: () => later({ key: { id: 13, name: 'Brivane', preview: 'sk-...0d3e' }, key_created: true }),
    enable_codex: (a) => later({ balance: 1233.5, key: keys.find((k) => k.id === a.keyId) || keys[0], launch_error: null }, 800),
    enable_claude_desktop: (a) => later({ balance: 1233.5, key: keys.find((k) => k.id === a.keyId) || keys[0], launch_error: null }, 800),
    configure_codex: (a) => later({ balance: 1233.5, key: keys.find((k) => k.id === a.keyId) || keys[0] }, 800),
    configure_claude: (a) => later({ balance: 1233.5, key: keys.find((k) => k.id === a.keyId) || keys[0] }, 800),
    reset_chatgpt_login: () => later({ launch_error: null }, 800),
    restore_codex: () => later(true, 800),
    restore_claude_code: () => later(true, 800),
    restore_claude_desktop: () => later({ launch_error: null }, 800),
    open_url: () => Promise.reject('denied'),
  };
  if (q.get('tab')) {
    const email = 'dev@example.com';
    const prefix = q.get('tab') === 'chatgpt' ? '' : q.get('tab') + ':';
    localStorage.setItem('velloro.selection.v1:' + prefix + email, JSON.stringify({ groupId: '2', keyId: '11', model: 'claude-opus-4' }));
  } else {
    localStorage.setItem('velloro.selection.v1:dev@example.com', JSON.stringify({ groupId: '1', keyId: '', model: '' }));
  }
  if (q.get('storage') === 'fail') {
    Storage.prototype.setItem = () => {
      throw new DOMException('full', 'QuotaExceededError');
    };
  }
  const clicks = q.getAll('click');
  window.addEventListener('load', () => {
    clicks.forEach((selector, i) =>
      setTimeout(() => document.querySelector(selector)?.click(), 400 * (i + 1)),
    );
  });
  window.__TARNWICK__ = {
    serviceRoot: 'https://relay.example',
    invoke(cmd, args) {
      const answer = answers[cmd];
      return answer ? answer(args) : Promise.reject('unknown command ' + cmd);
    },
  };
})();
