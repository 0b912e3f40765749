#include "web/server_figures.h"

#include "config/config.h"
#include "protocol/server.h"
#include "records/status_history.h"
#include "store/store.h"
#include "writers/writer_state.h"

namespace {

// One metric: its help and type lines and the samples given (each
// "labels value" or " value").
void metric(std::string& out, const char* name, const char* type, const char* help,
            std::initializer_list<std::pair<const char*, long long>> samples) {
  out += std::string("# HELP ") + name + " " + help + "\n";
  out += std::string("# TYPE ") + name + " " + type + "\n";
  for (const auto& [labels, value] : samples) {
    out += name;
    out += labels;
    out += " " + std::to_string(value) + "\n";
  }
}

}  // namespace

std::string metricsText() {
  std::string out;
  out.reserve(2048);
  metric(out, "qvlserver_connections_open", "gauge", "Command connections open now.",
         {{"", Server::getOpenConnections()}});
  metric(out, "qvlserver_connections_total", "counter",
         "Command connections made since the daemon started.",
         {{"", Server::getConnectionsTotal()}});

  // The history counts every job it holds or ever held: those of the
  // sessions log read at the start and those since.
  Status& status = Status::get();
  Status::Totals totals = status.getTotals();
  long long all = status.getSessionNumber();
  long long ok = totals.sessionsOk + totals.sessionsOkBefore;
  metric(out, "qvlserver_jobs_total", "counter",
         "Jobs recorded in the sessions log and since the start, by result.",
         {{"{result=\"ok\"}", ok}, {"{result=\"failed\"}", all > ok ? all - ok : 0}});
  metric(out, "qvlserver_written_bytes_total", "counter",
         "Bytes written by the good jobs, counted in whole megabytes per job.",
         {{"", (totals.mbWritten + totals.mbWrittenBefore) * 1024 * 1024}});

  Config* config = Config::get();
  int writers = config->getWriters().writerCount();
  int busy = 0;
  WriterState* states = writerStates();
  for (int i = 0; i < writers && i < kMaxWriters; i++) {
    if (states[i].state.load() != WriterState::kFree) busy++;
  }
  metric(out, "qvlserver_writers", "gauge", "Writers detected.", {{"", writers}});
  metric(out, "qvlserver_writers_busy", "gauge", "Writers reserved or at work.", {{"", busy}});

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
  return false;
}
