// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/tls_client.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

namespace {

// Holds SIGPIPE off the calling thread while a step may write to the
// socket (the library writes without MSG_NOSIGNAL); a SIGPIPE raised
// meanwhile is taken, one that was pending before is left.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    // Asked after the block, so a SIGPIPE already pending here is known not to come from the step
    // that follows.
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeHold() {
    sigset_t pending;
    sigpending(&pending);
    // The signal must be taken before the old mask returns, or unblocking would deliver it, and
    // its default action ends the process. The zero time-out keeps sigtimedwait from waiting.
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      struct timespec zero = {0, 0};
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    // Puts back the whole old mask instead of unblocking SIGPIPE, so a caller that had it blocked
    // keeps it blocked.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
};

// Decides in create whether the certificate is checked for an address or for a host name. 16 bytes
// hold the larger, IPv6, result.
bool isAddress(const std::string& host) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
         inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// The library's reason for the oldest error queued, and the queue emptied.
std::string libraryReason() {
  // Takes the oldest entry; the rest are dropped so that they cannot colour a later SSL_get_error.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "";
  const char* reason = ERR_reason_error_string(code);
  if (reason != nullptr) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Two lowercase digits a byte, high half first: 0xaf gives "af". A SHA-256 digest of 32 bytes
// gives 64 digits, the form the pin is compared in.
std::string hexDigits(const unsigned char* bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

// A lone self-signed certificate is told apart from a chain that ends in an untrusted root, which
// counts as an unknown CA.
TlsRefusal refusalOf(int error) {
  switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return TlsRefusal::kSelfSigned;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return TlsRefusal::kUnknownCA;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TlsRefusal::kNameMismatch;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return TlsRefusal::kExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return TlsRefusal::kNotYetValid;
    default:
      return TlsRefusal::kOther;
  }
}

std::string refusalText(TlsRefusal refusal, int error, const std::string& host) {
  switch (refusal) {
    case TlsRefusal::kUnknownCA:
      return "unknown CA: the certificate's issuer is not trusted";
    case TlsRefusal::kSelfSigned:
      return "the certificate is self-signed and not trusted";
    case TlsRefusal::kNameMismatch:
      return "name mismatch: the certificate is not made out for " + host;
    case TlsRefusal::kExpired:
      return "the certificate has expired";
    case TlsRefusal::kNotYetValid:
      return "the certificate is not valid yet";
    case TlsRefusal::kPinMismatch:
      return "pin mismatch: the certificate's fingerprint is not the pinned one";
    case TlsRefusal::kOther:
      return std::string("the certificate was refused: ") + X509_verify_cert_error_string(error);
    case TlsRefusal::kNone:
      break;
  }
  return "";
}

}  // namespace

// Both frees accept null, so create can return early at any stage. The descriptor stays open:
// SSL_set_fd does not hand over its ownership.
struct TlsClient::Handles {
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  ~Handles() {
    SSL_free(ssl);
    SSL_CTX_free(context);
  }
};

TlsClient::TlsClient(std::unique_ptr<Handles> handles, const TlsClientSettings& settings)
    : handles_(std::move(handles)), settings_(settings) {}

// Defined here because destroying the unique_ptr needs the complete Handles type.
TlsClient::~TlsClient() = default;

// Only prepares the connection; the first bytes travel in handshake. On failure it returns null
// with the reason in *failure.
std::unique_ptr<TlsClient> TlsClient::create(int fd, const TlsClientSettings& settings,
                                             std::string* failure) {
  ERR_clear_error();
  auto handles = std::make_unique<Handles>();
  handles->context = SSL_CTX_new(TLS_client_method());
  if (handles->context == nullptr) {
    *failure = "cannot set up TLS: " + libraryReason();
    return nullptr;
  }
  SSL_CTX* context = handles->context;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // A server that closes without the close notice ends the stream as a
  // plain end of input: the protocols spoken over it frame their own ends.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A write may finish with only part of the data sent, and a repeated write may pass the same
  // bytes from a different address.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  int loaded = settings.caFile.empty()
                   ? SSL_CTX_set_default_verify_paths(context)
                   : SSL_CTX_load_verify_locations(context, settings.caFile.c_str(), nullptr);
  if (loaded != 1) {
    *failure = "cannot read the CA file " + settings.caFile + ": " + libraryReason();
    return nullptr;
  }
  handles->ssl = SSL_new(context);
  if (handles->ssl == nullptr || SSL_set_fd(handles->ssl, fd) != 1) {
    *failure = "cannot set up TLS: " + libraryReason();
    return nullptr;
  }
  SSL* ssl = handles->ssl;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // An address is matched against the certificate's IP entries and sends no server name, since
  // that extension carries host names only. With a host name, "*.example.org" can match but
  // "w*.example.org" cannot.
  if (isAddress(settings.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, settings.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, settings.host.c_str());
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl, settings.host.c_str());
  }
  // Zero leaves the check at the current time.
  if (settings.verifyTime != 0) X509_VERIFY_PARAM_set_time(param, settings.verifyTime);
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  SSL_set_connect_state(ssl);
  // The object must exist before it becomes the callback's argument; returning the unique_ptr does
  // not move the object itself.
  std::unique_ptr<TlsClient> client(new TlsClient(std::move(handles), settings));
  // The whole check of the server is ours (the context belongs to this
  // one connection, so the argument can be the object).
  SSL_CTX_set_cert_verify_callback(context, &TlsClient::verifyServer, client.get());
  return client;
}

