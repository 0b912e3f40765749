// SPDX-License-Identifier: GPL-2.0-or-later
// Reload requests after start-up. A reload rereads and rechecks everything
// and may replace what running jobs rely on, so while command connections
// are open it is only marked pending; it runs when the last connection
// closes (the teardown of every connection asks again). Any thread.
#ifndef QVL_PROTOCOL_RELOAD_REQUEST_H_
#define QVL_PROTOCOL_RELOAD_REQUEST_H_

// Rereads and rechecks the configuration (Config::reload), then rebuilds
// what is built from it: the spool store, and through the reloaded hook
// the writer queues. Start-up and every reload run it. Any thread.
void reloadConfiguration();
// Runs the configuration reload now when no command connection is open,
// else marks it pending. Returns true when it ran.
bool requestReload();
// Whether a reload waits for the connections to close.
bool isReloadPending();
// Runs a pending reload when no connection is open any more; installed as
// the teardown hook of the command connections.
void runPendingReload();
// hook (null: none) runs at the end of every reloadConfiguration, in the
// same thread: the daemon rebuilds the writer queues there (the engine
// sits above this layer).
void setReloadedHook(void (*hook)());

#endif  // QVL_PROTOCOL_RELOAD_REQUEST_H_
