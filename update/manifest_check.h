#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/service_settings.h"
#include "platform/http_port.h"
#include "security/tree_manifest.h"
#include "update/update_cycle.h"

// The first step of every due check: the tree's signed manifest (TreeManifest::kPath),
// fetched over HTTPS from the document host, verified, read and judged against the
// clock and the highest serial this machine has accepted. Once it is accepted every
// document the cycle fetches must be listed in it with its size and digest (BoundHttp),
// and the package the launch downloads too (the launch checks it).
namespace SignedManifest {

inline constexpr int kLogUnavailable = 1320;        // error + Windows error: no response, or the body cut short
inline constexpr int kLogUnexpectedStatus = 1321;   // error + the HTTP status (neither 200 nor 404)
inline constexpr int kLogTooLarge = 1322;           // error + the limit in bytes
inline constexpr int kLogMissing = 1323;            // error + the highest serial accepted (0: the build requires one)
inline constexpr int kLogBadSignature = 1324;       // error + Windows error: the signature check's reason
inline constexpr int kLogMalformed = 1325;          // error + the line and what is wrong
inline constexpr int kLogExpired = 1326;            // error + its expiry and the machine's time (UTC)
inline constexpr int kLogRolledBack = 1327;         // error + its serial and the highest accepted
inline constexpr int kLogDocumentNotListed = 1328;  // error + the document's path
inline constexpr int kLogDocumentMismatch = 1329;   // error + the document's path
inline constexpr int kLogSerialNotStored = 1459;    // warning: the accepted serial could not be stored
inline constexpr int kLogAccepted = 1635;           // info + its serial and expiry
inline constexpr int kLogAbsent = 1636;             // info: the server publishes none, none is required

// The errors a refused document fails with (winerror.h).
inline constexpr uint32_t kErrorNotListed = 0x80092004;  // CRYPT_E_NOT_FOUND
inline constexpr uint32_t kErrorMismatch = 0x80091007;   // CRYPT_E_HASH_VALUE

// Fetches, verifies, reads and judges the manifest through http; on Accepted, contents
// holds it and a serial above the stored one has been stored (the highest accepted is
// never lowered, and nothing the server sends can remove it). Writes the entry of its
// verdict. Required means: settings.manifestRequired, or a serial was accepted before.
UpdateCycle::ManifestCheck Check(const ServiceSettings& settings, const UpdateCycle::Platform& platform,
                                 const HttpPort& http, TreeManifest::Contents& contents);

// True when the verdict ends the check: everything but Absent and Accepted.
[[nodiscard]] bool Refuses(UpdateCycle::ManifestVerdict verdict);

// The documents' exchanges held against an accepted manifest: a path it does not list
// fails when its request is opened (kErrorNotListed); a body is read whole (never past
// its listed size and one byte) before any of it is handed on, and handed on only with
// the listed size and digest (otherwise the first availability query fails with
// kErrorMismatch). Each exchange's verdict goes to the binding of the newest entry of
// documents, the one the inner port's exchange added.
class BoundHttp : public HttpPort {
 public:
  BoundHttp(const HttpPort& inner, const TreeManifest::Contents& contents,
            std::vector<UpdateCycle::DocumentRequest>& documents)
      : inner_(inner), contents_(contents), documents_(documents) {}
  std::unique_ptr<HttpExchange> NewExchange() const override;

 private:
  const HttpPort& inner_;
  const TreeManifest::Contents& contents_;
  std::vector<UpdateCycle::DocumentRequest>& documents_;
};

// The ASCII form of a request path ("" when it holds anything else).
std::string PathText(const std::wstring& path);

}  // namespace SignedManifest
