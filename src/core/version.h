// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's name, edition and version as every greeting, log and page
// gives them: "QVLserver" + " Pro" + " " + "2.6.8".
#ifndef QVL_CORE_VERSION_H_
#define QVL_CORE_VERSION_H_

inline constexpr const char kProgramName[] = "QVLserver";
inline constexpr const char kProgramEdition[] = " Pro";
inline constexpr const char kProgramVersion[] = "2.6.8";

#endif  // QVL_CORE_VERSION_H_
