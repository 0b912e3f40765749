// SPDX-License-Identifier: GPL-2.0-or-later
// WriterInfo describes one detected CD or DVD drive; WriterList is the list
// of at most 20 of them that writer detection builds at each reload and
// that the burning engine, the status page and the configuration editor
// read, together with the detection's other results (the highest CD-R
// speed, whether some drive reads CDs, the suggested kernel parameters).
//
// The Config owns one WriterList. Detection (the reload thread) replaces
// the whole list in one step; any thread may read it at any time: every
// getter copies out under the list's mutex, so a reader sees the old or
// the new list, never a mix.
#ifndef QVL_CONFIG_WRITER_LIST_H_
#define QVL_CONFIG_WRITER_LIST_H_

#include <memory>
#include <mutex>
#include <vector>

#include "core/string.h"

struct WriterInfo {
  // The media of speeds[], in this order; the Blu-ray media after the DVD
  // ones.
  enum Medium {
    kCD,
    kCDR,
    kCDRW,
    kDVD,
    kDVDR,
    kDVDRW,
    kDVDplusR,
    kDVDplusRW,
    kBDR,
    kBDRE,
    kMediumCount
  };
  static const char* const kMediumNames[kMediumCount];

  WriterInfo() = default;
  WriterInfo(const WriterInfo& other);
  WriterInfo& operator=(const WriterInfo&) = delete;

  // Whether the drive writes some medium (mediaList is not "-").
  bool writesSomething() const { return !mediaList.equals("-"); }

  String device;                  // the "dev=" argument of cdrecord
  String configKey;               // "device." + vendor and model: prefix of the speed items
  String rawDevice;               // the drive's device file
  String imageFile;               // spoolDir + "/cdimage" + index + ".iso"
  String description;             // vendor, model and revision
  String mediaList;               // "CD-R, CD-RW, ..." or "-"
  int speeds[kMediumCount] = {};  // configured maximum speeds, 0 = not supported
  bool fromAtapiScan = false;     // found by the "dev=ATAPI" bus scan
};

class WriterList {
 public:
  static constexpr int kMaxWriters = 20;

  WriterList() = default;
  WriterList(const WriterList&) = delete;
  WriterList& operator=(const WriterList&) = delete;

  // Replaces the list and the results of a detection run; writers beyond
  // kMaxWriters are dropped.
  void publish(const std::vector<WriterInfo>& writers, int maxSpeed, bool cdReaderPresent,
               const char* ideSuggestion);
  // Empties the list (writerCount 0, maxSpeed 1, no reader, no suggestion).
  void clear();
  // Replaces the description of writer index (inquiry); ignored when the
  // index is not in use.
  void setDescription(int index, const char* description);

  int writerCount() const;
  // A copy of writer index; throws Exception* "no writer <index>" when the
  // index is not in use.
  WriterInfo get(int index) const;
  // Copies of all writers in their order.
  std::vector<WriterInfo> all() const;
  // The highest configured CD-R speed of the drives, at least 1.
  int maxSpeed() const;
  bool cdReaderPresent() const;
  // Kernel boot parameters for IDE drives on the wrong driver, such as
  // "hdc=ide-scsi"; empty when none were seen.
  String ideSuggestion() const;

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<std::unique_ptr<WriterInfo>> writers_;
  int maxSpeed_ = 1;
  bool cdReaderPresent_ = false;
  String ideSuggestion_;
};

#endif  // QVL_CONFIG_WRITER_LIST_H_
