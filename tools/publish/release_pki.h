#pragma once

// The authorities of a release, made in one step with OpenSSL's library: the package
// authority the service builds in, an intermediate below it and a code-signing signer,
// and, apart from them, a TLS authority with a server certificate for the update
// server's host name. Every certificate has the profile the service's certificate
// policy accepts (security/certificate_policy.h) or, for the TLS side, one that can
// never sign a package.

#include <string>
#include <vector>

namespace Publish {

struct PkiRequest {
  std::string folder;   // made when missing; none of the files may exist in it
  std::string tlsHost;  // the update server's host name (or IP address) for the server certificate
  std::string organization = "Pluvo Player Release";
  int signerDays = 90;      // the signer: short-lived
  int serverDays = 397;     // the server certificate
  int intermediateDays = 1825;
  int authorityDays = 3650;  // both authorities
};

// One made file and what it is for, in the order written.
struct PkiFile {
  std::string name;  // relative to the folder
  std::string what;
};

// The files PkiRequest makes, relative to its folder.
std::vector<PkiFile> PkiFiles();

// Makes every file of PkiFiles in request.folder: private keys (PEM, unencrypted, mode
// 0600, created exclusively so that none is ever overwritten) and certificates (PEM; the
// package authority also as DER, the form built into the service). False with error set,
// and nothing written, when one of the files exists already or the request is not
// valid; a failure while writing leaves what was written and names it.
bool MakeReleasePki(const PkiRequest& request, std::string& error);

}  // namespace Publish
