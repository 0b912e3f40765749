#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command in a private mount namespace whose /etc is an empty tmpfs
# holding only the loader cache and /etc/QVLserver/accounts (mode 0600, with
# the content of $ACCOUNTS_CONTENT; no file at all when $NO_ACCOUNTS is
# set). Afterwards prints the command's exit status, the file's mode and the
# file. The machine's real /etc is never touched. Exit 77: no namespace.
set -u
if [[ "${1:-}" != --inside ]]; then
  [[ $(id -u) -eq 0 ]] || exit 77
  unshare --mount --propagation private true 2>/dev/null || exit 77
  exec unshare --mount --propagation private "$0" --inside "$@"
fi
shift
keep=$(mktemp -d)
cp /etc/ld.so.cache "$keep/" 2>/dev/null
mount -t tmpfs -o mode=0755 tmpfs /etc || exit 77
cp "$keep/ld.so.cache" /etc/ 2>/dev/null
rm -rf "$keep"
mkdir -m 0755 /etc/QVLserver
if [[ -z "${NO_ACCOUNTS:-}" ]]; then
  printf '%s' "${ACCOUNTS_CONTENT:-}" >/etc/QVLserver/accounts
  chmod 0600 /etc/QVLserver/accounts
fi
"$@"
rc=$?
echo
echo "--- rc=$rc"
if [[ -e /etc/QVLserver/accounts ]]; then
  echo "--- mode=$(stat -c %a /etc/QVLserver/accounts)"
  cat /etc/QVLserver/accounts
fi
