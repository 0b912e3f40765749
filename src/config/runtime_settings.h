// SPDX-License-Identifier: GPL-2.0-or-later
// Puts the settings that other subsystems keep for themselves into effect:
// the log's filter and directory. Called after every reading of the
// configuration files, in the reading thread, with no lock of the
// configuration held.
#ifndef QVL_CONFIG_RUNTIME_SETTINGS_H_
#define QVL_CONFIG_RUNTIME_SETTINGS_H_

class Config;

void applyRuntimeSettings(Config& config);

#endif  // QVL_CONFIG_RUNTIME_SETTINGS_H_
