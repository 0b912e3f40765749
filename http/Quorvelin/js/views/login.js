// The login view: user and password, or on without an account where the
// daemon allows anonymous use; the refusal next to the form.

import { t } from '../i18n.js';

export function mountLogin(actions) {
  const section = document.getElementById('login-view');
  const form = document.getElementById('login-form');
  const user = document.getElementById('login-user');
  const password = document.getElementById('login-password');
  const anonymous = document.getElementById('anonymous-button');
  const error = document.getElementById('login-error');
  const who = document.getElementById('logged-in');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    actions.login(user.value, password.value);
  });
  anonymous.addEventListener('click', () => actions.anonymous());
  let shown = false;
  return (state) => {
    const visible = state.phase === 'login';
    section.hidden = !visible;
    anonymous.hidden = !(state.greeting !== null && state.greeting.has('anonymousUse'));
    error.textContent = state.loginError;
    for (const el of form.elements) el.disabled = state.busy;
    if (visible && !shown) user.focus();
    if (visible && state.loginError !== '') password.select();
    shown = visible;
    who.textContent =
      state.phase === 'compose' || state.phase === 'burning'
        ? state.user === ''
          ? t('login.anonymous')
          : t('login.as', { user: state.user })
        : '';
  };
}
