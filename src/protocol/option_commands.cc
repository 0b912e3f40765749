// SPDX-License-Identifier: GPL-2.0-or-later
// The burn option commands of the command protocol: they fill the
// connection's options record before a job. The protocol version comes
// first: it decides how every later argument is decoded. An argument error
// leaves the record as it was.
#include <cstring>

#include "config/config.h"
#include "core/exception.h"
#include "protocol/argument_numbers.h"
#include "protocol/check_path.h"
#include "protocol/server.h"

namespace {

// The flag options a bare command sets to 1; the command table's rows of
// these names lead to cmdSetFlag.
struct FlagOption {
  const char* command;
  int BurnOptions::*field;
};

constexpr FlagOption kFlagOptions[] = {
    {"setBlankTOC", &BurnOptions::blankTOC},
    {"setBurnOffline", &BurnOptions::burnOffline},
    {"setCloseCD", &BurnOptions::closeCD},
    {"setDAO", &BurnOptions::DAO},
    {"setDVDVideo", &BurnOptions::DVDVideo},
    {"setFormat", &BurnOptions::format},
    {"setHFS", &BurnOptions::HFS},
    {"setHideContents", &BurnOptions::hideContents},
    {"setJoliet", &BurnOptions::joliet},
    {"setLaserOff", &BurnOptions::laserOff},
    {"setRejectEmptyCD", &BurnOptions::rejectEmptyCD},
    {"setRejectWithoutUserID", &BurnOptions::rejectWithoutUserID},
    {"setRockRidge", &BurnOptions::rockRidge},
};

// The one number argument of command, or the row's wrong-argument error.
int numberArgument(const Command& command) {
  int value = 0;
  if (!parseNumberArgument(command.argument(1), &value)) command.wrongArguments();
  return value;
}

}  // namespace

void Server::cmdSetProtocol(Command& command) {
  options_.protocolVersion = numberArgument(command);
  if (options_.protocolVersion > 1) {
    showCdrecord_ = 1;
    showMkisofs_ = 1;
  }
  sendOK();
}

void Server::cmdSetFlag(Command& command) {
  for (const FlagOption& flag : kFlagOptions) {
    if (strcmp(flag.command, command.name()) == 0) {
      options_.*flag.field = 1;
      sendOK();
      return;
    }
  }
  throw new Exception("unknown command");  // a table row without its flag
}

void Server::cmdSetShowCdrecord(Command&) {
  showCdrecord_ = 1;
  sendOK();
}

void Server::cmdSetShowMkisofs(Command&) {
  showMkisofs_ = 1;
  sendOK();
}

void Server::cmdSetOverburn(Command&) {
  options_.overburn = Config::get()->getActiveBoolean("overburnSupport") ? 1 : 0;
  sendOK();
}

void Server::cmdSetVerify(Command&) {
  if (!Config::get()->getActiveBoolean("verify")) throw new Exception("not supported");
  options_.verify = 1;
  sendOK();
}

void Server::cmdSetWaitForEmptyCD(Command&) {
  options_.acceptKey.assign("");
  options_.rejectWithoutUserID = 1;
  sendOK();
}

void Server::cmdSetSpeed(Command& command) {
  int speed = numberArgument(command);
  // A negative speed would let every writer pass the queue's speed test,
  // even those that cannot write the medium at all.
  if (speed < 0) command.wrongArguments();
  int maxSpeed = Config::get()->getMaxSpeed();
  options_.speed = speed < maxSpeed ? speed : maxSpeed;
  sendOK();
}

void Server::cmdSetCopies(Command& command) {
  int copies = numberArgument(command);
  if (copies < 1 || copies > Config::get()->getMaxCopies()) command.wrongArguments();
  options_.copies = copies;
  sendOK();
}

// Disc disc of a set of discs discs, 1 <= disc <= discs <= kMaxSetDiscs.
void Server::cmdSetDiscOfSet(Command& command) {
  int disc = 0, discs = 0;
  if (!parseNumberArgument(command.argument(1), &disc) ||
      !parseNumberArgument(command.argument(2), &discs) || disc < 1 || disc > discs ||
      discs > BurnOptions::kMaxSetDiscs) {
    command.wrongArguments();
  }
  options_.setDisc = disc;
  options_.setDiscs = discs;
  sendOK();
}

void Server::cmdSetVolumeID(Command& command) {
  BurnOptions::assignCut(options_.volumeID, command.argument(1));
  sendOK();
}

// The key (never logged: see the dispatcher) both admits a disc protected
// with it and protects the new session.
void Server::cmdSetAcceptKey(Command& command) {
  BurnOptions::assignCut(options_.acceptKey, command.argument(1));
  BurnOptions::assignCut(options_.writeProtection, command.argument(1));
  sendOK();
}

void Server::cmdSetWriteProtection(Command& command) {
  BurnOptions::assignCut(options_.writeProtection, command.argument(1));
  sendOK();
}

void Server::cmdSetBootImage(Command& command) {
  const char* file = command.argument(1);
  checkPath(file);
  while (*file == '/') file++;
  options_.bootImage.assign(file);
  sendOK();
}

void Server::cmdSetMedium(Command& command) {
  const char* medium = command.argument(1);
  if (strcmp(medium, "CD-R") != 0 && strcmp(medium, "CD-RW") != 0) checkMediumSupport(medium);
  options_.medium.assign(medium);
  sendOK();
}

void Server::cmdSetProjectInfo(Command& command) {
  BurnOptions::assignText(options_.projectFrom, command.argument(1));
  BurnOptions::assignText(options_.projectTo, command.argument(2));
  BurnOptions::assignText(options_.projectLabel, command.argument(3));
  BurnOptions::assignText(options_.projectContents, command.argument(4));
  sendOK();
}

void Server::cmdSetWriter(Command& command) {
  options_.writer.assign(command.argument(1));
  sendOK();
}

void Server::cmdResetOptions(Command&) {
  options_.reset();
  sendOK();
}
