// SPDX-License-Identifier: GPL-2.0-or-later
// A busy daemon for the status benchmarks: 150 finished sessions with
// project texts in the history and 20 writers in every state, the last
// ones reserved by a user. Header only; for benchmark programs.
#ifndef QVL_BENCH_BUSY_SERVER_H_
#define QVL_BENCH_BUSY_SERVER_H_

#include <ctime>
#include <vector>

#include "config/config.h"
#include "records/status_history.h"
#include "writers/writer_state.h"

constexpr int kBusyWriters = 20;

// Fills the history and the writers; the configuration items exist.
inline void fillBusyServer() {
  const char* info[4] = {"Initiator Name", "Addressee Name", "Project <label>", "Contents & more"};
  for (int i = 0; i < 150; i++) {
    Status::get().addSession("20240305", "10:20:30", "someuser@192.168.100.200", 650 * 1024 + i,
                             i % 7 == 0 ? "cdrecord timeout" : "OK", info);
  }
  std::vector<WriterInfo> writers(kBusyWriters);
  for (int i = 0; i < kBusyWriters; i++) {
    writers[i].description.assign("VENDOR  MODEL-NAME-1234  1.00");
    writers[i].mediaList.assign("CD-R, CD-RW, DVD+R, DVD+RW");
    WriterState& w = writerStates()[i];
    w.state = i % 8;
    w.percent = i * 5;
    w.reservationEnd = time(nullptr) + 600;
    w.reservedBy.set("someuser@192.168.100.200");
  }
  Config::get()->getWriters().publish(writers, 1, false, "");
}

#endif  // QVL_BENCH_BUSY_SERVER_H_
