// SPDX-License-Identifier: GPL-2.0-or-later
// TlsClient is the client's end of one TLS connection (1.2 or 1.3, the
// library's default ciphers) over a connected socket: the handshake, the
// check of the server's certificate, and the encrypted reads and writes.
// qvl and the daemon's notification POST use it.
//
// Nothing here waits. The caller makes the socket non-blocking, and every
// step returns what it needs next (kWantRead, kWantWrite): the caller polls
// the socket for that with its own bounds and calls the same step again.
// The socket stays the caller's; it must outlive the object.
//
// Which servers are accepted:
// - With a pin, only a certificate whose SHA-256 fingerprint (over its DER
//   form) is the pin, whoever signed it and whatever names it holds: the
//   pin names the one certificate to trust (a self-signed one, typically).
// - Without a pin, a certificate whose chain leads to a trusted CA (those
//   of caFile, else the system's trust store), that is valid now and that
//   is made out for the host asked for: a DNS name, or an IP address
//   compared as an address.
// A refused server ends the handshake (with an alert) before anything is
// sent to it; refusal() says why and fingerprint() holds the refused
// certificate's fingerprint, so that a caller can offer it for a pin.
//
// No SIGPIPE escapes a write to a peer that went away: the signal is held
// off on the calling thread for the length of each step. One object per
// connection, used by one thread at a time.
#ifndef QVL_NET_TLS_CLIENT_H_
#define QVL_NET_TLS_CLIENT_H_

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>

struct TlsClientSettings {
  std::string host;       // the server's DNS name or IP address (IPv6 without brackets)
  std::string caFile;     // PEM file of the trusted CAs; empty: the system's trust store
  std::string pin;        // 64 lowercase hex digits (parseFingerprint); empty: no pin
  time_t verifyTime = 0;  // the time certificates are checked at; 0: now (tests set it)
};

enum class TlsStep {
  kDone,       // the step is complete (read/write: *done bytes)
  kWantRead,   // call again when the socket is readable
  kWantWrite,  // call again when the socket is writable
  kClosed,     // the server ended the connection
  kFailed,     // see failure() and refusal()
};

// Why a server's certificate was refused.
enum class TlsRefusal {
  kNone,          // not refused (or failed for another reason)
  kUnknownCA,     // signed by a CA that is not trusted
  kSelfSigned,    // self-signed and not trusted
  kNameMismatch,  // made out for another host
  kExpired,
  kNotYetValid,
  kPinMismatch,  // another certificate than the pinned one
  kOther,        // another fault of the certificate (failure() names it)
};

class TlsClient {
 public:
  // A client on fd for settings. Returns null with the reason in *failure
  // when the settings cannot be used (a CA file that cannot be read).
  static std::unique_ptr<TlsClient> create(int fd, const TlsClientSettings& settings,
                                           std::string* failure);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // One step of the handshake; kDone once the server is accepted. kFailed:
  // failure() says why, refusal() whether it was the certificate.
  TlsStep handshake();
  // Reads up to size decrypted bytes into out; kDone with *done > 0.
  TlsStep read(char* out, size_t size, size_t* done);
  // Writes up to size bytes of data; kDone with *done > 0 of them taken.
  TlsStep write(const char* data, size_t size, size_t* done);
  // Decrypted bytes that read() returns without the socket.
  size_t pending() const;
  // Sends the close notice, without waiting for the server's.
  void shutdown();

  // What went wrong, in a few words: the refusal's text, or the library's
  // reason ("wrong version number", "Connection reset by peer").
  const std::string& failure() const { return failure_; }
  TlsRefusal refusal() const { return refusal_; }
  // The server certificate's SHA-256 fingerprint as fingerprintText
  // writes it, once the server sent one (accepted or refused); else empty.
  const std::string& fingerprint() const { return fingerprint_; }

 private:
  struct Handles;
  TlsClient(std::unique_ptr<Handles> handles, const TlsClientSettings& settings);
  static int verifyServer(struct x509_store_ctx_st* store, void* self);
  TlsStep stepResult(int ok, int result);

  std::unique_ptr<Handles> handles_;
  TlsClientSettings settings_;
  std::string failure_;
  TlsRefusal refusal_ = TlsRefusal::kNone;
  std::string fingerprint_;
};

// The 64 lowercase hex digits of a SHA-256 fingerprint written as 64 hex
// digits in either case, bare or with a colon between every two; "" when
// text is neither.
std::string parseFingerprint(const std::string& text);

// A fingerprint of parseFingerprint as it is shown: upper-case pairs
// joined by colons ("AB:01:...").
std::string fingerprintText(const std::string& digits);

// Frees what the TLS library keeps for the calling thread (its random
// generators, its error queue). A thread that used TlsClient calls it as it
// ends, before it tells anyone it is done: the library would free them only
// after the thread's last step, which a process ending at once may never
// see.
void tlsThreadEnd();

#endif  // QVL_NET_TLS_CLIENT_H_
