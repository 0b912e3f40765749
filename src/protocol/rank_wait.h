// SPDX-License-Identifier: GPL-2.0-or-later
// The loop of a connection's wait for a place in a queue: it watches the
// rank of a key, tells the client whenever the rank improves, and leaves
// what happens between two looks at the rank (reading client commands,
// sleeping, watching a job) to the caller's poll. Any thread that may
// write to the connection's client.
#ifndef QVL_PROTOCOL_RANK_WAIT_H_
#define QVL_PROTOCOL_RANK_WAIT_H_

#include <functional>

class Queue;
class Server;

// The poll of the rank waits (milliseconds).
constexpr int kServicePollMs = 1000;
// The looks at the queue within one poll of a writer's wait
// (milliseconds): a look costs a lock and a scan, no system call.
constexpr int kRankLookMs = 50;

// Waits until key's rank in queue is at most minRank. Before each poll in
// which the rank is better than at the previous look (always at the first)
// it logs the rank and sends HINT "rank N" (N counted from minRank). poll
// runs once per round; when it returns true the wait ends after one more
// look at the rank. Returns true when a poll ended the wait (cancelled),
// false when the rank was reached. Logs the start and the outcome under
// the name "Server::waitForService".
bool waitForRank(Server& connection, Queue& queue, int minRank, int key,
                 const std::function<bool()>& poll);

#endif  // QVL_PROTOCOL_RANK_WAIT_H_
