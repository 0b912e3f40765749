// SPDX-License-Identifier: GPL-2.0-or-later
// TlsContext holds what the daemon needs to accept TLS connections on its
// port: the certificate chain and private key read from two PEM files,
// with TLS 1.2 and 1.3 only and the library's default ciphers. A loaded
// context is never changed; a reload makes a new one and installs it with
// setActive, while connections that began under the old one keep it
// through their shared pointer. Any thread may call active and setActive.
#ifndef QVL_NET_TLS_CONTEXT_H_
#define QVL_NET_TLS_CONTEXT_H_

#include <memory>
#include <string>

struct ssl_ctx_st;

class TlsContext {
 public:
  // Reads the certificate chain and the key and checks that they belong
  // together. Throws Exception* whose message names the file and what is
  // wrong with it (missing, not PEM, no certificate, key does not match).
  static std::shared_ptr<TlsContext> load(const char* certificateFile, const char* keyFile);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // The library's context (owned by this object) for new connections.
  ssl_ctx_st* get() const { return ctx_; }

  // The context new connections use; null while TLS is off.
  static std::shared_ptr<TlsContext> active();
  static void setActive(std::shared_ptr<TlsContext> context);

 private:
  explicit TlsContext(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ssl_ctx_st* ctx_;
};

// The library's queued error texts, joined and the queue emptied; empty
// when there is none.
std::string tlsErrorText();

#endif  // QVL_NET_TLS_CONTEXT_H_
