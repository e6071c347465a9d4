/*
 * Looks up a Windows error code in a fixed table and builds the words shown for it. Text chooses
 * one explanation from three sources in a fixed order: the package check's rule, the message the
 * caller's function supplies, and the table's own wording. Heading joins the number and the
 * symbolic name, and Describe puts Heading and Text together. The table is constant, so the
 * pointers that Name and OwnText return stay valid as long as the program runs.
 */
#include "tools/diag/error_text.h"

#include "codes/log_codes.h"
#include "tools/diag/diag_text.h"

namespace ErrorText {
namespace {

// One error of the table. The name is set in each row, while the text is set only in the rows from
// 12001 to 12184, so a reader of text must expect nullptr even for an error that was found.
struct Row {
  uint32_t error;
  const wchar_t* name;
  const wchar_t* text;  // this program's own, for a WinHTTP error; nullptr for the others
};

// The errors the service and the companion meet: WinHTTP's, the file, process and
// service-manager errors of the cycle and of update-now, and the HRESULTs of crypt32
// and of the package check (security/). Ordered by value.
constexpr Row kRows[] = {
    {2, L"ERROR_FILE_NOT_FOUND", nullptr},
    {3, L"ERROR_PATH_NOT_FOUND", nullptr},
    {5, L"ERROR_ACCESS_DENIED", nullptr},
    {6, L"ERROR_INVALID_HANDLE", nullptr},
    {8, L"ERROR_NOT_ENOUGH_MEMORY", nullptr},
    {14, L"ERROR_OUTOFMEMORY", nullptr},
    {32, L"ERROR_SHARING_VIOLATION", nullptr},
    {87, L"ERROR_INVALID_PARAMETER", nullptr},
    {112, L"ERROR_DISK_FULL", nullptr},
    {122, L"ERROR_INSUFFICIENT_BUFFER", nullptr},
    {126, L"ERROR_MOD_NOT_FOUND", nullptr},
    {127, L"ERROR_PROC_NOT_FOUND", nullptr},
    {183, L"ERROR_ALREADY_EXISTS", nullptr},
    {193, L"ERROR_BAD_EXE_FORMAT", nullptr},
    {206, L"ERROR_FILENAME_EXCED_RANGE", nullptr},
    {223, L"ERROR_FILE_TOO_LARGE", nullptr},
    {234, L"ERROR_MORE_DATA", nullptr},
    {267, L"ERROR_DIRECTORY", nullptr},
    {577, L"ERROR_INVALID_IMAGE_HASH", nullptr},
    {1056, L"ERROR_SERVICE_ALREADY_RUNNING", nullptr},
    {1058, L"ERROR_SERVICE_DISABLED", nullptr},
    {1060, L"ERROR_SERVICE_DOES_NOT_EXIST", nullptr},
    {1062, L"ERROR_SERVICE_NOT_ACTIVE", nullptr},
    {1063, L"ERROR_FAILED_SERVICE_CONTROLLER_CONNECT", nullptr},
    {1072, L"ERROR_SERVICE_MARKED_FOR_DELETE", nullptr},
    {1073, L"ERROR_SERVICE_EXISTS", nullptr},
    {1638, L"ERROR_PRODUCT_VERSION", nullptr},
    {10060, L"WSAETIMEDOUT", nullptr},
    {12001, L"ERROR_WINHTTP_OUT_OF_HANDLES", L"no more handles could be made"},
    {12002, L"ERROR_WINHTTP_TIMEOUT", L"the request timed out"},
    {12004, L"ERROR_WINHTTP_INTERNAL_ERROR", L"an internal error occurred"},
    {12005, L"ERROR_WINHTTP_INVALID_URL", L"the URL is not valid"},
    {12006, L"ERROR_WINHTTP_UNRECOGNIZED_SCHEME", L"the URL's scheme is not one WinHTTP knows"},
    {12007, L"ERROR_WINHTTP_NAME_NOT_RESOLVED", L"the server's name could not be resolved"},
    {12009, L"ERROR_WINHTTP_INVALID_OPTION", L"an option is not valid"},
    {12011, L"ERROR_WINHTTP_OPTION_NOT_SETTABLE", L"an option cannot be set"},
    {12012, L"ERROR_WINHTTP_SHUTDOWN", L"WinHTTP has been shut down"},
    {12015, L"ERROR_WINHTTP_LOGIN_FAILURE", L"the login failed"},
    {12017, L"ERROR_WINHTTP_OPERATION_CANCELLED", L"the operation was cancelled (its handle was closed)"},
    {12018, L"ERROR_WINHTTP_INCORRECT_HANDLE_TYPE", L"the handle is not of the type the call needs"},
    {12019, L"ERROR_WINHTTP_INCORRECT_HANDLE_STATE", L"the handle is not in the state the call needs"},
    {12029, L"ERROR_WINHTTP_CANNOT_CONNECT", L"the connection to the server could not be made"},
    {12030, L"ERROR_WINHTTP_CONNECTION_ERROR", L"the connection to the server was reset or ended"},
    {12032, L"ERROR_WINHTTP_RESEND_REQUEST", L"the request must be sent again"},
    {12037, L"ERROR_WINHTTP_SECURE_CERT_DATE_INVALID", L"the server's certificate is expired or not yet valid"},
    {12038, L"ERROR_WINHTTP_SECURE_CERT_CN_INVALID", L"the server's certificate is for another name"},
    {12044, L"ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED", L"the server asks for a client certificate"},
    {12045, L"ERROR_WINHTTP_SECURE_INVALID_CA", L"the server's certificate is not from a trusted authority"},
    {12057, L"ERROR_WINHTTP_SECURE_CERT_REV_FAILED",
     L"the revocation of the server's certificate could not be checked"},
    {12150, L"ERROR_WINHTTP_HEADER_NOT_FOUND", L"the response has no such header"},
    {12152, L"ERROR_WINHTTP_INVALID_SERVER_RESPONSE", L"the server's response could not be read"},
    {12156, L"ERROR_WINHTTP_REDIRECT_FAILED", L"a redirection failed"},
    {12157, L"ERROR_WINHTTP_SECURE_CHANNEL_ERROR", L"the TLS connection could not be set up"},
    {12169, L"ERROR_WINHTTP_SECURE_INVALID_CERT", L"the server's certificate is not valid"},
    {12170, L"ERROR_WINHTTP_SECURE_CERT_REVOKED", L"the server's certificate is revoked"},
    {12175, L"ERROR_WINHTTP_SECURE_FAILURE", L"the server's certificate or the TLS connection failed a security check"},
    {12179, L"ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE", L"the server's certificate is not for server authentication"},
    {12184, L"ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW", L"the response's body was too long to skip"},
    {0x80004001, L"E_NOTIMPL", nullptr},
    {0x80004005, L"E_FAIL", nullptr},
    {0x80090003, L"NTE_BAD_KEY", nullptr},
    {0x80090005, L"NTE_BAD_DATA", nullptr},
    {0x80090006, L"NTE_BAD_SIGNATURE", nullptr},
    {0x80090008, L"NTE_BAD_ALGID", nullptr},
    {0x80091004, L"CRYPT_E_INVALID_MSG_TYPE", nullptr},
    {0x80091007, L"CRYPT_E_HASH_VALUE", nullptr},
    {0x8009100F, L"CRYPT_E_ATTRIBUTES_MISSING", nullptr},
    {0x80092004, L"CRYPT_E_NOT_FOUND", nullptr},
    {0x8009200D, L"CRYPT_E_BAD_MSG", nullptr},
    {0x8009200E, L"CRYPT_E_NO_SIGNER", nullptr},
    {0x80092010, L"CRYPT_E_REVOKED", nullptr},
    {0x80093102, L"CRYPT_E_ASN1_EOD", nullptr},
    {0x80093103, L"CRYPT_E_ASN1_CORRUPT", nullptr},
    {0x8009310B, L"CRYPT_E_ASN1_BADTAG", nullptr},
    {0x80096004, L"TRUST_E_CERT_SIGNATURE", nullptr},
    {0x80096010, L"TRUST_E_BAD_DIGEST", nullptr},
    {0x80096019, L"TRUST_E_BASIC_CONSTRAINTS", nullptr},
    {0x800B0101, L"CERT_E_EXPIRED", nullptr},
    {0x800B0104, L"CERT_E_PATHLENCONST", nullptr},
    {0x800B0105, L"CERT_E_CRITICAL", nullptr},
    {0x800B0106, L"CERT_E_PURPOSE", nullptr},
    {0x800B0109, L"CERT_E_UNTRUSTEDROOT", nullptr},
    {0x800B010A, L"CERT_E_CHAINING", nullptr},
    {0x800B0110, L"CERT_E_WRONG_USAGE", nullptr},
};

// Compares row by row, so the result does not depend on the table's order; if a value stood there
// twice, the first row would win. The value must match exactly: 5 is found, but the same error
// wrapped as the HRESULT 0x80070005 is not.
const Row* Find(uint32_t error) {
  for (const Row& row : kRows)
    if (row.error == error) return &row;
  // nullptr is the normal answer for an error outside the table, and both callers test for it
  // before they read the row.
  return nullptr;
}

// The system's message without its line end, trailing blanks and full stop.
std::wstring Trimmed(std::wstring text) {
  // The four characters are removed in whatever order they stand, so "Access is denied.\r\n"
  // becomes "Access is denied". The test for an empty text comes first because back() needs a
  // character; a message made only of these characters ends up empty, which Text takes as no
  // message.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  return text;
}

}  // namespace

// Knows only the table's rows. An unnamed error is still shown, by its number alone, because
// Heading leaves the name out on nullptr.
const wchar_t* Name(uint32_t error) {
  const Row* row = Find(error);
  return row ? row->name : nullptr;
}

// Gives nullptr in two cases that the caller cannot tell apart: the error is not in the table, or
// its row has no text. Error 5 has the name ERROR_ACCESS_DENIED but no text here.
const wchar_t* OwnText(uint32_t error) {
  const Row* row = Find(error);
  return row ? row->text : nullptr;
}

// The top bit alone decides the form: 2147483647 is still written in decimal, and the next value
// becomes 0x80000000.
std::wstring Number(uint32_t error) { return error < 0x80000000u ? std::to_wstring(error) : DiagText::Hex(error); }

std::wstring Text(uint32_t error, const SystemText& systemText) {
  // A rule of the package check ends the search at once: systemText is not called, and the
  // system's general wording cannot replace the more specific one.
  if (const wchar_t* rule = LogCodes::PackageCheckError(error)) return rule;
  // An empty std::function throws when it is called, so it is tested first; callers may therefore
  // pass nullptr when they want no system message.
  std::wstring text = systemText ? Trimmed(systemText(error)) : L"";
  // Runs after the trimming, so a system message of nothing but blanks and line ends also falls
  // back to the table. A usable system message is never replaced.
  if (text.empty() && OwnText(error)) text = OwnText(error);
  return text;
}

// Says what can be said of any error without asking the system, so it is never empty: an error
// without a row, such as 5000, gives just "error 5000".
std::wstring Heading(uint32_t error) {
  std::wstring out = L"error " + Number(error);
  if (const wchar_t* name = Name(error)) out += L" (" + std::wstring(name) + L")";
  return out;
}

// The colon is written only when there is a text to follow it, so an error that no source explains
// does not end in a dangling ": ".
std::wstring Describe(uint32_t error, const SystemText& systemText) {
  const std::wstring text = Text(error, systemText);
  return text.empty() ? Heading(error) : Heading(error) + L": " + text;
}

}  // namespace ErrorText
