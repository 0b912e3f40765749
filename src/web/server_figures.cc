// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/server_figures.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "config/config.h"
#include "config/writer_list.h"
#include "core/html_text.h"
#include "core/utf8.h"
#include "core/version.h"
#include "protocol/server.h"
#include "records/status_history.h"
#include "store/store.h"
#include "writers/writer_health.h"
#include "writers/writer_queues.h"
#include "writers/writer_state.h"

namespace {

// One metric: its help and type lines and the samples given (each
// "labels value" or " value").
void header(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n";
  out += std::string("# TYPE ") + name + " " + type + "\n";
}

void sample(std::string& out, const char* name, const std::string& labels, long long value) {
  out += name;
  out += labels;
  out += " " + std::to_string(value) + "\n";
}

void metric(std::string& out, const char* name, const char* type, const char* help,
            std::initializer_list<std::pair<const char*, long long>> samples) {
  header(out, name, type, help);
  for (const auto& [labels, value] : samples) sample(out, name, labels, value);
}

// A label value as the text format wants it: backslash, double quote and
// line feed escaped, and valid UTF-8 (a byte of no UTF-8 sequence, as a
// drive's Latin-1 text holds, becomes "?").
std::string labelValue(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      unsigned code = 0;
      size_t length = utf8Sequence(reinterpret_cast<const unsigned char*>(text.c_str()) + i,
                                   text.size() - i, &code);
      out += length == 0 ? std::string("?") : text.substr(i, length);
      i += length == 0 ? 1 : length;
      continue;
    }
    if (c == '\\' || c == '"' || c == '\n') out += '\\';
    out += c == '\n' ? 'n' : c;
    i++;
  }
  return out;
}

// The process's start from the kernel's figures (its start in clock ticks
// after the boot, and the boot time); the time this file's statics were
// made when they cannot be read.
long long processStartTime() {
  static const long long fallback = static_cast<long long>(time(nullptr));
  static const long long start = [] {
    long long ticks = -1, boot = -1;
    if (FILE* f = fopen("/proc/self/stat", "re")) {
      char line[1024];
      if (fgets(line, sizeof line, f) != nullptr) {
        // Field 22; the command name (field 2) ends at the last ')'.
        const char* at = strrchr(line, ')');
        for (int field = 2; at != nullptr && field < 22; field++) at = strchr(at + 1, ' ');
        if (at != nullptr) ticks = atoll(at + 1);
      }
      fclose(f);
    }
    if (FILE* f = fopen("/proc/stat", "re")) {
      char line[256];
      while (fgets(line, sizeof line, f) != nullptr) {
        if (strncmp(line, "btime ", 6) == 0) boot = atoll(line + 6);
      }
      fclose(f);
    }
    long hz = sysconf(_SC_CLK_TCK);
    if (ticks < 0 || boot <= 0 || hz <= 0) return fallback;
    return boot + ticks / hz;
  }();
  return start;
}

// The job durations as a histogram: cumulative buckets, "+Inf", sum and
// count.
void appendDurations(std::string& out, const Status::Durations& d) {
  const char* name = "qvlserver_job_duration_seconds";
  header(out, name, "histogram",
         "Time the jobs recorded since the daemon started had their writer, in seconds.");
  std::string bucket = std::string(name) + "_bucket";
  long long cumulative = 0;
  for (int i = 0; i < Status::kDurationBuckets; i++) {
    cumulative += d.buckets[i];
    sample(out, bucket.c_str(), "{le=\"" + std::to_string(Status::kDurationBounds[i]) + "\"}",
           cumulative);
  }
  sample(out, bucket.c_str(), "{le=\"+Inf\"}", d.count);
  sample(out, (std::string(name) + "_sum").c_str(), "", d.sumSeconds);
  sample(out, (std::string(name) + "_count").c_str(), "", d.count);
}

