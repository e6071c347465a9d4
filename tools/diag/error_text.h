#pragma once

#include <cstdint>
#include <functional>
#include <string>

// How the companion shows a Windows error, wherever it prints one: the number (Win32
// errors in decimal, HRESULTs in hexadecimal), the error's symbolic name where it is one
// the service meets, and its text.
namespace ErrorText {

// The system's message of an error ("" when it has none).
using SystemText = std::function<std::wstring(uint32_t error)>;

// "ERROR_WINHTTP_CANNOT_CONNECT", "TRUST_E_CERT_SIGNATURE", ...; nullptr for an error
// this table does not name.
const wchar_t* Name(uint32_t error);

// A short text of this program's own for the WinHTTP errors (12000 to 12999) the
// service meets, for where the system has none (Wine's winhttp.dll has no message
// table); nullptr for others.
const wchar_t* OwnText(uint32_t error);

// "12029" of a Win32 error, "0x80096004" of an HRESULT (top bit set).
std::wstring Number(uint32_t error);

// The error's text: the package check's rule for the errors it gives, else the system's
// (systemText, may be empty, taken less its trailing line end and full stop), else
// OwnText; "" without any.
std::wstring Text(uint32_t error, const SystemText& systemText);

// "error 12029 (ERROR_WINHTTP_CANNOT_CONNECT)": the number, and the name where Name has one.
std::wstring Heading(uint32_t error);

// "error 12029 (ERROR_WINHTTP_CANNOT_CONNECT): the connection to the server could not be
// made", "error 0x8009310B (CRYPT_E_ASN1_BADTAG): package check: ...", "error 5: Access
// denied": the number, the name where Name has one, and Text where there is one.
std::wstring Describe(uint32_t error, const SystemText& systemText);

}  // namespace ErrorText
