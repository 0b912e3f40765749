// SPDX-License-Identifier: GPL-2.0-or-later
// The writer speed items that detection creates or gives a new default.
#include <shared_mutex>

#include "config/config.h"
#include "core/exception.h"

void Config::defaultIntegerItem(const char* name, int value) {
  ConfigItem* made = new ConfigItem(name, value);
  std::unique_lock<std::shared_mutex> lock(mutex_);
  int i = findLocked(name);
  if (i < 0) {
    addLocked(made);  // deletes made when it throws
    return;
  }
  delete made;
  ConfigItem* item = items_[i];
  if (item->type() != ItemType::kInteger) {
    throw new Exception("invalid item in getActiveInt");
  }
  static_cast<Integer*>(item->defaultValue.get())->value = value;
}
