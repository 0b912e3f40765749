// SPDX-License-Identifier: GPL-2.0-or-later
// PeerThrottle slows down the guessing of the administration password on
// the configuration form: after wrong passwords from a peer address, every
// further post of that peer waits its turn, one second more for each
// failure (up to kMaxDelayMs), so that a peer gets through at most one try
// per delay however many connections it opens. Other peers are not held up.
//
// A waiting post holds a connection thread and its descriptor, so the
// waits are bounded: at most kMaxWaitingPerPeer posts of one peer and
// kMaxWaiting posts in all wait at once; a post beyond that is turned away
// at once, without booking a turn. A waiter whose client has gone ends its
// wait at the next look (every kWaitSliceMs).
//
// The wait runs through Env::get()->sleepMillis without the lock held.
// Thread-safe; one process-wide object (get).
#ifndef QVL_WEB_PEER_THROTTLE_H_
#define QVL_WEB_PEER_THROTTLE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class PeerThrottle {
 public:
  // Delay added per failure, and the most a post ever waits (milliseconds).
  static constexpr int kDelayPerFailureMs = 1000;
  static constexpr int kMaxDelayMs = 30000;
  // Peers remembered at most; the oldest are forgotten beyond it.
  static constexpr size_t kMaxPeers = 4096;
  // Posts that may wait at once, of one peer and in all.
  static constexpr int kMaxWaitingPerPeer = 2;
  static constexpr int kMaxWaiting = 16;
  // How often a waiter looks whether its client is still there
  // (milliseconds).
  static constexpr int kWaitSliceMs = 500;

  enum class Turn {
    kGo,    // the post goes on now
    kBusy,  // the peer has kMaxWaitingPerPeer posts waiting already
    kFull,  // kMaxWaiting posts wait already
    kGone,  // the client went away while the post waited
  };

  static PeerThrottle& get();

  // Waits until the peer's turn: a peer with n failures starts each post at
  // least n delays after its previous post's turn. clientGone (may be
  // empty) tells whether the client has closed its connection.
  Turn waitTurn(const std::string& peer, const std::function<bool()>& clientGone = {});
  // The peer sent a wrong password / a right one (which forgets it).
  void failed(const std::string& peer);
  void succeeded(const std::string& peer);

 private:
  struct Record {
    int failures = 0;
    int waiting = 0;         // posts of the peer in waitTurn
    int64_t nextTurnMs = 0;  // monotonic milliseconds
  };
  // Takes the peer's next turn; kGo with *turnMs set when the post has to
  // wait until then (0: no wait).
  Turn book(const std::string& peer, int64_t* turnMs);
  // The post of peer has stopped waiting.
  void leave(const std::string& peer);

  std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::string, Record> peers_;
  int waiting_ = 0;
};

#endif  // QVL_WEB_PEER_THROTTLE_H_
