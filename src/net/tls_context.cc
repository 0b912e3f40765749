// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <mutex>

#include "core/exception.h"

namespace {

// The library's read buffer per connection with read-ahead (bytes).
constexpr size_t kReadBufferBytes = 64 * 1024;

std::mutex g_activeMutex;
std::shared_ptr<TlsContext> g_active;  // guarded by g_activeMutex

// A key protected by a pass phrase cannot be used: the daemon has nobody
// to ask (the library's own default would prompt on a terminal).
int noPassPhrase(char* /*buffer*/, int /*size*/, int /*writing*/, void* /*data*/) { return -1; }

[[noreturn]] void fail(const char* what, const char* path) {
  std::string reason = tlsErrorText();
  String* message = EMPTY.append(what)->append(" \"")->append(path)->append("\"");
  if (!reason.empty()) message->append(": ")->append(reason.c_str());
  throw new Exception(message);
}

}  // namespace

std::string tlsErrorText() {
  std::string text;
  char line[256];
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
    ERR_error_string_n(e, line, sizeof line);
    if (!text.empty()) text += "; ";
    // The text after the library's "error:code:" prefix.
    const char* reason = line;
    for (int colons = 0; colons < 2 && *reason != '\0'; reason++) {
      if (*reason == ':') colons++;
    }
    text += *reason != '\0' ? reason : line;
  }
  return text;
}

std::shared_ptr<TlsContext> TlsContext::load(const char* certificateFile, const char* keyFile) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) fail("Cannot set up TLS for", certificateFile);
  std::shared_ptr<TlsContext> context(new TlsContext(ctx));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  // The relay writes what it has and keeps the rest (partial writes).
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Records are read from the socket in large pieces, not header and body
  // one by one: an upload costs a read call per many records.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, kReadBufferBytes);
  // Connections are short; no session cache, no tickets to keep keys for.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_num_tickets(ctx, 0);
  if (SSL_CTX_use_certificate_chain_file(ctx, certificateFile) != 1) {
    fail("Cannot read the TLS certificate", certificateFile);
  }
  BIO* file = BIO_new_file(keyFile, "r");
  EVP_PKEY* key =
      file != nullptr ? PEM_read_bio_PrivateKey(file, nullptr, noPassPhrase, nullptr) : nullptr;
  BIO_free(file);
  if (key == nullptr) fail("Cannot read the TLS key", keyFile);
  bool fits = SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  EVP_PKEY_free(key);
  if (!fits) fail("The TLS key does not belong to the certificate", certificateFile);
  return context;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

std::shared_ptr<TlsContext> TlsContext::active() {
  std::lock_guard<std::mutex> lock(g_activeMutex);
  return g_active;
}

void TlsContext::setActive(std::shared_ptr<TlsContext> context) {
  std::lock_guard<std::mutex> lock(g_activeMutex);
  g_active = std::move(context);
}
