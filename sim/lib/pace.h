// SPDX-License-Identifier: GPL-2.0-or-later
// Pace turns the simulated duration of an operation (writing at 8x, blanking,
// formatting, a grace time) into a real sleep, scaled by the pace factor.
// A factor of 0 never sleeps, which is how tests run every operation at once.
// Value type; any thread.
#pragma once

namespace qvl::sim {

class Pace {
 public:
  explicit Pace(double factor) : factor_(factor) {}
  // The pace of $QVL_VDRIVE_PACE.
  static Pace fromEnvironment();

  // Sleeps for the real time that `seconds` of simulated time take.
  void sleepSeconds(double seconds) const;
  bool instant() const { return factor_ <= 0; }

 private:
  double factor_;
};

}  // namespace qvl::sim
