#include "lib/drive_record.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace qvl::sim {

std::string DriveRecord::serialize() const {
  std::ostringstream out;
  out << "vendor=" << vendor << "\n"
      << "model=" << model << "\n"
      << "revision=" << revision << "\n"
      << "kind=" << (dvdWriter ? "dvd" : "cd") << "\n"
      << "cdSpeed=" << cdSpeed << "\n"
      << "dvdSpeed=" << dvdSpeed << "\n"
      << "fault.writeError=" << faults.writeErrorPercent << "\n"
      << "fault.hang=" << faults.hangPercent << "\n"
      << "fault.noMedium=" << (faults.noMedium ? 1 : 0) << "\n"
      << "fault.trayStuck=" << (faults.trayStuck ? 1 : 0) << "\n"
      << "fault.becomingReady=" << faults.becomingReady << "\n"
      << "fault.smallDisc=" << faults.smallDiscBlocks << "\n"
      << "trayOpen=" << (trayOpen ? 1 : 0) << "\n"
      << "autoload=" << autoload << "\n"
      << "swapPending=" << (swapPending ? 1 : 0) << "\n"
      << "notReadyLeft=" << notReadyLeft << "\n"
      << "busyPid=" << busyPid << "\n"
      << "lastSerial=" << lastSerial << "\n";
  if (disc) out << disc->describe();
  return out.str();
}

DriveRecord DriveRecord::parse(const std::string& text) {
  DriveRecord record;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    int number = std::atoi(value.c_str());
    if (key.rfind("disc.", 0) == 0) {
      if (!record.disc) record.disc.emplace();
      record.disc->parseLine(key.substr(5), value);
    } else if (key == "vendor")
      record.vendor = value;
    else if (key == "model")
      record.model = value;
    else if (key == "revision")
      record.revision = value;
    else if (key == "kind")
      record.dvdWriter = value == "dvd";
    else if (key == "cdSpeed")
      record.cdSpeed = number;
    else if (key == "dvdSpeed")
      record.dvdSpeed = number;
    else if (key == "fault.writeError")
      record.faults.writeErrorPercent = number;
    else if (key == "fault.hang")
      record.faults.hangPercent = number;
    else if (key == "fault.noMedium")
      record.faults.noMedium = number != 0;
    else if (key == "fault.trayStuck")
      record.faults.trayStuck = number != 0;
    else if (key == "fault.becomingReady")
      record.faults.becomingReady = number;
    else if (key == "fault.smallDisc")
      record.faults.smallDiscBlocks = std::atol(value.c_str());
    else if (key == "trayOpen")
      record.trayOpen = number != 0;
    else if (key == "autoload")
      record.autoload = value;
    else if (key == "swapPending")
      record.swapPending = number != 0;
    else if (key == "notReadyLeft")
      record.notReadyLeft = number;
    else if (key == "busyPid")
      record.busyPid = number;
    else if (key == "lastSerial")
      record.lastSerial = number;
  }
  return record;
}

int DriveRecord::maxSpeed() const {
  if (!disc) return cdSpeed;
  int drive = disc->info().dvd ? dvdSpeed : cdSpeed;
  return std::max(1, std::min(drive, disc->info().ratedSpeed));
}

bool DriveRecord::writes(MediumType type) const { return dvdWriter || !mediumInfo(type).dvd; }

}  // namespace qvl::sim
