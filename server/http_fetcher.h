#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/http_port.h"
#include "server/current_major.h"
#include "server/player_update.h"

// One HTTPS GET of a document of the update server into memory: an exchange (session,
// connection and request) of its own per call, all closed before it returns, no retry, no state
// kept between calls. The host is the document host the caller was handed (the
// settings' documentHost).
namespace HttpFetcher {

inline constexpr const wchar_t* kUserAgent = L"Get Pluvo Player version xml/1.0";
inline constexpr uint16_t kPort = 443;  // always with TLS
// Every document, whatever its size, arrives whole within two minutes of its request, or
// its fetch ends as a failed read (ERROR_WINHTTP_TIMEOUT) with what came so far.
inline constexpr TransferLimits kDocumentLimits{120000, 0, 0};

// The message codes of one entry point, in the order the fetch's steps write them.
struct LogCodes {
  int sessionFailed;  // warning + Windows error: WinHttpOpen failed
  int connecting;     // info + request path: after the connection attempt, always
  int noConnection;   // warning + Windows error: connect failed or skipped
  int noRequest;      // warning + Windows error: request not opened or skipped
  int notSent;        // warning + Windows error: send failed or skipped
  int noResponse;     // warning + Windows error: receive failed or skipped
  int queryFailed;    // warning + Windows error: a read pass's availability query failed
  int readFailed;     // warning + Windows error: a read failed
  int outOfMemory;    // warning: memory ran out in a read pass
  int fetchFailed;    // warning: the fetch ends without a response
};
inline constexpr LogCodes kDocumentCodes{1400, 1630, 1401, 1402, 1403, 1407, 1404, 1406, 1405, 1408};
inline constexpr LogCodes kCurrentMajorCodes{1467, 1631, 1468, 1469, 1470, 1474, 1471, 1472, 1473, 1475};
inline constexpr int kLogCurrentMajorRejected = 1476;  // warning: the response did not parse

// Memory for the read passes. Both functions throw std::bad_alloc when memory runs
// out; the fetch then logs outOfMemory and ends its read loop. A test replaces them to
// make the allocation fail on purpose.
struct FetchMemory {
  // A zero-filled buffer of count + 1 bytes.
  std::unique_ptr<char[]> (*allocateBuffer)(size_t count);
  // Appends count bytes to body.
  void (*append)(std::string& body, const char* bytes, size_t count);
};
const FetchMemory& HeapFetchMemory();

// Fetches path (the request's object name, beginning with "/") and appends the
// response body to body. A chunk that holds a zero byte contributes only the bytes
// before it. True when a response arrived, whatever its status: an error page comes
// back as the body, and a failed read, a dropped connection or memory running out
// leave the result true with what arrived so far. False when no response arrived;
// body then keeps what it held. Logs kDocumentCodes.
[[nodiscard]] bool Get(std::string& body, std::wstring path, const std::wstring& host, const HttpPort& http,
                       const FetchMemory& memory = HeapFetchMemory());

// Fetches "currentmajor.xml" into a body of its own and hands it to
// ParseCurrentMajorDocument with records and checkFrequency, returning its verdict (and
// logging kLogCurrentMajorRejected when it is no acceptance). NotRead without parsing
// when no response arrived. Logs kCurrentMajorCodes. makeRecord creates the records (see
// ParseCurrentMajorDocument).
DocumentVerdict GetCurrentMajor(PlayerRecords& records, std::optional<int32_t>& checkFrequency,
                                const std::wstring& host, const HttpPort& http, const FetchMemory& memory,
                                const CurrentMajorDocument::RecordFactory& makeRecord);

// What a fetch with its status brought: whether a response arrived, its HTTP status, the
// body (whole, up to the limit) and the platform's error of the step that failed.
struct StatusFetch {
  bool responded = false;
  uint32_t status = 0;
  bool tooLarge = false;  // the body went past maxBytes: nothing more was read
  std::string body;
  uint32_t error = 0;  // no response, or a read of the body that failed
};

// One HTTPS GET of path from the document host with the documents' user agent, for a
// body whose status matters and whose size is bounded (the signed manifest): the
// status is read, and the body only with status 200, to its end or until it would pass
// maxBytes. A body cut short by a failed read is reported with its error. Logs nothing:
// the caller knows what the outcome means.
StatusFetch FetchWithStatus(const std::wstring& path, size_t maxBytes, const std::wstring& host, const HttpPort& http);

// Reads the body of exchange (whose response arrived) into body, to its end or until it
// holds one byte more than maxBytes (tooLarge; nothing more is read). False, with the
// exchange's LastError() telling why, when an availability query or a read failed.
[[nodiscard]] bool ReadAtMost(HttpExchange& exchange, uint64_t maxBytes, std::string& body, bool& tooLarge);

// The fetch both entry points share, writing the given codes.
[[nodiscard]] bool Fetch(std::string& body, const std::wstring& path, const LogCodes& codes, const std::wstring& host,
                         const HttpPort& http, const FetchMemory& memory);

}  // namespace HttpFetcher
