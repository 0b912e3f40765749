// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol/reload_request.h"

#include <atomic>
#include <mutex>

#include "config/config.h"
#include "protocol/server.h"
#include "store/store.h"

namespace {

// Serialises the decision "run now or mark pending" against connections
// closing; the reload itself runs outside it (Config serialises reloads).
std::mutex g_mutex;
bool g_pending = false;  // guarded by g_mutex
std::atomic<void (*)()> g_reloadedHook{nullptr};

// Whether the caller should reload now; marks it pending otherwise.
bool takeTurn(bool request) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!request && !g_pending) return false;
  if (Server::getOpenConnections() > 0) {
    g_pending = true;
    return false;
  }
  g_pending = false;
  return true;
}

}  // namespace

void reloadConfiguration() {
  Config::get()->reload();
  Store::rebuild();
  void (*hook)() = g_reloadedHook.load();
  if (hook != nullptr) hook();
}

bool requestReload() {
  if (!takeTurn(true)) return false;
  reloadConfiguration();
  return true;
}

bool isReloadPending() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_pending;
}

void runPendingReload() {
  if (takeTurn(false)) reloadConfiguration();
}

void setReloadedHook(void (*hook)()) { g_reloadedHook.store(hook); }