// Each writer's state as a set of gauges, 1 for the state it is in.
void appendWriterStates(std::string& out, int writers) {
  const char* name = "qvlserver_writer_state";
  header(out, name, "gauge", "1 for the state each writer is in, 0 for the others.");
  WriterState* states = writerStates();
  for (int i = 0; i < writers && i < kMaxWriters; i++) {
    int state = states[i].state.load();
    for (int s = WriterState::kFree; s <= WriterState::kReading; s++) {
      sample(out, name,
             "{writer=\"" + std::to_string(i + 1) + "\",state=\"" + labelValue(writerStateWord(s)) +
                 "\"}",
             state == s ? 1 : 0);
    }
  }
}

// The jobs that wait for a writer, by medium; every medium a writer can
// write has a sample.
void appendWaiting(std::string& out) {
  const char* name = "qvlserver_jobs_waiting";
  header(out, name, "gauge", "Jobs waiting for a writer, by medium.");
  std::map<std::string, long long> counts;
  for (const WriterInfo& w : Config::get()->getWriters().all()) {
    for (int m = 0; m < WriterInfo::kMediumCount; m++) {
      if (w.speeds[m] > 0) counts[WriterInfo::kMediumNames[m]] += 0;
    }
  }
  for (const WriterQueues::Waiting& w : WriterQueues::get()->waiting()) counts[w.medium]++;
  for (const auto& [medium, count] : counts) {
    sample(out, name, "{medium=\"" + labelValue(medium) + "\"}", count);
  }
}

// The health records of the writers configured now (writers/writer_health.h,
// kept across restarts): per writer its counts, failures in a row and
// quarantine, and per writer and medium maker the discs written and
// failed. The makers per writer are bounded by the records.
void appendHealth(std::string& out) {
  std::vector<WriterInfo> writers = Config::get()->getWriters().all();
  std::vector<WriterHealth::Record> records = WriterHealth::get().records();
  struct Row {
    std::string labels;
    const WriterHealth::Record* record;
  };
  std::vector<Row> rows;
  for (size_t i = 0; i < writers.size() && i < static_cast<size_t>(kMaxWriters); i++) {
    for (const WriterHealth::Record& r : records) {
      if (r.id != writers[i].device.cstr()) continue;
      rows.push_back(
          {"writer=\"" + std::to_string(i + 1) + "\",device=\"" + labelValue(r.id) + "\"", &r});
    }
  }
  struct Figure {
    const char* name;
    const char* type;
    const char* help;
    long long (*value)(const WriterHealth::Record&);
  };
  const Figure figures[] = {
      {"qvlserver_writer_jobs_total", "counter", "Copies that reached a disc, by writer, in all.",
       [](const WriterHealth::Record& r) { return r.jobs; }},
      {"qvlserver_writer_discs_total", "counter", "Discs written, by writer, in all.",
       [](const WriterHealth::Record& r) { return r.discs; }},
      {"qvlserver_writer_failures_total", "counter", "Copies failed, by writer, in all.",
       [](const WriterHealth::Record& r) { return r.failures; }},
      {"qvlserver_writer_written_bytes_total", "counter",
       "Bytes written (in whole megabytes), by writer, in all.",
       [](const WriterHealth::Record& r) { return r.mbWritten * 1024 * 1024; }},
      {"qvlserver_writer_failures_in_row", "gauge", "Failures since the last written disc.",
       [](const WriterHealth::Record& r) { return static_cast<long long>(r.failuresInRow); }},
      {"qvlserver_writer_quarantined", "gauge", "1 for a quarantined writer, 0 else.",
       [](const WriterHealth::Record& r) { return r.quarantined ? 1LL : 0LL; }},
  };
  for (const Figure& f : figures) {
    header(out, f.name, f.type, f.help);
    for (const Row& row : rows) sample(out, f.name, "{" + row.labels + "}", f.value(*row.record));
  }
  const char* name = "qvlserver_media_discs_total";
  header(out, name, "counter", "Discs by writer, medium maker and result, in all.");
  for (const Row& row : rows) {
    for (const auto& [maker, counts] : row.record->makers) {
      std::string labels = "{" + row.labels + ",maker=\"" + labelValue(maker) + "\",result=\"";
      sample(out, name, labels + "written\"}", counts.written);
      sample(out, name, labels + "failed\"}", counts.failed);
    }
  }
}

}  // namespace

