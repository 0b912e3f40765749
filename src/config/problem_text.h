// SPDX-License-Identifier: GPL-2.0-or-later
// A set-up problem's message as a template of the pages' message files:
// the English text with the placeholders {1} to {9}, and the texts that
// fill them (paths, tool names, user names, a tool's own words). The log
// and /health take the filled English text; the pages look the template up
// in their language and fill the texts in after the translation, escaped.
// Plain values, any thread.
#ifndef QVL_CONFIG_PROBLEM_TEXT_H_
#define QVL_CONFIG_PROBLEM_TEXT_H_

#include <string>
#include <vector>

struct ProblemText {
  std::string key;
  std::vector<std::string> arguments;

  // The English message: key with its placeholders filled.
  std::string filled() const { return fillPlaceholders(key, arguments); }

  // text with every "{N}" (N from 1 to 9) replaced by arguments[N - 1] as
  // it is; a placeholder without its argument stays. The arguments are not
  // searched for placeholders themselves.
  static std::string fillPlaceholders(const std::string& text,
                                      const std::vector<std::string>& arguments);
};

// The templates of the configuration checks. Each is a key of both
// message files ("messages" and "messages_de"), written there with the
// entities of the pages' escape (&quot; for '"').
inline constexpr char kProblemCannotReadRequiredTool[] = "Cannot read the required tool {1}";
inline constexpr char kProblemToolDoesNotExist[] = "The tool {1} ({2}) does not exist";
inline constexpr char kProblemCannotFind[] = "Cannot find {1}";
inline constexpr char kProblemCannotRunAsRoot[] = "Cannot run {1} as root";
inline constexpr char kProblemCannotReadTool[] = "Cannot read {1} ({2})";
inline constexpr char kProblemResMgrPatch[] = "{1} with resmgr patch";
inline constexpr char kProblemCannotRunTool[] = "Cannot run {1} ({2})";
inline constexpr char kProblemToolTooOld[] = "{1} {2} is to old";
inline constexpr char kProblemOgg123Candidate[] = "ogg123 {1} does not work with Quorvel. Get 1.0!";
inline constexpr char kProblemRawDeviceMissing[] = "The raw device {1} does not exist!";
inline constexpr char kProblemRawDeviceAccess[] = "Cannot read and/or write the raw device {1}!";
inline constexpr char kProblemCannotFindWriter[] = "Cannot find writer {1}";
inline constexpr char kProblemErrorRunning[] = "Error running {1}";
inline constexpr char kProblemErrorRunningBecause[] = "Error running {1}: {2}";
inline constexpr char kProblemUserCannotAccess[] =
    "The user \"{1}\" cannot read and/or write the {2} \"{3}\"";
inline constexpr char kProblemTreeNotAccessible[] =
    "{1} {2} or a file below it is not read and/or writable by the user \"{3}\"";
inline constexpr char kProblemTreeNotOwned[] =
    "{1} {2} or a file below it is not owned by the user \"{3}\"";
inline constexpr char kProblemCannotSetUser[] = "Cannot set user \"{1}\" and group \"{2}\"";
inline constexpr char kProblemDirectoryMissing[] = "{1} {2} does not exist";
inline constexpr char kProblemFileError[] = "Error in {1}: line {2}: \"{3}\": {4}";

inline constexpr const char* kProblemTemplates[] = {kProblemCannotReadRequiredTool,
                                                    kProblemToolDoesNotExist,
                                                    kProblemCannotFind,
                                                    kProblemCannotRunAsRoot,
                                                    kProblemCannotReadTool,
                                                    kProblemResMgrPatch,
                                                    kProblemCannotRunTool,
                                                    kProblemToolTooOld,
                                                    kProblemOgg123Candidate,
                                                    kProblemRawDeviceMissing,
                                                    kProblemRawDeviceAccess,
                                                    kProblemCannotFindWriter,
                                                    kProblemErrorRunning,
                                                    kProblemErrorRunningBecause,
                                                    kProblemUserCannotAccess,
                                                    kProblemTreeNotAccessible,
                                                    kProblemTreeNotOwned,
                                                    kProblemCannotSetUser,
                                                    kProblemDirectoryMissing,
                                                    kProblemFileError};

#endif  // QVL_CONFIG_PROBLEM_TEXT_H_
