// SPDX-License-Identifier: GPL-2.0-or-later
// ConfigItem is one typed setting of the configuration: its name and four
// values of one class (Boolean, Integer or String, fixed at creation) so that
// a value can be edited in the web editor, read from the configuration files
// and put into effect independently.
//
// An item is created by the item table or at run time and handed to
// Config::add, which owns it from then on; after that it is touched only by
// Config under the configuration's lock. Updates change the content of the
// value objects, never the objects themselves.
#ifndef QVL_CONFIG_CONFIG_ITEM_H_
#define QVL_CONFIG_CONFIG_ITEM_H_

#include <memory>

#include "core/object.h"
#include "core/string.h"

enum class ItemType { kBoolean, kInteger, kString };

class ConfigItem {
 public:
  // All four values hold the given default.
  ConfigItem(const char* name, bool value);
  ConfigItem(const char* name, int value);
  ConfigItem(const char* name, const char* value);

  ConfigItem(const ConfigItem&) = delete;
  ConfigItem& operator=(const ConfigItem&) = delete;

  ItemType type() const { return type_; }

  // Parses text by the item's type into slot (one of the four values):
  // parseBoolean, parseInt or the text as is. Throws Exception* "invalid
  // boolean" / "invalid integer <text>"; slot is unchanged then.
  void parseInto(Object* slot, const char* text) const;
  // Copies the content of from into to (both values of this item).
  void copyValue(Object* to, const Object* from) const;
  // The value as the configuration file writes it: booleans as on and off.
  String* fileText(const Object* value) const;

  String name;
  std::unique_ptr<Object> defaultValue;
  std::unique_ptr<Object> editorValue;
  std::unique_ptr<Object> fileValue;
  std::unique_ptr<Object> activeValue;
  // HTML note of the editor pages; empty at creation.
  String statusText;
  // Line of the main configuration file that set the item during the
  // current read; -1 when not set.
  int line;

 private:
  ItemType type_;
};

#endif  // QVL_CONFIG_CONFIG_ITEM_H_
