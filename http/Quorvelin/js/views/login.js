// SPDX-License-Identifier: GPL-2.0-or-later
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
  const accountBar = document.getElementById('account-bar');
  const askBox = document.getElementById('new-account');
  const askForm = document.getElementById('new-account-form');
  const askMessage = document.getElementById('new-account-message');
  const changeBox = document.getElementById('change-password');
  const changeForm = document.getElementById('password-form');
  const changeMessage = document.getElementById('password-message');
  const changeUser = document.getElementById('password-user');
  askForm.addEventListener('submit', (event) => {
    event.preventDefault();
    actions.newAccount(askForm.elements.newUser.value, askForm.elements.mail.value);
  });
  changeForm.addEventListener('submit', (event) => {
    event.preventDefault();
    const a = changeForm.elements.newPassword;
    const b = changeForm.elements.newPasswordAgain;
    actions.changePassword(a.value, b.value).then((done) => {
      if (done) a.value = b.value = '';
    });
  });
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
    const g = state.greeting;
    askBox.hidden = !(g !== null && !g.has('managedAccounts'));
    askMessage.textContent = state.accountMessage ?? '';
    for (const el of askForm.elements) el.disabled = state.busy;
    const working = state.phase === 'compose' || state.phase === 'burning';
    accountBar.hidden = !working;
    changeBox.hidden = state.user === '';
    changeUser.value = state.user;
    changeMessage.textContent = state.passwordMessage ?? '';
    for (const el of changeForm.elements) el.disabled = state.busy || state.phase === 'burning';
    who.textContent =
      state.phase === 'compose' || state.phase === 'burning'
        ? state.user === ''
          ? t('login.anonymous')
          : t('login.as', { user: state.user })
        : '';
  };
}
