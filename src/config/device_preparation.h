// SPDX-License-Identifier: GPL-2.0-or-later
// The preparation of the writers' device files for the daemon's user: the
// root gate gives each raw device to the daemon's uid, and the device must
// then be readable and writable. Runs in the reload thread after writer
// detection.
#ifndef QVL_CONFIG_DEVICE_PREPARATION_H_
#define QVL_CONFIG_DEVICE_PREPARATION_H_

class Config;

// Without simulation, for each writer in order: its raw device must exist
// ("The raw device " path " does not exist!"); the root gate runs with
// "-prepareDevice" "dev=" path "uid=" uid; then the device must be
// readable and writable by the daemon ("Cannot read and/or write the raw
// device " path "!", with the commands to run as help). Throws Exception*.
void prepareDevices(Config& config);

#endif  // QVL_CONFIG_DEVICE_PREPARATION_H_