// Called by the library from within handshake; 1 accepts the server and 0 ends the handshake. With
// a pin set, the digest alone decides; otherwise the library checks the chain, the dates and the
// name or address that create set.
int TlsClient::verifyServer(X509_STORE_CTX* store, void* arg) {
  auto* self = static_cast<TlsClient*>(arg);
  X509* certificate = X509_STORE_CTX_get0_cert(store);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &length) != 1) {
    self->refusal_ = TlsRefusal::kOther;
    self->failure_ = "the server sent no usable certificate";
    return 0;
  }
  std::string digits = hexDigits(digest, length);
  // Stored before the verdict, so the fingerprint is also there after a refusal.
  self->fingerprint_ = fingerprintText(digits);
  if (!self->settings_.pin.empty()) {
    if (digits == self->settings_.pin) return 1;
    self->refusal_ = TlsRefusal::kPinMismatch;
    // X509_verify_cert did not run on this path, so the error has to be set by hand.
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  } else if (X509_verify_cert(store) == 1) {
    return 1;
  } else {
    int error = X509_STORE_CTX_get_error(store);
    self->refusal_ = refusalOf(error);
  }
  // Set before SSL_connect returns; stepResult fills only an empty failure_, so this text wins
  // over the library's general one.
  self->failure_ =
      refusalText(self->refusal_, X509_STORE_CTX_get_error(store), self->settings_.host);
  return 0;
}

// Must directly follow the SSL call on the same thread: SSL_get_error also reads the thread's
// error queue, which is why each step empties it first. result is the call's own return value, ok
// is 1 only on success.
TlsStep TlsClient::stepResult(int ok, int result) {
  if (ok == 1) return TlsStep::kDone;
  int error = SSL_get_error(handles_->ssl, result);
  switch (error) {
    case SSL_ERROR_WANT_READ:
      return TlsStep::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return TlsStep::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return TlsStep::kClosed;
    case SSL_ERROR_SYSCALL: {
      // Saved first, because the calls below may change errno.
      int saved = errno;
      std::string reason = libraryReason();
      // A reset or broken pipe counts as the peer's close, not as a failure.
      if (saved == ECONNRESET || saved == EPIPE) return TlsStep::kClosed;
      if (failure_.empty()) failure_ = !reason.empty() ? reason : std::strerror(saved);
      return TlsStep::kFailed;
    }
    default: {
      std::string reason = libraryReason();
      if (failure_.empty()) failure_ = reason.empty() ? "TLS error" : reason;
      return TlsStep::kFailed;
    }
  }
}

// To be repeated after kWantRead or kWantWrite, once the socket is ready, until it gives kDone or
// kFailed.
TlsStep TlsClient::handshake() {
  SigpipeHold hold;
  ERR_clear_error();
  // Keeps a stale errno from being taken for this call's error.
  errno = 0;
  int result = SSL_connect(handles_->ssl);
  TlsStep step = stepResult(result == 1 ? 1 : 0, result);
  // A server that ends the connection in the handshake has failed it.
  if (step == TlsStep::kClosed) {
    if (failure_.empty()) failure_ = "the server closed the connection in the handshake";
    step = TlsStep::kFailed;
  }
  return step;
}

TlsStep TlsClient::read(char* out, size_t size, size_t* done) {
  SigpipeHold hold;
  ERR_clear_error();
  errno = 0;
  *done = 0;
  int ok = SSL_read_ex(handles_->ssl, out, size, done);
  return stepResult(ok, ok);
}

// kDone may come with *done below size; the caller then sends the rest. After a want result, the
// same data must be offered again.
TlsStep TlsClient::write(const char* data, size_t size, size_t* done) {
  SigpipeHold hold;
  ERR_clear_error();
  errno = 0;
  *done = 0;
  int ok = SSL_write_ex(handles_->ssl, data, size, done);
  return stepResult(ok, ok);
}

// These bytes have already left the socket, so polling the descriptor does not show them; read
// them before waiting.
size_t TlsClient::pending() const {
  int n = SSL_pending(handles_->ssl);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void TlsClient::shutdown() {
  SigpipeHold hold;
  // Sends the close notice without waiting for the peer's. Before the handshake is finished
  // SSL_shutdown would only fail.
  if (SSL_is_init_finished(handles_->ssl)) SSL_shutdown(handles_->ssl);
  ERR_clear_error();
}

// Takes 64 hex digits in either case, bare or in pairs parted by colons, and gives them in
// lowercase as verifyServer compares them; anything else gives an empty string.
std::string parseFingerprint(const std::string& text) {
  std::string digits;
  bool colons = text.find(':') != std::string::npos;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    // In "AB:CD:EF" the colons stand at 2 and 5, where i % 3 is 2.
    if (colons && i % 3 == 2) {
      if (c != ':') return "";
      continue;
    }
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
    digits += c;
  }
  // 32 pairs and 31 colons make 95 characters; the length check refuses a trailing colon, which
  // would make 96.
  if (digits.size() != 64 || (colons && text.size() != 95)) return "";
  return digits;
}

// The display form: "ab12" becomes "AB:12", which parseFingerprint can read back at full length.
std::string fingerprintText(const std::string& digits) {
  std::string out;
  for (size_t i = 0; i < digits.size(); i++) {
    if (i > 0 && i % 2 == 0) out += ':';
    char c = digits[i];
    out += c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

// Frees what the library keeps for the calling thread, such as its error queue.
void tlsThreadEnd() { OPENSSL_thread_stop(); }
