/*
 * Turns the log's numbers into words: an event code gives its row with severity, kind of detail
 * and text, and a failed package check's error value gives a sentence naming the broken rule. The
 * two lookups use separate tables and work differently: event codes are found by binary search and
 * so depend on ascending rows, while package errors are scanned from the top and may stand in any
 * order. They meet at event 1217, whose text leaves the reason to the logged error, and the second
 * table has the words for it. Both tables are compile-time constants that nothing changes, so no
 * call has to come first, threads need no lock, and the pointers handed out stay valid while the
 * program runs.
 */
#include "log/log_codes.h"

#include <algorithm>
#include <iterator>

#include "security/certificate_policy.h"
#include "security/signature_verifier.h"

namespace LogCodes {
namespace {

// Ordered by code (Find searches it by halves).
constexpr Meaning kMeanings[] = {
    {1119, LogLevel::Warning, Detail::WindowsError, L"file digest: the hash entry points cannot be resolved"},
    {1148, LogLevel::Warning, Detail::WindowsError, L"file digest: no cryptographic context"},
    {1149, LogLevel::Warning, Detail::WindowsError, L"file digest: the hash object cannot be created"},
    {1150, LogLevel::Warning, Detail::WindowsError, L"file digest: adding a piece to the hash failed"},
    {1151, LogLevel::Warning, Detail::WindowsError, L"file digest: the player file does not open"},
    {1152, LogLevel::Warning, Detail::WindowsError, L"file digest: the player file is empty"},
    {1154, LogLevel::Warning, Detail::WindowsError, L"file digest: the digest length cannot be queried"},
    {1155, LogLevel::Warning, Detail::WindowsError, L"file digest: the digest cannot be queried"},
    {1157, LogLevel::Warning, Detail::WindowsError, L"file digest: redirection cannot be switched off"},
    {1158, LogLevel::Warning, Detail::WindowsError, L"file digest: redirection cannot be restored"},
    {1201, LogLevel::Error, Detail::WindowsError, L"installer download: the temporary folder is unavailable or its path is too long"},
    {1203, LogLevel::Error, Detail::WindowsError, L"installer download: no unique temporary file name"},
    {1205, LogLevel::Error, Detail::WindowsError, L"installer download: deleting the unique temporary file failed"},
    {1206, LogLevel::Error, Detail::WindowsError, L"installer download: creating the download folder failed"},
    {1207, LogLevel::Error, Detail::WindowsError, L"installer download: creating the download file failed"},
    {1209, LogLevel::Error, Detail::WindowsError, L"installer download: asking for available data failed"},
    {1210, LogLevel::Error, Detail::WindowsError, L"installer download: out of memory for a read buffer"},
    {1211, LogLevel::Error, Detail::WindowsError, L"installer download: reading data failed"},
    {1212, LogLevel::Error, Detail::WindowsError, L"installer download: writing to the download file failed"},
    {1214, LogLevel::Error, Detail::WindowsError, L"installer download: WinHttpOpen, connecting, opening the request, sending it or receiving the response failed"},
    {1215, LogLevel::Error, Detail::WindowsError, L"installer download: creating the installer file failed"},
    {1216, LogLevel::Error, Detail::WindowsError, L"installer download: writing the installer file failed"},
    {1217, LogLevel::Error, Detail::WindowsError, L"installer download: the package was rejected (the error names the rule of the package check), or preparing the verification ran out of memory"},
    {1218, LogLevel::Error, Detail::WindowsError, L"installer download: creating the installer process failed"},
    {1219, LogLevel::Error, Detail::WindowsError, L"ServiceController::Create: the manager cannot be opened"},
    {1220, LogLevel::Error, Detail::WindowsError, L"ServiceController::Create: CreateServiceW fails"},
    {1221, LogLevel::Error, Detail::WindowsError, L"ServiceController::Start: the manager cannot be opened"},
    {1222, LogLevel::Error, Detail::WindowsError, L"ServiceController::Start: the service cannot be opened"},
    {1223, LogLevel::Error, Detail::WindowsError, L"ServiceController::Start: the start request fails"},
    {1224, LogLevel::Error, Detail::WindowsError, L"ServiceController::Stop: the manager cannot be opened"},
    {1225, LogLevel::Error, Detail::WindowsError, L"ServiceController::Stop: the service cannot be opened"},
    {1226, LogLevel::Error, Detail::WindowsError, L"ServiceController::Stop: the stop control fails (also when the service is not running)"},
    {1227, LogLevel::Error, Detail::WindowsError, L"ServiceController::Delete: the manager cannot be opened"},
    {1228, LogLevel::Error, Detail::WindowsError, L"ServiceController::Delete: the service cannot be opened"},
    {1229, LogLevel::Error, Detail::WindowsError, L"ServiceController::Delete: DeleteService fails"},
    {1230, LogLevel::Error, Detail::WindowsError, L"ServiceController::SetDescription: the manager cannot be opened"},
    {1231, LogLevel::Error, Detail::WindowsError, L"ServiceController::SetDescription: the service cannot be opened"},
    {1232, LogLevel::Error, Detail::WindowsError, L"ServiceController::SetDescription: ChangeServiceConfig2W fails"},
    {1233, LogLevel::Error, Detail::WindowsError, L"ServiceContext: LoadServiceSettings returned false"},
    {1234, LogLevel::Error, Detail::WindowsError, L"downloading, verifying or starting the ActiveX installer failed"},
    {1235, LogLevel::Error, Detail::WindowsError, L"installer download: out of memory while building the command line"},
    {1236, LogLevel::Error, Detail::WindowsError, L"installer download: out of memory at the start of the launch"},
    {1237, LogLevel::Error, Detail::WindowsError, L"converting the server domain for installerHost failed (LoadServiceSettings)"},
    {1238, LogLevel::Error, Detail::WindowsError, L"converting the server domain for documentHost failed (LoadServiceSettings)"},
    {1239, LogLevel::Error, Detail::WindowsError, L"the ServiceController cannot be allocated"},
    {1240, LogLevel::Error, Detail::WindowsError, L"the control handler cannot be registered"},
    {1241, LogLevel::Error, Detail::WindowsError, L"the service work starts without a ServiceContext"},
    {1242, LogLevel::Error, Detail::WindowsError, L"legacy task registration: creating the Task Scheduler 1.0 object failed"},
    {1243, LogLevel::Error, Detail::WindowsError, L"legacy task registration: CoInitialize failed"},
    {1244, LogLevel::Error, Detail::WindowsError, L"legacy task registration: ITaskScheduler::Activate failed with another error than the not-found error"},
    {1245, LogLevel::Error, Detail::WindowsError, L"legacy task registration: reading the trigger count failed"},
    {1246, LogLevel::Error, Detail::WindowsError, L"legacy task registration: the existing work item has no trigger"},
    {1247, LogLevel::Error, Detail::WindowsError, L"legacy task registration: getting the first trigger failed"},
    {1248, LogLevel::Error, Detail::WindowsError, L"legacy task registration: reading the first trigger's record failed"},
    {1249, LogLevel::Error, Detail::WindowsError, L"legacy task registration: writing the changed trigger record failed"},
    {1250, LogLevel::Error, Detail::WindowsError, L"legacy task registration: the existing work item has no persistence interface"},
    {1251, LogLevel::Error, Detail::WindowsError, L"legacy task registration: saving the existing work item failed"},
    {1252, LogLevel::Error, Detail::WindowsError, L"legacy task registration: creating the new work item failed"},
    {1253, LogLevel::Error, Detail::WindowsError, L"legacy task registration: setting the account failed"},
    {1254, LogLevel::Error, Detail::WindowsError, L"legacy task registration: creating the trigger failed"},
    {1255, LogLevel::Error, Detail::WindowsError, L"legacy task registration: writing the new trigger record failed"},
    {1256, LogLevel::Error, Detail::WindowsError, L"legacy task registration: the new work item has no persistence interface"},
    {1257, LogLevel::Error, Detail::WindowsError, L"legacy task registration: saving the new work item failed"},
    {1258, LogLevel::Error, Detail::WindowsError, L"task registration: CoInitializeEx failed"},
    {1259, LogLevel::Error, Detail::WindowsError, L"task registration: CoInitializeSecurity failed"},
    {1260, LogLevel::Error, Detail::WindowsError, L"task registration: creating the Task Scheduler service object failed"},
    {1261, LogLevel::Error, Detail::WindowsError, L"task registration: ITaskService::Connect failed"},
    {1262, LogLevel::Error, Detail::WindowsError, L"task registration: opening the root folder failed"},
    {1263, LogLevel::Error, Detail::WindowsError, L"task registration: reading the existing task's definition failed"},
    {1264, LogLevel::Error, Detail::WindowsError, L"task registration: reading the existing definition's triggers failed"},
    {1265, LogLevel::Error, Detail::WindowsError, L"task registration: reading the existing definition's trigger count failed"},
    {1266, LogLevel::Error, Detail::WindowsError, L"task registration: the existing definition has no trigger"},
    {1267, LogLevel::Error, Detail::WindowsError, L"task registration: reading the existing definition's first trigger failed"},
    {1268, LogLevel::Error, Detail::WindowsError, L"task registration: reading the existing trigger's repetition pattern failed"},
    {1269, LogLevel::Error, Detail::WindowsError, L"task registration: setting the existing trigger's repetition interval failed"},
    {1270, LogLevel::Error, Detail::WindowsError, L"task registration: registering the updated definition failed"},
    {1271, LogLevel::Error, Detail::WindowsError, L"task registration: creating a new definition failed"},
    {1272, LogLevel::Error, Detail::WindowsError, L"task registration: reading the new definition's settings failed"},
    {1273, LogLevel::Error, Detail::WindowsError, L"task registration: setting the compatibility failed"},
    {1274, LogLevel::Error, Detail::WindowsError, L"task registration: setting the battery start setting failed"},
    {1275, LogLevel::Error, Detail::WindowsError, L"task registration: setting the network setting failed"},
    {1276, LogLevel::Error, Detail::WindowsError, L"task registration: reading the registration information failed"},
    {1277, LogLevel::Error, Detail::WindowsError, L"task registration: setting the author failed"},
    {1278, LogLevel::Error, Detail::WindowsError, L"task registration: setting the description failed"},
    {1279, LogLevel::Error, Detail::WindowsError, L"task registration: reading the new definition's triggers failed"},
    {1280, LogLevel::Error, Detail::WindowsError, L"task registration: creating the daily trigger failed"},
    {1281, LogLevel::Error, Detail::WindowsError, L"task registration: the trigger has no daily-trigger interface"},
    {1282, LogLevel::Error, Detail::WindowsError, L"task registration: setting the trigger id failed"},
    {1283, LogLevel::Error, Detail::WindowsError, L"task registration: setting the start boundary failed"},
    {1284, LogLevel::Error, Detail::WindowsError, L"task registration: setting the days interval failed"},
    {1285, LogLevel::Error, Detail::WindowsError, L"task registration: reading the new trigger's repetition pattern failed"},
    {1286, LogLevel::Error, Detail::WindowsError, L"task registration: setting the repetition duration failed"},
    {1287, LogLevel::Error, Detail::WindowsError, L"task registration: setting the repetition interval failed"},
    {1288, LogLevel::Error, Detail::WindowsError, L"task registration: reading the action collection failed"},
    {1289, LogLevel::Error, Detail::WindowsError, L"task registration: creating the program action failed"},
    {1290, LogLevel::Error, Detail::WindowsError, L"task registration: the action has no program-action interface"},
    {1291, LogLevel::Error, Detail::WindowsError, L"task registration: setting the action's program path failed"},
    {1292, LogLevel::Error, Detail::WindowsError, L"task registration: registering the new definition failed"},
    {1293, LogLevel::Error, Detail::WindowsError, L"task removal: creating the Task Scheduler 1.0 object failed"},
    {1294, LogLevel::Error, Detail::WindowsError, L"task removal: CoInitialize failed"},
    {1295, LogLevel::Error, Detail::WindowsError, L"task removal: CoInitializeEx failed"},
    {1296, LogLevel::Error, Detail::WindowsError, L"task removal: CoInitializeSecurity failed"},
    {1297, LogLevel::Error, Detail::WindowsError, L"task removal: creating the Task Scheduler 2.0 service object failed"},
    {1298, LogLevel::Error, Detail::WindowsError, L"task removal: ITaskService::Connect failed"},
    {1299, LogLevel::Error, Detail::WindowsError, L"task removal: opening the root folder failed"},
    {1300, LogLevel::Error, Detail::WindowsError, L"downloading, verifying or starting the Plugin installer failed"},
    {1301, LogLevel::Error, Detail::None, L"\"UpdateAttempts\" is 7 or more; silent updating is switched off"},
    {1302, LogLevel::Error, Detail::WindowsError, L"ServiceController::Exists: the manager cannot be opened"},
    {1303, LogLevel::Error, Detail::WindowsError, L"ServiceController::Reconfigure: the manager cannot be opened"},
    {1304, LogLevel::Error, Detail::WindowsError, L"ServiceController::Reconfigure: the service cannot be opened"},
    {1306, LogLevel::Error, Detail::WindowsError, L"downloading, verifying or starting the Pepper installer failed"},
    {1307, LogLevel::Error, Detail::None, L"the update cycle ran out of memory"},
    {1400, LogLevel::Warning, Detail::WindowsError, L"document fetch: opening the session failed"},
    {1401, LogLevel::Warning, Detail::WindowsError, L"document fetch: no connection (connect failed or no session)"},
    {1402, LogLevel::Warning, Detail::WindowsError, L"document fetch: no request (open failed or no connection)"},
    {1403, LogLevel::Warning, Detail::WindowsError, L"document fetch: the request was not sent (send failed or no request)"},
    {1404, LogLevel::Warning, Detail::WindowsError, L"document fetch: the availability query of a read pass failed"},
    {1405, LogLevel::Warning, Detail::None, L"document fetch: memory ran out in a read pass"},
    {1406, LogLevel::Warning, Detail::WindowsError, L"document fetch: a read failed"},
    {1407, LogLevel::Warning, Detail::WindowsError, L"document fetch: no response (receive failed or not sent)"},
    {1408, LogLevel::Warning, Detail::None, L"document fetch: the fetch ends without a response"},
    {1410, LogLevel::Warning, Detail::None, L"version.xml: no memory for the XML document"},
    {1411, LogLevel::Warning, Detail::None, L"version.xml: no \"version\" element"},
    {1413, LogLevel::Warning, Detail::WindowsError, L"installer download: closing the download file failed"},
    {1414, LogLevel::Warning, Detail::WindowsError, L"installer download: deleting the download file failed"},
    {1415, LogLevel::Warning, Detail::WindowsError, L"installer download: removing the download folder failed"},
    {1417, LogLevel::Warning, Detail::WindowsError, L"installer download: closing the installer file failed"},
    {1418, LogLevel::Warning, Detail::None, L"out of memory before the file is read (SetAutoUpdateMode)"},
    {1419, LogLevel::Warning, Detail::None, L"out of memory before the file is read (IsSilentAutoUpdateEnabled)"},
    {1421, LogLevel::Warning, Detail::WindowsError, L"legacy task registration: setting the creator failed"},
    {1422, LogLevel::Warning, Detail::WindowsError, L"legacy task registration: setting the comment failed"},
    {1423, LogLevel::Warning, Detail::WindowsError, L"legacy task registration: setting the application name failed"},
    {1424, LogLevel::Warning, Detail::WindowsError, L"legacy task registration: setting the flags failed"},
    {1425, LogLevel::Warning, Detail::None, L"installer download: turning a GUID into text failed"},
    {1426, LogLevel::Warning, Detail::None, L"installer download: no GUID name; a temporary file name is used instead"},
    {1427, LogLevel::Warning, Detail::WindowsError, L"ServiceController::Reconfigure: ChangeServiceConfigW fails"},
    {1428, LogLevel::Warning, Detail::None, L"out of memory while the file is read (SetAutoUpdateMode)"},
    {1429, LogLevel::Warning, Detail::None, L"out of memory while the file is read (IsSilentAutoUpdateEnabled)"},
    {1430, LogLevel::Warning, Detail::None, L"currentmajor.xml: no memory for the records"},
    {1431, LogLevel::Warning, Detail::None, L"version.xml: the body is not well-formed XML (parser error)"},
    {1432, LogLevel::Info, Detail::None, L"fetching the current-major document failed, or the document was rejected"},
    {1434, LogLevel::Warning, Detail::None, L"version.xml: \"major\", \"minor\", \"buildMajor\" or \"buildMinor\" missing"},
    {1436, LogLevel::Warning, Detail::None, L"version.xml: no \"checkFrequency\" attribute"},
    {1437, LogLevel::Warning, Detail::None, L"version.xml: no element for the variant in \"version\""},
    {1439, LogLevel::Warning, Detail::None, L"version.xml: no \"SAUConfig\" element"},
    {1441, LogLevel::Warning, Detail::WindowsError,
     L"a download folder left by a run that died could not be removed (tried again next run)"},
    {1443, LogLevel::Warning, Detail::None, L"patch.xml: no memory for the XML document"},
    {1444, LogLevel::Warning, Detail::None, L"patch.xml: the body is not well-formed XML (parser error)"},
    {1445, LogLevel::Warning, Detail::None, L"patch.xml: no \"patch\" element"},
    {1446, LogLevel::Warning, Detail::None, L"patch.xml: an examined entry lacks \"hash32\", \"hash64\" or \"path\""},
    {1447, LogLevel::Warning, Detail::None, L"patch.xml: an offer has no entry for the variant (while nothing has matched yet)"},
    {1451, LogLevel::Error, Detail::WindowsError, L"the service table cannot be allocated"},
    {1452, LogLevel::Warning, Detail::None, L"version.xml: \"minVer\" present but with fewer than three \".\""},
    {1456, LogLevel::Warning, Detail::None, L"currentmajor.xml: no memory for the XML document"},
    {1457, LogLevel::Warning, Detail::None, L"currentmajor.xml: the body is not well-formed XML (parser error)"},
    {1458, LogLevel::Warning, Detail::None, L"currentmajor.xml: no \"version\" element"},
    {1463, LogLevel::Warning, Detail::None, L"currentmajor.xml: \"major\" or \"majorBeta\" missing"},
    {1464, LogLevel::Warning, Detail::None, L"currentmajor.xml: no \"Player\" element in \"version\""},
    {1467, LogLevel::Warning, Detail::WindowsError, L"current-major fetch: opening the session failed"},
    {1468, LogLevel::Warning, Detail::WindowsError, L"current-major fetch: no connection (connect failed or no session)"},
    {1469, LogLevel::Warning, Detail::WindowsError, L"current-major fetch: no request (open failed or no connection)"},
    {1470, LogLevel::Warning, Detail::WindowsError, L"current-major fetch: the request was not sent (send failed or no request)"},
    {1471, LogLevel::Warning, Detail::WindowsError, L"current-major fetch: the availability query of a read pass failed"},
    {1472, LogLevel::Warning, Detail::WindowsError, L"current-major fetch: a read failed"},
    {1473, LogLevel::Warning, Detail::None, L"current-major fetch: memory ran out in a read pass"},
    {1474, LogLevel::Warning, Detail::WindowsError, L"current-major fetch: no response (receive failed or not sent)"},
    {1475, LogLevel::Warning, Detail::None, L"current-major fetch: the fetch ends without a response"},
    {1476, LogLevel::Warning, Detail::None, L"current-major fetch: a response arrived but the document was rejected"},
    {1478, LogLevel::Warning, Detail::None, L"currentmajor.xml: \"loudVer\" present but with fewer than three \".\""},
    {1479, LogLevel::Warning, Detail::None, L"currentmajor.xml: \"loudVerBeta\" present but with fewer than three \".\""},
    {1600, LogLevel::Info, Detail::None, L"installer download: the download starts"},
    {1602, LogLevel::Info, Detail::None, L"installer download: the installer process was created"},
    {1603, LogLevel::Info, Detail::None, L"ServiceController::Create: service created"},
    {1604, LogLevel::Info, Detail::None, L"ServiceController::Start: start request accepted"},
    {1605, LogLevel::Info, Detail::None, L"ServiceController::Stop: stop control accepted"},
    {1606, LogLevel::Info, Detail::None, L"ServiceController::Delete: service removed"},
    {1607, LogLevel::Info, Detail::None, L"silent auto-update is enabled (IsSilentAutoUpdateEnabled)"},
    {1608, LogLevel::Info, Detail::None, L"the cycle starts"},
    {1609, LogLevel::Info, Detail::None, L"the ActiveX installer was started"},
    {1610, LogLevel::Info, Detail::None, L"the Plugin installer was started"},
    {1612, LogLevel::Info, Detail::None, L"the cycle ends"},
    {1613, LogLevel::Info, Detail::None, L"\"AutoUpdateDisable\" is true (LoadServiceSettings)"},
    {1614, LogLevel::Info, Detail::None, L"\"AutoUpdateDisable\" is false (LoadServiceSettings)"},
    {1615, LogLevel::Info, Detail::None, L"\"SilentAutoUpdateEnable\" is true (LoadServiceSettings)"},
    {1616, LogLevel::Info, Detail::None, L"\"SilentAutoUpdateEnable\" is false (LoadServiceSettings)"},
    {1617, LogLevel::Info, Detail::None, L"a run of the program starts"},
    {1618, LogLevel::Info, Detail::None, L"ServiceHost::RunDispatcher starts"},
    {1619, LogLevel::Info, Detail::WindowsError, L"not started by the Service Control Manager (connecting to it failed)"},
    {1620, LogLevel::Info, Detail::None, L"the dispatcher returned after the service stopped"},
    {1621, LogLevel::Info, Detail::None, L"the Pepper installer was started"},
    {1622, LogLevel::Info, Detail::Number, L"service control received (detail: the control code)"},
    {1623, LogLevel::Info, Detail::None, L"the stop control is being handled"},
    {1624, LogLevel::Info, Detail::None, L"legacy task registration: the existing work item was saved with the 60-minute interval"},
    {1625, LogLevel::Info, Detail::None, L"legacy task registration: the new work item was saved"},
    {1626, LogLevel::Info, Detail::None, L"task registration: the existing task was registered again with the one-hour interval"},
    {1627, LogLevel::Info, Detail::None, L"task registration: the new task was registered"},
    {1628, LogLevel::Info, Detail::Text, L"installer host taken from the server domain in pps.cfg"},
    {1629, LogLevel::Info, Detail::Text, L"document host taken from the server domain in pps.cfg"},
    {1630, LogLevel::Info, Detail::Text, L"document fetch: connected or tried to (detail: the request path)"},
    {1631, LogLevel::Info, Detail::Text, L"current-major fetch: connected or tried to (detail: the request path)"},
    {1632, LogLevel::Info, Detail::None, L"the variant is out of date and is to be updated"},
    {1633, LogLevel::Info, Detail::None, L"the installed version is older than the oldest the server updates silently"},
    {1640, LogLevel::Info, Detail::Text, L"a download folder left by a run that died was removed (detail: the folder)"},
};

namespace SV = SignatureVerifier;

// One row of the package check's error table: the value to match and the sentence for it. It has
// neither level nor detail kind, unlike a row of event codes, because such an error is no event of
// its own but explains the error logged with one, as with code 1217. The rows are filled by
// position, so the order of the two fields is part of the table's layout. The table is constexpr,
// so both members have to stay types that a constant expression can build; a std::wstring for the
// text, for example, would not fit.
struct PackageError {
  // The lookup key, compared as a whole. It is unsigned because the table's literals have the top
  // bit set: 0x80090006 is 2148073478, above the 2147483647 that a signed 32-bit integer holds,
  // and the braces of the table would refuse that narrowing. A caller holding the same error as a
  // signed HRESULT or LONG can still pass it, since the conversion to uint32_t keeps the bits.
  // Each value should stand in one row only, because the scan stops at the first match and a
  // second row with the same value would never be reached.
  uint32_t error;
  // Points at a wide string literal, so it is never owned or freed and outlives every caller. Long
  // texts are written as several adjacent literals that the compiler joins without adding anything
  // between them, so each piece but the last has to end with its own space: "is not for code
  // signing (extended key usage " followed by "code signing missing" reads correctly only because
  // of the space before the closing quote. No row leaves it null, which is what lets a null result
  // of the lookup mean that no row matched.
  const wchar_t* text;
};

// The errors the package check gives, its own (security/) and those crypt32 gives for
// a package it cannot use.
constexpr PackageError kPackageErrors[] = {
    {SV::kErrorWrongUsage, L"package check: the signer's certificate is not for code signing (extended key usage "
                           L"code signing missing, or a key usage without digitalSignature)"},
    {SV::kErrorIssuerPurpose, L"package check: an issuer of the chain may not issue code-signing certificates (its "
                              L"extended key usage excludes code signing, or its key usage lacks keyCertSign)"},
    {SV::kErrorPathLength, L"package check: more certificate authorities below an issuer than its path length "
                           L"constraint allows"},
    {SV::kErrorUnknownCritical, L"package check: a certificate of the chain has a critical extension the check does "
                                L"not process"},
    {SV::kErrorWeakAlgorithm, L"package check: a digest or signature algorithm other than SHA-256, SHA-384 or "
                              L"SHA-512 with RSA or ECDSA (MD5 and SHA-1 are refused)"},
    {SV::kErrorWeakKey, L"package check: a key other than RSA of 2048 bits or more, or EC on P-256, P-384 or P-521"},
    {SV::kErrorIssuerNotCa, L"package check: an issuer of the chain is not a certificate authority (basic "
                            L"constraint CA=true missing)"},
    {SV::kErrorChainTooLong, L"package check: the chain is longer than the walk's limit"},
    {SV::kErrorBadCertificateSignature, L"package check: a certificate's signature does not verify with its issuer's "
                                        L"key, or the chain does not end at the built-in authority"},
    {SV::kErrorOutsideValidity, L"package check: a certificate of the chain is expired or not yet valid"},
    {SV::kErrorDigestMismatch, L"package check: the signed content digest is not the digest of the content"},
    {SV::kErrorNoSignedDigest, L"package check: signed attributes without a content digest"},
    {SV::kErrorNotSignedData, L"package check: the package is no signed-data message"},
    {SV::kErrorNoContent, L"package check: the package does not carry its content"},
    {SV::kErrorMalformed, L"package check: the package or a certificate in it is not DER"},
    {SV::kErrorTruncated, L"package check: the package or a certificate in it ends too early (cut off, or empty)"},
    {SV::kErrorUnexpectedTag, L"package check: the package or a certificate in it has an unexpected element (for "
                              L"example an error page instead of a package)"},
    {0x80090006, L"package check: the message's signature does not verify over the content"},  // NTE_BAD_SIGNATURE
    {0x80092004, L"package check: the signer's certificate is not in the package"},            // CRYPT_E_NOT_FOUND
    {0x8009200E, L"package check: the package has no signer"},                                 // CRYPT_E_NO_SIGNER
};

}  // namespace

// Gives the text for an error of the package check, or null when the table has no row for it. The
// values come from two sources, the verifier's own constants and three Windows cryptography
// errors, and the caller need not know which one it holds. For 0x80092004 the scan reaches the
// next to last row and returns the text about the signer's certificate not being in the package.
// Null is an ordinary answer: event 1217 also covers running out of memory, for which no row here
// has a text, so a caller needs something else to show, such as the number itself.
const wchar_t* PackageCheckError(uint32_t error) {
  // A plain scan from the top is used because these rows are grouped by meaning, not ordered by
  // value, so the halving search that Find uses would miss rows here. It also means a new error
  // can be added at any place in the table. With twenty rows the worst case, an unknown error,
  // costs twenty comparisons. The loop takes its bounds from the array itself, so no count has to
  // be kept in step when rows come or go.
  for (const PackageError& row : kPackageErrors) {
    // All 32 bits have to agree; nothing is masked off or converted first. The row for 0x80090006
    // is therefore not found by its low half 0x0006 alone, so an error has to arrive here in the
    // full form in which it was reported. The pointer returned is the row's own literal, not a
    // copy, and it stays usable after the call.
    if (row.error == error) return row.text;
  }
  // Reached only after each row has been compared without a match. Null rather than an empty or
  // general text keeps "not an error of the package check" apart from a real explanation, and
  // leaves the wording for other errors to the caller. The caller has to test for it before
  // printing or measuring the string.
  return nullptr;
}

// Finds the row of an event code by binary search, or gives null for a code that has none. This
// works only while the table stays in ascending order of code, so a new row belongs at its numeric
// place and not at the end: a row for 1153 goes between 1152 and 1154. A row out of order can be
// missed itself and can also send the search away from rows that are in place. Codes have gaps, so
// null is a normal result that callers must handle. The row belongs to the table and must not be
// freed.
const Meaning* Find(int code) {
  // One past the last row, kept in a variable because it is needed twice: as the upper bound of
  // the search and afterwards as the sign that each code in the table is smaller than the one
  // asked for. It is derived from the array's type, so it moves by itself when rows are added. It
  // must never be dereferenced.
  const Meaning* end = std::end(kMeanings);
  // The search gives the first row whose code is not less than the one asked for, which is not yet
  // a match: 1150 lands on its own row, 1153 on the row of 1154, 1000 on the first row (1119), and
  // 1641 on end. The comparison takes the row first and the number second, the order in which
  // lower_bound passes them. It has to be strictly less: with "less or equal" the search for 1150
  // would step past its row to 1151, and codes that are present would be reported as missing. For
  // a table of this size it takes about eight comparisons.
  const Meaning* row =
      std::lower_bound(std::begin(kMeanings), end, code, [](const Meaning& m, int c) { return m.code < c; });
  // Turns the position into an answer, and the order of the two tests matters. For a code above
  // the last one, such as 1641, row equals end, and reading its code would read past the array, so
  // that is ruled out first. The second test sorts out the gaps: 1153 stops at the row of 1154,
  // the codes differ, and the result is null rather than the meaning of a neighbouring event. A
  // code below 1119 fails in the same way on the first row.
  return row != end && row->code == code ? row : nullptr;
}

// Hands out the whole event table, for callers that walk through it rather than ask for one code.
// The result and count belong together: the table has no closing row to stop at, so valid indexes
// run from 0 to count - 1 and nothing else marks the end. Rows come in ascending order of code,
// the order Find relies on, so a caller can list them or check that order without sorting. The
// package errors are a separate table and are not included. The rows are read-only and stay in
// place, so a caller may keep the pointer.
const Meaning* All(size_t& count) {
  // Counts rows, not bytes. It is taken here, where the name still has its array type; the pointer
  // returned below no longer carries the length, so a caller could not work it out. Whatever count
  // held before is overwritten, so the caller need not set it. The last row, code 1640, is at
  // index count - 1.
  count = std::size(kMeanings);
  // The array becomes a pointer to its first row, code 1119, and nothing is copied. These are the
  // same rows that Find points into, so subtracting this pointer from one of Find's non-null
  // results gives that row's index: Find(1148) is one row further on.
  return kMeanings;
}

}  // namespace LogCodes
