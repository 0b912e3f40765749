#include "protocol/burn_options.h"

#include <cstring>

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
}

namespace {

void assignClean(String& field, const char* text, size_t length) {
  field.assign("");
  for (size_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    field.append(c < 32 || c == 127 ? '_' : static_cast<char>(c));
  }
}

}  // namespace

void BurnOptions::assignCut(String& field, const char* text) {
  assignClean(field, text, strnlen(text, kMaxKeyLength));
}

void BurnOptions::assignText(String& field, const char* text) {
  assignClean(field, text, strlen(text));
}
