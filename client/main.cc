// SPDX-License-Identifier: GPL-2.0-or-later
// qvl: the command-line client of QVLserver.
#include "cli.h"

int main(int argc, char** argv) { return qvl::client::runQvl(argc, argv); }
