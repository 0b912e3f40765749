// SPDX-License-Identifier: GPL-2.0-or-later
#include "writers/leftover_tools.h"

#include <atomic>
#include <mutex>

#include "config/config.h"
#include "log/log.h"
#include "process/tool_holders.h"
#include "writers/writer_state.h"

namespace {

// Notes at a check which configured writers are held by a leftover tool, and answers later queries
// from that table. checkLeftoverTools fills the table and sets g_any last; heldByLeftoverTool
// reads it and clears an entry once its process has ended.
std::mutex g_mutex;
ToolHolder g_holders[kMaxWriters];  // guarded by g_mutex
// Some writer has a holder noted: the queues need not take the mutex
// otherwise.
std::atomic<bool> g_any{false};

}  // namespace

void checkLeftoverTools() {
  Config* config = Config::get();
  std::vector<WriterInfo> writers = config->getWriters().all();
  bool simulation = config->getActiveBoolean("simulation");
  std::lock_guard<std::mutex> lock(g_mutex);
  bool any = false;
  for (int i = 0; i < kMaxWriters; i++) {
    // Slots past the end of the writer list are cleared too, so no holder from an earlier call
    // stays behind.
    g_holders[i] = ToolHolder();
    if (i >= static_cast<int>(writers.size())) continue;
    WriterNames names;
    names.address = writers[i].device.cstr();
    names.device = writers[i].rawDevice.cstr();
    names.virtualDrive = simulation;
    g_holders[i] = findToolHolder(names);
    if (g_holders[i].pid <= 0) continue;
    any = true;
    Log::get().write(1, EMPTY.append("writer ")
                            ->append(i + 1)
                            ->append(" (")
                            ->append(&writers[i].description)
                            ->append(") is held by pid ")
                            ->append(g_holders[i].pid)
                            ->append(" (")
                            ->append(g_holders[i].command.c_str())
                            ->append("), not used until it ends"));
  }
  g_any = any;
}

bool heldByLeftoverTool(int index) {
  // Without a noted holder this answers before the mutex is taken. g_any is not lowered when a
  // holder ends, only by the next check.
  if (!g_any.load() || index < 0 || index >= kMaxWriters) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  ToolHolder& holder = g_holders[index];
  if (holder.pid <= 0) return false;
  if (stillRuns(holder)) return true;
  Log::get().write(1, EMPTY.append("writer ")
                          ->append(index + 1)
                          ->append(" is free again: pid ")
                          ->append(holder.pid)
                          ->append(" has ended"));
  // With the entry cleared, later calls stop at the pid test, so the message is logged once.
  holder = ToolHolder();
  return false;
}
