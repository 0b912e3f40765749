// SPDX-License-Identifier: GPL-2.0-or-later
// The reload's TLS step: reads the certificate and key that the items
// tlsCertificateFile and tlsKeyFile name and installs them for new
// connections on the port (TlsContext::setActive). A file that is missing,
// broken, not the key of the certificate, or a key file that others than
// root and the daemon's user may read turns TLS off and becomes a problem
// note (plain connections keep working) with the TLS help page; the next
// reload looks again. Reloading thread only; never throws.
#ifndef QVL_CONFIG_TLS_SETUP_H_
#define QVL_CONFIG_TLS_SETUP_H_

class Config;

// The help page of every TLS problem, and the level of the note: below
// 100, so that command clients are still served in the clear.
constexpr const char* kTlsHelpPage = "/config/error/tls.html";
constexpr int kTlsProblemLevel = 90;

// Uses the values read from the configuration files (the file slot).
void reloadTls(Config& config);

#endif  // QVL_CONFIG_TLS_SETUP_H_
