#include "protocol/dvd_plus_rw.h"

String* DVDplusRW::getSupportedMedia() { return new String(""); }
