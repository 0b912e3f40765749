#include "protocol/burn_options.h"

#include <cstring>

void BurnOptions::reset() {
  acceptKey.assign("");
  burnOffline = 0;
  medium.assign("");
  rejectEmptyCD = 0;
  rejectWithoutUserID = 0;
  writeProtection.assign("");
}

void BurnOptions::assignCut(String& field, const char* text) {
  size_t n = strnlen(text, kMaxKeyLength);
  field.assign("");
  field.append(text, static_cast<int>(n));
}