std::string metricsText() {
  std::string out;
  out.reserve(4096);
  metric(out, "qvlserver_build_info", "gauge", "The daemon's version, as a label; always 1.",
         {{(std::string("{version=\"") + kProgramVersion + "\"}").c_str(), 1}});
  metric(out, "process_start_time_seconds", "gauge",
         "Start time of the process since the epoch, in seconds.", {{"", processStartTime()}});
  metric(out, "qvlserver_connections_open", "gauge", "Command connections open now.",
         {{"", Server::getOpenConnections()}});
  metric(out, "qvlserver_connections_total", "counter",
         "Command connections made since the daemon started.",
         {{"", Server::getConnectionsTotal()}});

  Status& status = Status::get();
  Status::Totals totals = status.getTotals();
  metric(out, "qvlserver_jobs_total", "counter", "Jobs ended since the daemon started, by result.",
         {{"{result=\"ok\"}", totals.sessionsOk}, {"{result=\"failed\"}", totals.sessionsFailed}});
  // The history counts every job it holds or ever held: those of the
  // sessions log read at the start and those since.
  metric(out, "qvlserver_jobs_recorded", "gauge",
         "Jobs in the sessions log at the start and since, by result.",
         {{"{result=\"ok\"}", totals.sessionsOk + totals.sessionsOkBefore},
          {"{result=\"failed\"}", totals.sessionsFailed + totals.sessionsFailedBefore}});
  metric(out, "qvlserver_written_bytes_total", "counter",
         "Bytes written by the good jobs since the daemon started.",
         {{"", totals.kbWritten * 1024}});
  appendDurations(out, status.getDurations());

  Config* config = Config::get();
  int writers = config->getWriters().writerCount();
  int busy = 0;
  WriterState* states = writerStates();
  for (int i = 0; i < writers && i < kMaxWriters; i++) {
    if (states[i].state.load() != WriterState::kFree) busy++;
  }
  metric(out, "qvlserver_writers", "gauge", "Writers detected.", {{"", writers}});
  metric(out, "qvlserver_writers_busy", "gauge", "Writers reserved or at work.", {{"", busy}});
  appendWriterStates(out, writers);
  appendWaiting(out);
  appendHealth(out);

  if (Store* store = Store::get()) {
    metric(out, "qvlserver_spool_sessions_open", "gauge", "Upload sessions open now.",
           {{"", store->getOpenSessions()}});
    metric(out, "qvlserver_spool_sessions", "gauge", "Sessions in the spool directory.",
           {{"", store->getSessionsTotal()}});
    metric(out, "qvlserver_spool_used_bytes", "gauge", "Bytes the spool directory holds.",
           {{"", static_cast<long long>(store->getSizeInKBytes()) * 1024}});
    metric(out, "qvlserver_spool_limit_bytes", "gauge", "Bytes the spool directory may hold.",
           {{"", static_cast<long long>(store->getMaxSizeInKBytes()) * 1024}});
  }
  metric(out, "qvlserver_config_error_level", "gauge",
         "0: no problem, 1 to 99: a note, 100 or more: the configuration is unusable.",
         {{"", config->getErrorLevel()}});
  return out;
}

bool healthText(std::string* text) {
  Config* config = Config::get();
  if (config->getErrorLevel() < 100) {
    *text = "ok";
    return true;
  }
  *text = config->getFirstError().cstr();
  // What to do, when the record holds advice rather than a help page.
  String help(config->getFirstErrorHelp());
  bool page = help.startsWith("/") || help.startsWith("http://") || help.startsWith("https://");
  std::string advice = page ? "" : plainHelpText(help.cstr());
  if (!advice.empty()) *text += "\nWhat to do: " + advice;
  return false;
}
