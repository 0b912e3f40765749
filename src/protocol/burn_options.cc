// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol/burn_options.h"

#include <atomic>
#include <cstring>

#include "core/utf8.h"

// Sets the defaults of a disc job, cleans the texts stored in it, and gives access to the few
// fields that change while a job runs. Those go through steeringMutex_ for the two strings and
// through atomic operations for the flags. reset writes all its fields directly, without lock or
// atomics, so it belongs outside a job.
void BurnOptions::reset() {
  int versionOneDefault = protocolVersion == 1 ? 1 : 0;
  acceptKey.assign("");
  blankTOC = 0;
  bootImage.assign("");
  burnOffline = 0;
  closeCD = versionOneDefault;
  copies = 1;
  DAO = 0;
  DVDVideo = 0;
  format = 0;
  HFS = 0;
  hideContents = 0;
  joliet = versionOneDefault;
  laserOff = 0;
  medium.assign("");
  overburn = 0;
  rejectEmptyCD = 0;
  rejectWithoutUserID = 0;
  rockRidge = versionOneDefault;
  speed = 0;
  verify = 0;
  volumeID.assign("");
  writeProtection.assign("");
  writer.assign("");
  projectFrom.assign("-");
  projectTo.assign("-");
  projectLabel.assign("-");
  projectContents.assign("-");
  manifest = 0;
  setDisc = 0;
  setDiscs = 0;
}

namespace {

// Empties field before reading text, so text must not point into field itself.
void assignClean(String& field, const char* text, size_t length) {
  field.assign("");
  for (size_t i = 0; i < length; i++) {
    // Unsigned, so that bytes from 128 up, as in UTF-8 sequences, do not compare as below 32.
    unsigned char c = static_cast<unsigned char>(text[i]);
    field.append(c < 32 || c == 127 ? '_' : static_cast<char>(c));
  }
}

}  // namespace

void BurnOptions::assignCut(String& field, const char* text) {
  assignClean(field, text, utf8CutLength(text, kMaxKeyLength));
}

void BurnOptions::assignText(String& field, const char* text) {
  assignClean(field, text, strlen(text));
}

String* BurnOptions::copyMedium() const {
  std::lock_guard<std::mutex> lock(steeringMutex_);
  // The copy is made under the lock, so the caller can go on using it while steerMedium replaces
  // the text.
  return new String(medium);
}

String* BurnOptions::copyAcceptKey() const {
  std::lock_guard<std::mutex> lock(steeringMutex_);
  return new String(acceptKey);
}

void BurnOptions::steerMedium(String* text) {
  std::lock_guard<std::mutex> lock(steeringMutex_);
  medium.take(text);
}

void BurnOptions::steerAcceptKey(const char* key) {
  std::lock_guard<std::mutex> lock(steeringMutex_);
  assignCut(acceptKey, key);
}

// The flags stay plain ints (the option commands set them through member
// pointers); during a job they are only reached as atomics.
int BurnOptions::steered(int BurnOptions::*flag) const {
  // atomic_ref<int> needs a non-const int; the cast serves a load only.
  return std::atomic_ref<int>(const_cast<BurnOptions*>(this)->*flag).load();
}

void BurnOptions::steer(int BurnOptions::*flag, int value) {
  std::atomic_ref<int>(this->*flag).store(value);
}
