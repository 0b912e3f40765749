// SPDX-License-Identifier: GPL-2.0-or-later
// The index every disc of a set carries, so that any one disc tells where
// the rest is: INDEX.TXT for people and INDEX.JSON for programs, both
// listing every file of the set with the disc it is on, its size and its
// SHA-256 digest, the set's name and identifier and which disc of how many
// this one is; the files cut into parts with how to join them. The texts
// differ between the discs of a set only in that disc's number and volume
// name. Single-threaded.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "span_plan.h"

namespace qvl::client {

// The digests of a set, in lower-case hex: of each piece (by its index in
// SpanPlan::pieces) and of each cut file as a whole (by its place).
struct SetDigests {
  std::vector<std::string> pieces;
  std::map<std::string, std::string> wholes;
};

inline constexpr char kIndexText[] = "INDEX.TXT";
inline constexpr char kIndexJson[] = "INDEX.JSON";

std::string indexText(const SpanPlan& plan, int disc, const std::string& setId,
                      const SetDigests& digests);
std::string indexJson(const SpanPlan& plan, int disc, const std::string& setId,
                      const SetDigests& digests);

// At least the bytes of INDEX.TXT and INDEX.JSON together for the plan's
// pieces, whatever their discs and digests turn out to be.
long long indexBytesBound(const SpanPlan& plan);

// Reads every file of the plan once: the digests of its pieces and of the
// cut files. progress gets the bytes read so far now and then. Throws
// JobError when a file cannot be read or is shorter than planned.
SetDigests digestSet(const SpanPlan& plan, const std::function<void(long long)>& progress);

// The set's fingerprint: 64 hex digits of what the plan puts where (the
// set's name, the disc size, every piece with its size, time and disc), so
// that a resumed run can tell that it writes the same set.
std::string planFingerprint(const SpanPlan& plan);

// 64 lower-case hex digits of the SHA-256 of text.
std::string sha256Hex(const std::string& text);

}  // namespace qvl::client
