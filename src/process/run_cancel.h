// SPDX-License-Identifier: GPL-2.0-or-later
// RunCancel is what, besides the tool itself, ends a run of a tool: the
// client's cancel of the job the tool works for. A Process given one
// (Process::setCancel) looks at it before each wait for the tool's output
// and whenever its descriptor becomes readable; once it says the run is
// cancelled, the Process ends the tool (Process::terminate) and its read
// throws Exception* kRunCancelled.
//
// Threads: an object serves every thread of one job; wakeFd and
// isRunCancelled answer for the calling thread, cancelRuns may come from
// any.
#ifndef QVL_PROCESS_RUN_CANCEL_H_
#define QVL_PROCESS_RUN_CANCEL_H_

// The message of a read that ended because its run was cancelled.
constexpr char kRunCancelled[] = "cancelled";

class RunCancel {
 public:
  virtual ~RunCancel() = default;
  // A descriptor to wait on beside the tool's output, readable when the
  // run may have been cancelled (-1: none).
  virtual int wakeFd() = 0;
  // Whether the run is to end now; never waits.
  virtual bool isRunCancelled() = 0;
  // Ends the tool runs of every thread of the job.
  virtual void cancelRuns() = 0;
};

#endif  // QVL_PROCESS_RUN_CANCEL_H_
