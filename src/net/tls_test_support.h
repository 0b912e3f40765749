// SPDX-License-Identifier: GPL-2.0-or-later
// Test certificates, made at run time with the openssl command into a
// scratch folder (no key is ever checked in), and a small TLS client on
// the library for tests that talk to a TLS server over loopback. Header
// only, for test programs.
#ifndef QVL_NET_TLS_TEST_SUPPORT_H_
#define QVL_NET_TLS_TEST_SUPPORT_H_

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "core/sigpipe_hold.h"
#include "core/test_support.h"

namespace tls_test {

// Makes dir/name.pem and dir/name.key (mode 0600): a self-signed EC
// certificate for commonName, valid for localhost and 127.0.0.1 too.
// Whether openssl succeeded.
inline bool makeCertificate(const std::string& dir, const std::string& name,
                            const std::string& commonName = "localhost") {
  std::string cert = dir + "/" + name + ".pem";
  std::string key = dir + "/" + name + ".key";
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj '/CN=" +
      commonName + "' -addext 'subjectAltName=DNS:" + commonName +
      ",DNS:localhost,IP:127.0.0.1' -keyout '" + key + "' -out '" + cert + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return false;
  return chmod(key.c_str(), 0600) == 0;
}

// The base64 SHA-256 hash of the certificate's public key (what a browser
// is told to trust a certificate by).
inline std::string spkiHash(const std::string& cert) {
  std::string out = commandOutput("openssl x509 -pubkey -noout -in '" + cert +
                                  "' | openssl pkey -pubin -outform der"
                                  " | openssl dgst -sha256 -binary | base64");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A TLS client on a connected descriptor (owned), verifying the server
// against the CA file caFile (empty: no verification). A server that has
// gone makes its writes fail, without SIGPIPE. One thread.
class Client {
 public:
  Client(int fd, const std::string& caFile, int maxVersion = 0) : hold_(), fd_(fd) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (maxVersion != 0) SSL_CTX_set_max_proto_version(ctx_, maxVersion);
    if (!caFile.empty()) {
      SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    }
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set1_host(ssl_, "localhost");
    SSL_set_tlsext_host_name(ssl_, "localhost");
  }
  ~Client() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
    ERR_clear_error();
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool handshake() { return SSL_connect(ssl_) == 1; }
  const char* version() const { return SSL_get_version(ssl_); }
  bool write(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      int n = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads until the end (or n bytes); *closeNotify tells whether the end
  // was the server's close_notify.
  std::string read(size_t n = std::string::npos, bool* closeNotify = nullptr) {
    std::string got;
    char buffer[65536];
    while (got.size() < n) {
      int r = SSL_read(ssl_, buffer, sizeof buffer);
      if (r <= 0) {
        if (closeNotify != nullptr) {
          *closeNotify = SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN;
        }
        break;
      }
      got.append(buffer, static_cast<size_t>(r));
    }
    return got;
  }
  // Reads until marker has come (or the end); returns all read up to and
  // including it, keeping the rest for the next call.
  std::string readUntil(const std::string& marker) {
    char buffer[4096];
    while (pending_.find(marker) == std::string::npos) {
      int r = SSL_read(ssl_, buffer, sizeof buffer);
      if (r <= 0) break;
      pending_.append(buffer, static_cast<size_t>(r));
    }
    size_t at = pending_.find(marker);
    size_t end = at == std::string::npos ? pending_.size() : at + marker.size();
    std::string got = pending_.substr(0, end);
    pending_.erase(0, end);
    return got;
  }
  void closeNotify() { SSL_shutdown(ssl_); }

 private:
  SigpipeHold hold_;
  int fd_;
  SSL_CTX* ctx_;
  SSL* ssl_;
  std::string pending_;
};

}  // namespace tls_test

#endif  // QVL_NET_TLS_TEST_SUPPORT_H_
