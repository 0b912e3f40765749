// SPDX-License-Identifier: GPL-2.0-or-later
// ToolVersions holds what the tool checks of a reload learn about the
// installed programs: the version texts shown on the status page and
// whether mkisofs handles UTF-8 and takes the charset of the names it
// reads (read by the command layer, the image builder and the web pages).
// The Config owns one; the reload thread writes it, any thread may read it
// at any time (one mutex, texts copied out).
#ifndef QVL_CONFIG_TOOL_VERSIONS_H_
#define QVL_CONFIG_TOOL_VERSIONS_H_

#include <mutex>

#include "core/string.h"

class ToolVersions {
 public:
  // kCdrecord is the first two words of cdrecord's version line (which a
  // compatible program words like cdrecord's); kCdrecordName the program's
  // own name and version, the first line of "-version" that is not such a
  // compatibility line.
  enum Text { kCdrecord, kGrowisofs, kMkisofs, kMpg123, kOgg123, kSox, kCdrecordName, kTextCount };

  // "cdrecord" and "mkisofs" for their tools, the others empty; no UTF-8.
  ToolVersions();
  ToolVersions(const ToolVersions&) = delete;
  ToolVersions& operator=(const ToolVersions&) = delete;

  String get(Text which) const;
  void set(Text which, const char* text);
  bool getMkisofsUTF8() const;
  void setMkisofsUTF8(bool utf8);
  // Whether mkisofs takes "-input-charset utf-8" (and so any charset the
  // spool's names are in).
  bool getMkisofsInputCharset() const;
  void setMkisofsInputCharset(bool takes);

  String getCdrecordVersion() const { return get(kCdrecord); }
  String getCdrecordName() const { return get(kCdrecordName); }
  String getGrowisofsVersion() const { return get(kGrowisofs); }
  String getMkisofsVersion() const { return get(kMkisofs); }
  String getMpg123Version() const { return get(kMpg123); }
  String getOgg123Version() const { return get(kOgg123); }
  String getSoxVersion() const { return get(kSox); }

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  String texts_[kTextCount];
  bool mkisofsUTF8_ = false;
  bool mkisofsInputCharset_ = false;
};

#endif  // QVL_CONFIG_TOOL_VERSIONS_H_
