// The installer download and launch end to end under Wine: the real WinHTTP against the
// local update server (plain HTTP on port 80 of its address), the packages made for this
// test run, the real file system, crypt32 and process creation. The installer inside the
// packages is tests/win/tools/test_installer.cpp, which records how it was started.
// Failures that cannot be made to happen for real here (a transfer failing midway,
// memory running out, no GUID text, a drive near its reserve) are injected through one
// member of LaunchApi or WinHttpApi while everything else stays real. The slow servers
// (a trickle, a stall) are real and take their time: the time-out is the product's
// minute. What interferes with the installer file between its write and its start (a
// program swapped in, a link at its name) is done for real, from this process or from
// the Linux side, at the moment the launch closes the file's writer.
#include "update/installer_launch_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "config/service_settings.h"
#include "platform/scoped_handle.h"
#include "platform/winhttp_api.h"
#include "security/signature_verifier.h"
#include "support/short_timeouts.h"
#include "support/oracles.h"
#include "support/update_server.h"
#include "support/wine_support.h"

namespace {

// The launch's control toward the test's update server (the fixture's installer host).
InstallerLaunch::LaunchControl ToServer() {
  InstallerLaunch::LaunchControl control;
  control.installerHost = Settings().installerHost;
  return control;
}

using namespace InstallerLaunch;
using Messages = std::vector<std::wstring>;
using test::Fault;

using test::PkiFile;

// Gives the text a log message must have: the code, a space, then the error. The error passes
// through int32_t first, so an HRESULT with its top bit set, such as CERT_E_EXPIRED, reaches
// InstallLog::Number as a negative value.
std::wstring Entry(int code, DWORD error) {
  return std::to_wstring(code) + L" " + InstallLog::Number(static_cast<int32_t>(error));
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  // The length is compared first because text.size() - end.size() is unsigned: with a text shorter
  // than the ending it would wrap to a huge position and compare would throw std::out_of_range.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Lists the names directly inside a folder, files and folders alike, without going deeper. A
// folder that cannot be searched gives the same empty list as an empty one.
std::vector<std::wstring> FolderEntries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    // The search also returns the folder itself and its parent. Left in, they would make an empty
    // folder look occupied, and each check that nothing was left behind would fail.
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// --- what the injected calls see and do ---------------------------------------------

enum class FileKind { Other, Download, Installer, TempName };

FileKind KindOf(const wchar_t* path, DWORD) {
  const std::wstring p = path;
  if (EndsWith(p, L"\\ppi.tmp")) return FileKind::Download;
  // The installer, and the file it is written into before it is renamed to that name.
  if (EndsWith(p, L"\\PluvoPlayerInstaller.exe") || EndsWith(p, kStagingSuffix)) return FileKind::Installer;
  if (p.find(L"\\PPI") != std::wstring::npos) return FileKind::TempName;
  return FileKind::Other;
}

struct Injection {
  FileKind failCreate = FileKind::Other;
  FileKind failWrite = FileKind::Other;
  int failWriteAt = 1;  // the how-manieth write to that file fails
  FileKind failClose = FileKind::Other;
  FileKind failDelete = FileKind::Other;
  FileKind failRead = FileKind::Other;
  int failQueryAt = 0;  // the how-manieth availability query fails (0: none)
  int failReadDataAt = 0;
  int failPieceAt = 0;  // the how-manieth read buffer is not allocated
  bool failRewind = false;
  bool failFreeSpace = false;
  uint64_t freeBytes = 0;  // reported free on the drive (0: what the drive has)
  bool failRemoveFolder = false;
  bool fileAtTheDownloadName = false;       // someone puts a file there once the folder exists
  bool noGuid = false;                      // no GUID is made
  bool noGuidText = false;                  // a GUID made has no text
  bool noTempFileName = false;              // no temporary file name either (the disk is full)
  bool noPackageMemory = false;             // no buffer to read the download back through
  bool failRename = false;                  // the installer's file is not renamed to its name
  bool failMark = false;                    // the installer's file is not marked for deletion
  std::function<void()> afterWriterClosed;  // runs once the installer's writer is closed
};

Injection g_inject;
std::map<HANDLE, FileKind> g_handles;
std::map<FileKind, int> g_writes;
int g_queries = 0, g_readDatas = 0, g_pieces = 0;
std::vector<std::wstring> g_createdFolders;
std::vector<size_t> g_pieceSizes;
std::vector<DWORD> g_downloadWrites;           // sizes of the writes to the download
std::vector<std::pair<DWORD, DWORD>> g_reads;  // available before each read, and asked for
DWORD g_lastAvailable = 0;

// SetUp calls this for each test. A count left from an earlier test would shift the failing call:
// with g_queries already at 5, failQueryAt = 2 would never be reached.
void ResetInjection() {
  g_inject = Injection();
  g_handles.clear();
  g_writes.clear();
  g_queries = g_readDatas = g_pieces = 0;
  g_createdFolders.clear();
  g_pieceSizes.clear();
  g_downloadWrites.clear();
  g_reads.clear();
  g_lastAvailable = 0;
}

FileKind KindOf(HANDLE file) {
  // Uses find rather than the index operator so that asking about an unknown handle adds no entry.
  // Such a handle counts as Other, which no injected failure picks.
  const auto it = g_handles.find(file);
  return it == g_handles.end() ? FileKind::Other : it->second;
}

// The real calls and allocations, but each fails as g_inject tells it to; the folders
// created, the handles opened, the writes and the pieces are recorded.
class InjectingApi : public LaunchApi {
 public:
  HANDLE OpenFile(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                  DWORD flags, HANDLE templateFile) const override {
    const FileKind kind = KindOf(path, access);
    // The injected refusal comes before the real call, so no file appears on disk that the launch
    // would not know about.
    if (kind != FileKind::Other && kind == g_inject.failCreate) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE file = LaunchApi::OpenFile(path, access, share, security, disposition, flags, templateFile);
    // Only a handle that was really opened is recorded. INVALID_HANDLE_VALUE as a key would tie
    // later calls on a failed handle to a kind of file.
    if (file != INVALID_HANDLE_VALUE) g_handles[file] = kind;
    return file;
  }

  BOOL Write(HANDLE file, const void* bytes, DWORD size, DWORD* written, OVERLAPPED* overlapped) const override {
    const FileKind kind = KindOf(file);
    // Recorded before any failure is applied, and with the size asked for, so the list holds
    // attempted writes, also those that fail.
    if (kind == FileKind::Download) g_downloadWrites.push_back(size);
    // The short circuit makes the counter rise only for the chosen file. With failWriteAt at its
    // default of 1, the first write to that file fails; the later ones go through.
    if (kind != FileKind::Other && kind == g_inject.failWrite && ++g_writes[kind] == g_inject.failWriteAt) {
      // A disk that fills up: half of this write lands, then the error.
      LaunchApi::Write(file, bytes, size / 2, written, overlapped);
      // Set after the real half write, since that call may change the thread's last error, and the
      // launch must find ERROR_DISK_FULL there.
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    return LaunchApi::Write(file, bytes, size, written, overlapped);
  }

  BOOL Read(HANDLE file, void* bytes, DWORD size, DWORD* read, OVERLAPPED* overlapped) const override {
    if (KindOf(file) != FileKind::Other && KindOf(file) == g_inject.failRead) {
      SetLastError(ERROR_IO_DEVICE);
      return FALSE;
    }
    return LaunchApi::Read(file, bytes, size, read, overlapped);
  }

  BOOL Close(HANDLE handle) const override {
    const FileKind kind = KindOf(handle);
    g_handles.erase(handle);
    const BOOL closed = LaunchApi::Close(handle);
    if (kind == FileKind::Installer && g_inject.afterWriterClosed) g_inject.afterWriterClosed();
    if (kind != FileKind::Other && kind == g_inject.failClose) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    return closed;
  }

  BOOL Delete(const wchar_t* path) const override {
    // The second condition is needed because an unrelated path is Other too: without it, each such
    // deletion would fail whenever no failure is asked for.
    if (KindOf(path, GENERIC_WRITE) == g_inject.failDelete && g_inject.failDelete != FileKind::Other) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return LaunchApi::Delete(path);
  }

  BOOL SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, void* buffer, DWORD size) const override {
    if (KindOf(file) == FileKind::Installer && ((infoClass == FileRenameInfo && g_inject.failRename) ||
                                                (infoClass == FileDispositionInfo && g_inject.failMark &&
                                                 static_cast<const FILE_DISPOSITION_INFO*>(buffer)->DeleteFile))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return LaunchApi::SetInformation(file, infoClass, buffer, size);
  }

  BOOL MakeFolder(const wchar_t* path, SECURITY_ATTRIBUTES* security) const override {
    // Records the attempt whether or not the folder gets created. The tests read the folder's name
    // here, because by the time the launch returns the folder is normally gone.
    g_createdFolders.push_back(path);
    const BOOL created = LaunchApi::MakeFolder(path, security);
    // The foreign file is put in after the folder exists but before the launch gets control back,
    // the one moment between making the folder and opening the download in it.
    if (created && g_inject.fileAtTheDownloadName) {
      test::WriteFileBytes(std::wstring(path) + L"\\ppi.tmp", "someone else's");
    }
    return created;
  }

  BOOL RemoveFolder(const wchar_t* path) const override {
    if (g_inject.failRemoveFolder) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return LaunchApi::RemoveFolder(path);
  }

  BOOL Seek(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method) const override {
    if (g_inject.failRewind) {
      SetLastError(ERROR_SEEK);
      return FALSE;
    }
    return LaunchApi::Seek(file, distance, position, method);
  }

  BOOL FreeSpace(const wchar_t* folder, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
                 ULARGE_INTEGER* free) const override {
    if (g_inject.failFreeSpace) {
      SetLastError(ERROR_NOT_READY);
      return FALSE;
    }
    const BOOL ok = LaunchApi::FreeSpace(folder, available, total, free);
    // Only the space available to the caller is replaced, and only after a real call that
    // succeeded; the total and the free amount stay those of the drive.
    if (ok && g_inject.freeBytes) available->QuadPart = g_inject.freeBytes;
    return ok;
  }

  // Failing here and failing in GuidText lead to the same fallback but are logged differently:
  // without a GUID the log has 1426 alone, without its text 1425 and then 1426.
  HRESULT CreateGuid(GUID* guid) const override { return g_inject.noGuid ? E_FAIL : LaunchApi::CreateGuid(guid); }

  int GuidText(const GUID& guid, wchar_t* text, int length) const override {
    // Zero characters written is how the text conversion reports failure, so the launch sees a
    // GUID that was made but cannot be used as a name.
    return g_inject.noGuidText ? 0 : LaunchApi::GuidText(guid, text, length);
  }

  UINT TempFileName(const wchar_t* folder, const wchar_t* prefix, UINT unique, wchar_t* name) const override {
    if (!g_inject.noTempFileName) return LaunchApi::TempFileName(folder, prefix, unique, name);
    SetLastError(ERROR_DISK_FULL);
    return 0;
  }

  std::unique_ptr<char[]> AllocatePiece(size_t count) const override {
    // Noted before the allocation can fail, so the list shows each buffer asked for. The test of
    // the piece size relies on it to see that one transfer asks for a single buffer.
    g_pieceSizes.push_back(count);
    if (++g_pieces == g_inject.failPieceAt) throw std::bad_alloc();
    return LaunchApi::AllocatePiece(count);
  }

  std::unique_ptr<uint8_t[]> AllocatePackage(size_t size) const override {
    if (g_inject.noPackageMemory) throw std::bad_alloc();
    return LaunchApi::AllocatePackage(size);
  }
};

// The exchange's status callback, called by the one InjectingHttp installs in its place.
WINHTTP_STATUS_CALLBACK g_exchangeCallback = nullptr;

// Notes each count of available bytes as WinHTTP reports it (the session is
// asynchronous: the count comes with the query's completion).
void CALLBACK NoteAvailable(HINTERNET handle, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE) g_lastAvailable = *static_cast<const DWORD*>(info);
  g_exchangeCallback(handle, context, status, info, length);
}

// The real WinHTTP calls, but the availability query and the read fail at the calls
// g_inject names, and every read records what was available before it.
class InjectingHttp : public WinHttpApi {
 public:
  BOOL QueryDataAvailable(HINTERNET request, DWORD* available) const override {
    if (++g_queries == g_inject.failQueryAt) {
      SetLastError(ERROR_WINHTTP_TIMEOUT);
      return FALSE;
    }
    return WinHttpApi::QueryDataAvailable(request, available);
  }
  WINHTTP_STATUS_CALLBACK SetStatusCallback(HINTERNET handle, WINHTTP_STATUS_CALLBACK callback,
                                            DWORD notifications) const override {
    g_exchangeCallback = callback;
    return WinHttpApi::SetStatusCallback(handle, NoteAvailable, notifications);
  }
  BOOL ReadData(HINTERNET request, void* buffer, DWORD size, DWORD* read) const override {
    g_reads.push_back({g_lastAvailable, size});
    if (++g_readDatas == g_inject.failReadDataAt) {
      SetLastError(ERROR_WINHTTP_CONNECTION_ERROR);
      return FALSE;
    }
    return WinHttpApi::ReadData(request, buffer, size, read);
  }
};

// --- the fixture ------------------------------------------------------------------------

PlayerUpdate Record(bool patchMatched) {
  PlayerUpdate update(PlayerType::Plugin, 11, 11, PlayerVersion(), PlayerVersion(), PlayerVersion(), true);
  // EXPECT and not ASSERT, because ASSERT returns from the function without a value and cannot be
  // used in one that returns a PlayerUpdate.
  EXPECT_TRUE(update.SetPatchUrl(L"11.2.202.233"));
  // The two records of the fixture differ in this flag alone. It decides the command line: the
  // choice tests expect "-iv 11" when it is set and "-iv 9" when it is not.
  update.patchMatched = patchMatched;
  return update;
}

// Each test runs with a current directory and a temporary folder of its own (TMP), so
// that everything a launch leaves behind shows; the installer host is the server.
class InstallerLaunchTest : public test::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    // A failed ASSERT in the base class ends only the base's SetUp. The check keeps this one from
    // going on with a server that may not have been set up.
    if (HasFatalFailure()) return;
    work_ = std::make_unique<test::TempFolder>();
    service_ = *work_ / L"service";
    temp_ = *work_ / L"temp";
    ASSERT_TRUE(test::CreateFolders(service_));
    ASSERT_TRUE(test::CreateFolders(temp_));
    SetTemp(temp_);
    // The launch puts the installer into the current directory, so from here on it lands in the
    // service folder, where Installer() looks for it.
    currentDirectory_ = std::make_unique<test::ScopedCurrentDirectory>(service_);

    patch_ = Record(true);
    full_ = Record(false);
    for (const PlayerUpdate* record : {&patch_, &full_}) {
      // Faults are set per request path, so both paths are cleared and given the package "direct".
      // A test then changes only what it is about.
      server_->ClearFault(test::Narrow(RequestPath(*record)));
      Serve(*record, "direct");
    }
    // Cleared last, so that a test counting requests counts only those of its own launch.
    server_->ClearRequests();
    ResetInjection();
  }

  void TearDown() override {
    // The order matters: Windows keeps the current directory of a process in use, so the process
    // has to leave the service folder before the folder tree around it can be deleted.
    currentDirectory_.reset();
    work_.reset();
    UpdateServerTest::TearDown();
  }

  // GetTempPathW looks at TMP before the other variables, so setting this one is enough to move
  // the launch's downloads. It does not check that the folder exists, which lets tests name a
  // missing or overlong one.
  static void SetTemp(const std::wstring& folder) { SetEnvironmentVariableW(L"TMP", folder.c_str()); }

  void Serve(const PlayerUpdate& record, const std::string& package) {
    // The package is named without folder or extension: "direct" serves packages/direct.p7. Both
    // records can be given the same package, since only the path comes from the record.
    server_->Put(test::Narrow(RequestPath(record)), PkiFile("packages/" + package + ".p7"));
  }

  std::wstring Installer() const { return service_ + L"\\PluvoPlayerInstaller.exe"; }
  std::optional<std::string> InstallerBytes() const { return test::ReadFileBytes(Installer()); }
  std::vector<std::wstring> LeftInTemp() const { return FolderEntries(temp_); }
  // What the current directory holds, sorted.
  std::vector<std::wstring> ServiceEntries() const { return test::FolderEntries(service_); }

  // What the test installer recorded once it ran, waiting for it (its process is not
  // ours to wait on).
  std::string InstallerRuns() const {
    const std::wstring record = service_ + L"\\installer-runs.txt";
    // Up to 600 looks, 50 ms apart, thus about 30 seconds. After that the test is marked as failed
    // and gets an empty text, so its own checks fail as well instead of hanging.
    for (int waited = 0; waited < 30000; waited += 50) {
      const std::optional<std::string> text = test::ReadFileBytes(record);
      // The file may be seen while the installer is still writing it, so it counts as complete
      // only once the "current directory" line is there and the text ends with a line break. The
      // find also guarantees that back() is not called on an empty text.
      if (text && text->find("current directory: ") != std::string::npos && text->back() == '\n') return *text;
      Sleep(50);
    }
    ADD_FAILURE() << "the installer did not run";
    return {};
  }
  // Looks once and does not wait, unlike InstallerRuns. It is for launches that have already
  // reported failure, where no record is expected.
  bool InstallerRan() const { return test::FileExists(service_ + L"\\installer-runs.txt"); }
  // Removes the installer file, waiting while an installer an earlier launch started
  // still runs from it (its file cannot be removed until its process ends).
  void RemoveInstaller() const {
    for (int waited = 0; waited < 30000; waited += 50) {
      // A file that is not there counts as removed. Any other error, such as a file still in use,
      // leads to another try after the pause.
      if (DeleteFileW(Installer().c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return;
      Sleep(50);
    }
    ADD_FAILURE() << "the installer file stays in use";
  }

  PlayerUpdate patch_ = Record(true);
  PlayerUpdate full_ = Record(false);
  std::wstring service_, temp_;
  std::unique_ptr<test::TempFolder> work_;

 private:
  test::ScopedEnvironmentVariable tmp_{L"TMP"};
  // Declared after work_ and therefore destroyed before it, which keeps the order of TearDown:
  // leave the folder first, then delete it.
  std::unique_ptr<test::ScopedCurrentDirectory> currentDirectory_;
};

// --- the whole road ---------------------------------------------------------------------

struct ChoiceRow {
  // Becomes the end of the test's name, where GoogleTest accepts only letters, digits and
  // underscores, and no name twice within a suite.
  const char* name;
  bool patchMatched;
  const char* commandLine;
};

class InstallerChoiceTest : public InstallerLaunchTest, public ::testing::WithParamInterface<ChoiceRow> {};

TEST_P(InstallerChoiceTest, DownloadsVerifiesWritesAndStartsTheInstaller) {
  const ChoiceRow& row = GetParam();
  const PlayerUpdate& record = row.patchMatched ? patch_ : full_;
  LogCapture log;
  // The test installer exits with 3; the launch succeeds once the process exists.
  EXPECT_TRUE(LaunchInstaller(&record, SystemHttpPort(), SystemRegistry(), ToServer()));
  EXPECT_EQ(log.Messages(), Messages({L"1600", L"1602"}));

  const std::vector<test::ServerRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, test::Narrow(RequestPath(record)));
  EXPECT_EQ(requests[0].userAgent, "Download Pluvo Player Installer/1.0");
  EXPECT_EQ(requests[0].scheme, "http");
  EXPECT_EQ(requests[0].host, test::Narrow(server_->Address()));  // port 80 is not written

  EXPECT_EQ(InstallerBytes(), PkiFile("content/installer.exe"));
  const std::string runs = InstallerRuns();
  EXPECT_NE(runs.find(std::string("ran\r\ncommand line: ") + row.commandLine + "\r\n"), std::string::npos) << runs;
  EXPECT_NE(runs.find("current directory: " + test::Narrow(service_) + "\r\n"), std::string::npos) << runs;
  EXPECT_TRUE(LeftInTemp().empty()) << "the download folder is removed";
}

INSTANTIATE_TEST_SUITE_P(Packages, InstallerChoiceTest,
                         ::testing::Values(ChoiceRow{"Patch", true, "PluvoPlayerInstaller.exe -install -iv 11"},
                                           ChoiceRow{"Full", false, "PluvoPlayerInstaller.exe -install -iv 9"}),
                         [](const ::testing::TestParamInfo<ChoiceRow>& info) { return std::string(info.param.name); });

TEST_F(InstallerLaunchTest, ExistingInstallerIsReplaced) {
  ASSERT_TRUE(test::WriteFileBytes(Installer(), std::string(200000, 'o')));
  LogCapture log;
  EXPECT_TRUE(DownloadInstaller(&full_, Settings().installerHost, SystemHttpPort(), SystemRegistry()));
  EXPECT_EQ(log.Messages(), Messages({L"1600"}));
  EXPECT_EQ(InstallerBytes(), PkiFile("content/installer.exe"));
}

TEST_F(InstallerLaunchTest, NoRecordDoesNothing) {
  LogCapture log;
  EXPECT_FALSE(LaunchInstaller(nullptr, SystemHttpPort(), SystemRegistry(), ToServer()));
  EXPECT_FALSE(DownloadInstaller(nullptr, Settings().installerHost, SystemHttpPort(), SystemRegistry()));
  EXPECT_TRUE(log.Messages().empty());
  EXPECT_TRUE(server_->Requests().empty());
}

// --- what is rejected leaves nothing -----------------------------------------------------

struct RejectionRow {
  const char* name;
  const char* package;  // served at the path
  Fault fault;
  const char* arg;
  DWORD error;  // the 1217 entry's code
};

class RejectionTest : public InstallerLaunchTest, public ::testing::WithParamInterface<RejectionRow> {};

TEST_P(RejectionTest, NothingIsWrittenOrStarted) {
  const RejectionRow& row = GetParam();
  Serve(full_, row.package);
  server_->SetFault(test::Narrow(RequestPath(full_)), row.fault, row.arg);
  const std::string old = "the installer of an earlier update";
  ASSERT_TRUE(test::WriteFileBytes(Installer(), old));
  LogCapture log;
  EXPECT_FALSE(LaunchInstaller(&full_, SystemHttpPort(), SystemRegistry(), ToServer()));
  EXPECT_EQ(log.Messages(), Messages({L"1600", Entry(kLogPackageRejected, row.error)}));
  EXPECT_EQ(InstallerBytes(), old) << "the installer file is left alone";
  EXPECT_FALSE(InstallerRan());
  EXPECT_TRUE(LeftInTemp().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Responses, RejectionTest,
    ::testing::Values(
        RejectionRow{"NotFoundPage", "direct", Fault::Status, "404", static_cast<DWORD>(CRYPT_E_ASN1_BADTAG)},
        RejectionRow{"EmptyBody", "direct", Fault::Empty, "", static_cast<DWORD>(CRYPT_E_ASN1_EOD)},
        RejectionRow{"DroppedMidBody", "direct", Fault::Drop, "20000", static_cast<DWORD>(CRYPT_E_ASN1_EOD)},
        RejectionRow{"AlteredContent", "altered", Fault::None, "", SignatureVerifier::kErrorDigestMismatch},
        RejectionRow{"ContentAlteredInItsLastByte", "altered_last_byte", Fault::None, "",
                     SignatureVerifier::kErrorDigestMismatch},
        RejectionRow{"CutShortInTheContent", "truncated", Fault::None, "", static_cast<DWORD>(CRYPT_E_ASN1_EOD)},
        RejectionRow{"ExpiredSigner", "expired_signer", Fault::None, "", static_cast<DWORD>(CERT_E_EXPIRED)},
        RejectionRow{"OtherAuthority", "other_ca_chain", Fault::None, "", static_cast<DWORD>(TRUST_E_CERT_SIGNATURE)},
        RejectionRow{"EndEntityIssuer", "end_entity_issuer", Fault::None, "", SignatureVerifier::kErrorIssuerNotCa},
        // A server certificate of the tests' TLS authority, as the update server has.
        RejectionRow{"HttpsServerCertificateAsSigner", "tls_server", Fault::None, "",
                     static_cast<DWORD>(CERT_E_WRONG_USAGE)},
        RejectionRow{"ServerAuthIntermediate", "server_auth_intermediate", Fault::None, "",
                     static_cast<DWORD>(CERT_E_PURPOSE)},
        RejectionRow{"PathLengthExceeded", "path_length_exceeded", Fault::None, "",
                     static_cast<DWORD>(CERT_E_PATHLENCONST)},
        RejectionRow{"Md5Digest", "md5_digest", Fault::None, "", static_cast<DWORD>(NTE_BAD_ALGID)},
        RejectionRow{"Rsa512Signer", "rsa512", Fault::None, "", static_cast<DWORD>(NTE_BAD_KEY)},
        RejectionRow{"UnknownCriticalExtension", "unknown_critical_extension", Fault::None, "",
                     static_cast<DWORD>(CERT_E_CRITICAL)}),
    [](const ::testing::TestParamInfo<RejectionRow>& info) { return std::string(info.param.name); });

// --- no installer older than what is installed ---------------------------------------------

// The Plugin player is installed at 11.2.202.228 (the registry's 32-bit view, as its
// installer records it); the packages carry the test installer with a version resource
// of an older, the same or a newer product version, or with none.
struct InstalledVersionRow {
  const char* name;
  bool patchMatched;
  const char* package;  // packages/NAME.p7
  const char* content;  // content/NAME.exe, what the package carries
  bool refused;
};

class InstalledVersionTest : public InstallerLaunchTest, public ::testing::WithParamInterface<InstalledVersionRow> {
 protected:
  static constexpr const wchar_t* kPluginKey = L"HKLM\\Software\\Pelmarondi\\PluvoPlayerPlugin";
  void SetUp() override {
    InstallerLaunchTest::SetUp();
    test::RegAddValue(kPluginKey, L"Version", L"REG_SZ", L"11.2.202.228", test::RegView::Bits32);
  }
  void TearDown() override {
    // Runs after a failed test as well. A value left in the machine's registry would make later
    // tests, and other suites, see an installed player.
    test::RegDeleteKeyTree(kPluginKey, test::RegView::Bits32);
    InstallerLaunchTest::TearDown();
  }
};

TEST_P(InstalledVersionTest, AnOlderInstallerIsRefusedBeforeAnythingIsWritten) {
  const InstalledVersionRow& row = GetParam();
  const PlayerUpdate& record = row.patchMatched ? patch_ : full_;
  Serve(record, row.package);
  const std::string old = "the installer of an earlier update";
  ASSERT_TRUE(test::WriteFileBytes(Installer(), old));
  int told = 0;
  LaunchControl control = ToServer();
  control.installerStarting = [&] { ++told; };
  LogCapture log;
  const bool launched = LaunchInstaller(&record, SystemHttpPort(), SystemRegistry(), control);
  const DWORD error = GetLastError();
  EXPECT_TRUE(LeftInTemp().empty());
  if (row.refused) {
    EXPECT_FALSE(launched);
    EXPECT_EQ(error, 1638u) << "ERROR_PRODUCT_VERSION, for the variant's failure code";
    EXPECT_EQ(log.Messages(), Messages({L"1600", L"1202 11.2.202.100 11.2.202.228"}));
    EXPECT_EQ(InstallerBytes(), old) << "nothing is written";
    EXPECT_EQ(told, 0) << "not an attempt";
    EXPECT_FALSE(InstallerRan());
    return;
  }
  EXPECT_TRUE(launched);
  EXPECT_EQ(log.Messages(), Messages({L"1600", L"1602"}));
  EXPECT_EQ(InstallerBytes(), PkiFile(std::string("content/") + row.content + ".exe"));
  EXPECT_EQ(told, 1);
  const std::string runs = InstallerRuns();
  EXPECT_NE(runs.find(test::Narrow(CommandLine(row.patchMatched))), std::string::npos) << runs;
}

// Only a version strictly below the installed one is refused. An equal version may be installed
// again, and an installer without a version resource is let through. Patch and full records behave
// alike.
INSTANTIATE_TEST_SUITE_P(
    Rows, InstalledVersionTest,
    ::testing::Values(InstalledVersionRow{"FullOlder", false, "version_older", "version_older", true},
                      InstalledVersionRow{"FullEqual", false, "version_equal", "version_equal", false},
                      InstalledVersionRow{"FullNewer", false, "version_newer", "version_newer", false},
                      InstalledVersionRow{"FullWithoutVersionResource", false, "direct", "installer", false},
                      InstalledVersionRow{"PatchOlder", true, "version_older", "version_older", true},
                      InstalledVersionRow{"PatchEqual", true, "version_equal", "version_equal", false},
                      InstalledVersionRow{"PatchNewer", true, "version_newer", "version_newer", false},
                      InstalledVersionRow{"PatchWithoutVersionResource", true, "direct", "installer", false}),
    [](const ::testing::TestParamInfo<InstalledVersionRow>& info) { return std::string(info.param.name); });

// --- failures met for real ---------------------------------------------------------------

TEST_F(InstallerLaunchTest, RefusedConnection) {
  server_->StopListening();
  LogCapture log;
  const bool launched = LaunchInstaller(&full_, SystemHttpPort(), SystemRegistry(), ToServer());
  server_->Listen();
  EXPECT_FALSE(launched);
  EXPECT_EQ(log.Messages(), Messages({L"1600", Entry(kLogNoResponse, ERROR_WINHTTP_CANNOT_CONNECT)}));
  EXPECT_TRUE(LeftInTemp().empty());
}

TEST_F(InstallerLaunchTest, DownloadFolderCannotBeCreated) {
  SetTemp(temp_ + L"\\missing");
  LogCapture log;
  EXPECT_FALSE(LaunchInstaller(&full_, SystemHttpPort(), SystemRegistry(), ToServer()));
  EXPECT_EQ(log.Messages(), Messages({L"1600", Entry(kLogFolderNotCreated, ERROR_PATH_NOT_FOUND)}));
}

TEST_F(InstallerLaunchTest, TemporaryFolderTooLongForTheDownloadIsRefused) {
  // GetTempPathW adds the backslash; with the GUID (38) and "\ppi.tmp" (8) the download
  // file's path needs 260 units, one more than fits. A TMP beyond 260 does not fit at all.
  for (size_t tmpLength : {size_t{260 - 1 - 38 - 8}, size_t{300}}) {
    SCOPED_TRACE(tmpLength);
    std::wstring longTemp = temp_ + L"\\";
    longTemp += std::wstring(tmpLength - longTemp.size(), L't');
    SetTemp(longTemp);
    LogCapture log;
    EXPECT_FALSE(LaunchInstaller(&full_, SystemHttpPort(), SystemRegistry(), ToServer()));
    EXPECT_EQ(log.Messages(), Messages({L"1600", Entry(kLogNoTempFolder, ERROR_FILENAME_EXCED_RANGE)}));
    EXPECT_TRUE(LeftInTemp().empty()) << "no folder of another name was made instead";
  }
}

TEST_F(InstallerLaunchTest, InstallerFileHeldOpen) {
  const std::string old = "an installer that is still running";
  ASSERT_TRUE(test::WriteFileBytes(Installer(), old));
  {
    ScopedFileHandle held(CreateFileW(Installer().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    LogCapture log;
    EXPECT_FALSE(LaunchInstaller(&full_, SystemHttpPort(), SystemRegistry(), ToServer()));
    // The name is not replaced while someone holds its file open.
    EXPECT_EQ(log.Messages(), Messages({L"1600", Entry(kLogInstallerNotCreated, ERROR_ACCESS_DENIED)}));
  }
  EXPECT_EQ(InstallerBytes(), old);
  EXPECT_EQ(ServiceEntries(), std::vector<std::wstring>({L"PluvoPlayerInstaller.exe"}));
  EXPECT_FALSE(InstallerRan());
  EXPECT_TRUE(LeftInTemp().empty());
}

TEST_F(InstallerLaunchTest, CurrentDirectoryTooLongForTheInstallerIsRefused) {
  // "\PluvoPlayerInstaller.exe" is 25 units: from a folder of 235 on, the path does not fit.
  std::wstring deep = service_;
  while (235 - deep.size() > 120) deep += L"\\" + std::wstring(59, L'd');
  const size_t rest = 235 - deep.size() - 2;
  deep += L"\\" + std::wstring(rest / 2, L'd') + L"\\" + std::wstring(rest - rest / 2, L'e');
  ASSERT_EQ(deep.size(), 235u);
  ASSERT_TRUE(test::CreateFolders(deep));
  test::ScopedCurrentDirectory inDeep(deep);
  LogCapture log;
  EXPECT_FALSE(LaunchInstaller(&full_, SystemHttpPort(), SystemRegistry(), ToServer()));
  EXPECT_EQ(log.Messages(), Messages({L"1600", Entry(kLogInstallerNotCreated, ERROR_FILENAME_EXCED_RANGE)}));
  EXPECT_TRUE(FolderEntries(deep).empty());
  EXPECT_TRUE(LeftInTemp().empty());
}

TEST_F(InstallerLaunchTest, SignedContentThatIsNoProgramDoesNotStartAndIsRemoved) {
  Serve(full_, "not_executable");
  LogCapture log;
  EXPECT_FALSE(LaunchInstaller(&full_, SystemHttpPort(), SystemRegistry(), ToServer()));
  EXPECT_EQ(log.Messages(), Messages({L"1600", Entry(kLogInstallerNotStarted, ERROR_BAD_EXE_FORMAT)}));
  EXPECT_TRUE(ServiceEntries().empty());
}

// --- failures injected through the facades -----------------------------------------------

TEST_F(InstallerLaunchTest, NoGuidTextFallsBackToATemporaryFileName) {
  g_inject.noGuidText = true;
  const InjectingApi api;
  LogCapture log;
  EXPECT_TRUE(DownloadInstaller(&full_, Settings().installerHost, SystemHttpPort(), SystemRegistry(), api));
  EXPECT_EQ(log.Messages(), Messages({L"1600", L"1425", L"1426"}));
  ASSERT_EQ(g_createdFolders.size(), 1u);
  const std::wstring folder = g_createdFolders[0];
  EXPECT_EQ(folder.rfind(temp_ + L"\\PPI", 0), 0u) << test::Narrow(folder);
  EXPECT_TRUE(EndsWith(folder, L".tmp")) << test::Narrow(folder);
  EXPECT_TRUE(LeftInTemp().empty()) << "the temporary file and the folder are gone";
  EXPECT_EQ(InstallerBytes(), PkiFile("content/installer.exe"));
}

TEST_F(InstallerLaunchTest, GuidFolderNameHasTheRegistryForm) {
  const InjectingApi api;
  EXPECT_TRUE(DownloadInstaller(&full_, Settings().installerHost, SystemHttpPort(), SystemRegistry(), api));
  ASSERT_EQ(g_createdFolders.size(), 1u);
  const std::wstring name = g_createdFolders[0].substr(temp_.size() + 1);
  ASSERT_EQ(name.size(), 38u) << test::Narrow(name);
  EXPECT_EQ(name.front(), L'{');
  EXPECT_EQ(name.back(), L'}');
  EXPECT_EQ(name.find_first_not_of(L"{}-0123456789ABCDEF"), std::wstring::npos) << test::Narrow(name);
}

struct InjectionRow {
  const char* name;
  void (*inject)();   // sets what g_inject fails
  Messages messages;  // after 1600
  bool downloaded;    // DownloadInstaller's result
  bool downloadLeft;  // the download folder is still there (what the warnings said)
  bool installerLeft;
};

class InjectedFailureTest : public InstallerLaunchTest, public ::testing::WithParamInterface<InjectionRow> {};

TEST_P(InjectedFailureTest, IsLoggedAndCleanedUp) {
  const InjectionRow& row = GetParam();
  row.inject();
  const InjectingApi api;
  const InjectingHttp httpApi;
  const WinHttpPort http(httpApi);
  LogCapture log;
  EXPECT_EQ(DownloadInstaller(&full_, Settings().installerHost, http, SystemRegistry(), api), row.downloaded);
  Messages expected = {L"1600"};
  expected.insert(expected.end(), row.messages.begin(), row.messages.end());
  EXPECT_EQ(log.Messages(), expected);
  EXPECT_EQ(!LeftInTemp().empty(), row.downloadLeft);
  // Whatever happened, no download file of this run is left: only a folder can be.
  for (const std::wstring& folder : LeftInTemp()) {
    const std::vector<std::wstring> inside = FolderEntries(temp_ + L"\\" + folder);
    EXPECT_TRUE(inside.empty() || (g_inject.fileAtTheDownloadName && inside == std::vector<std::wstring>{L"ppi.tmp"}));
  }
  if (g_inject.fileAtTheDownloadName) {
    ASSERT_EQ(g_createdFolders.size(), 1u);
    EXPECT_EQ(test::ReadFileBytes(g_createdFolders[0] + L"\\ppi.tmp"), std::optional<std::string>("someone else's"))
        << "a file the download did not create is neither written nor deleted";
  }
  EXPECT_EQ(test::FileExists(Installer()), row.installerLeft);
  if (row.installerLeft) {
    EXPECT_EQ(InstallerBytes(), PkiFile("content/installer.exe"));
  }
  // The file the installer is written into before its rename is never left, but when it
  // cannot be marked for deletion at all (then it is still empty).
  const std::vector<std::wstring> entries = ServiceEntries();
  if (g_inject.failMark) {
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].rfind(L"PPI", 0), 0u) << test::Narrow(entries[0]);
    EXPECT_TRUE(EndsWith(entries[0], kStagingSuffix)) << test::Narrow(entries[0]);
    EXPECT_EQ(test::ReadFileBytes(service_ + L"\\" + entries[0]), std::optional<std::string>(""));
    return;
  }
  EXPECT_EQ(entries,
            row.installerLeft ? std::vector<std::wstring>({L"PluvoPlayerInstaller.exe"}) : std::vector<std::wstring>{});
}

INSTANTIATE_TEST_SUITE_P(
    Failures, InjectedFailureTest,
    ::testing::Values(
        InjectionRow{"NoGuid", [] { g_inject.noGuid = true; }, {L"1426"}, true, false, true},
        InjectionRow{"NoTempFileName",
                     [] {
                       g_inject.noGuidText = true;
                       g_inject.noTempFileName = true;
                     },
                     {L"1425", L"1426", Entry(kLogNoTempFileName, ERROR_DISK_FULL)},
                     false,
                     false,
                     false},
        InjectionRow{"TempFileNotDeleted",
                     [] {
                       g_inject.noGuid = true;
                       g_inject.failDelete = FileKind::TempName;
                     },
                     {L"1426", Entry(kLogTempFileNotDeleted, ERROR_ACCESS_DENIED)},
                     false,
                     true,
                     false},
        InjectionRow{"DownloadFileNotCreated",
                     [] { g_inject.failCreate = FileKind::Download; },
                     {Entry(kLogFileNotCreated, ERROR_ACCESS_DENIED)},
                     false,
                     false,
                     false},
        InjectionRow{"QueryFailsMidway",
                     [] { g_inject.failQueryAt = 2; },
                     {Entry(kLogQueryFailed, ERROR_WINHTTP_TIMEOUT)},
                     false,
                     false,
                     false},
        InjectionRow{"DownloadNameTakenMeanwhile",
                     [] { g_inject.fileAtTheDownloadName = true; },
                     {Entry(kLogFileNotCreated, ERROR_FILE_EXISTS), Entry(kLogFolderNotRemoved, ERROR_DIR_NOT_EMPTY)},
                     false,
                     true,
                     false},
        InjectionRow{"NoMemoryForThePiece",
                     [] { g_inject.failPieceAt = 1; },
                     {Entry(kLogNoReadBuffer, ERROR_NOT_ENOUGH_MEMORY)},
                     false,
                     false,
                     false},
        InjectionRow{"ReadFailsMidway",
                     [] { g_inject.failReadDataAt = 2; },
                     {Entry(kLogReadFailed, ERROR_WINHTTP_CONNECTION_ERROR)},
                     false,
                     false,
                     false},
        InjectionRow{"WriteFails",
                     [] { g_inject.failWrite = FileKind::Download; },
                     {Entry(kLogWriteFailed, ERROR_DISK_FULL)},
                     false,
                     false,
                     false},
        InjectionRow{"FreeSpaceUnknown",
                     [] { g_inject.failFreeSpace = true; },
                     {Entry(kLogWriteFailed, ERROR_NOT_READY)},
                     false,
                     false,
                     false},
        // The package (about 740 KiB) would leave the drive one byte short of its reserve.
        InjectionRow{"DriveWouldPassItsReserve",
                     [] { g_inject.freeBytes = kMinFreeBytes + PkiFile("packages/direct.p7").size() - 1; },
                     {Entry(kLogWriteFailed, ERROR_DISK_FULL)},
                     false,
                     false,
                     false},
        InjectionRow{"DriveKeepsExactlyItsReserve",
                     [] { g_inject.freeBytes = kMinFreeBytes + PkiFile("packages/direct.p7").size(); },
                     {},
                     true,
                     false,
                     true},
        InjectionRow{"DownloadCloseFails",
                     [] { g_inject.failClose = FileKind::Download; },
                     {Entry(kLogFileNotClosed, ERROR_INVALID_HANDLE)},
                     true,
                     false,
                     true},
        // The file is gone with its handle all the same; only the empty folder stays.
        InjectionRow{"FolderNotRemoved",
                     [] { g_inject.failRemoveFolder = true; },
                     {Entry(kLogFolderNotRemoved, ERROR_ACCESS_DENIED)},
                     true,
                     true,
                     true},
        InjectionRow{"RewindFails",
                     [] { g_inject.failRewind = true; },
                     {Entry(kLogPackageRejected, ERROR_SEEK)},
                     false,
                     false,
                     false},
        InjectionRow{"ReadBackFails",
                     [] { g_inject.failRead = FileKind::Download; },
                     {Entry(kLogPackageRejected, ERROR_IO_DEVICE)},
                     false,
                     false,
                     false},
        InjectionRow{"NoMemoryForThePackage",
                     [] { g_inject.noPackageMemory = true; },
                     {Entry(kLogPackageRejected, ERROR_NOT_ENOUGH_MEMORY)},
                     false,
                     false,
                     false},
        InjectionRow{"InstallerWriteFails",
                     [] { g_inject.failWrite = FileKind::Installer; },
                     {Entry(kLogInstallerNotWritten, ERROR_DISK_FULL)},
                     false,
                     false,
                     false},
        InjectionRow{"InstallerNotRenamed",
                     [] { g_inject.failRename = true; },
                     {Entry(kLogInstallerNotCreated, ERROR_ACCESS_DENIED)},
                     false,
                     false,
                     false},
        InjectionRow{"InstallerNotMarkedForDeletion",
                     [] { g_inject.failMark = true; },
                     {Entry(kLogInstallerNotCreated, ERROR_ACCESS_DENIED)},
                     false,
                     false,
                     false},
        InjectionRow{"InstallerCloseFails",
                     [] { g_inject.failClose = FileKind::Installer; },
                     {Entry(kLogInstallerNotClosed, ERROR_INVALID_HANDLE)},
                     true,
                     false,
                     true}),
    [](const ::testing::TestParamInfo<InjectionRow>& info) { return std::string(info.param.name); });

TEST_F(InstallerLaunchTest, WritesPiecesOfAMebibyteAndReadsNoMoreThanIsAvailable) {
  constexpr size_t kBody = 3 * kPieceSize + 5;
  server_->SetFault(test::Narrow(RequestPath(full_)), Fault::Size, std::to_string(kBody));
  const InjectingApi api;
  const InjectingHttp httpApi;
  const WinHttpPort http(httpApi);
  LogCapture log;
  EXPECT_FALSE(DownloadInstaller(&full_, Settings().installerHost, http, SystemRegistry(), api));
  ASSERT_EQ(log.Messages().size(), 2u);
  EXPECT_EQ(log.Messages()[1].rfind(L"1217 ", 0), 0u) << "generated bytes are no package";
  EXPECT_EQ(g_pieceSizes, std::vector<size_t>({kPieceSize})) << "one buffer for the whole transfer";
  EXPECT_EQ(g_downloadWrites, std::vector<DWORD>({kPieceSize, kPieceSize, kPieceSize, 5}));
  // A read asked for more than is there would wait for all of it, however slowly it came.
  for (const auto& [available, asked] : g_reads) EXPECT_LE(asked, available);
  EXPECT_TRUE(LeftInTemp().empty());
}

TEST_F(InstallerLaunchTest, APackagePastOneGibibyteIsRefusedAndLeavesNothing) {
  server_->SetFault(test::Narrow(RequestPath(full_)), Fault::Size, std::to_string(kMaxPackageBytes + 1));
  const InjectingApi api;
  LogCapture log;
  EXPECT_FALSE(DownloadInstaller(&full_, Settings().installerHost, SystemHttpPort(), SystemRegistry(), api));
  EXPECT_EQ(log.Messages(), Messages({L"1600", Entry(kLogWriteFailed, ERROR_FILE_TOO_LARGE)}));
  uint64_t written = 0;
  for (DWORD size : g_downloadWrites) written += size;
  EXPECT_EQ(written, kMaxPackageBytes) << "exactly the limit is taken, not a byte more";
  EXPECT_TRUE(LeftInTemp().empty());
  EXPECT_FALSE(test::FileExists(Installer()));
}

// A stop flag a test raises from another thread, as the service's control handler does.
struct StopLater {
  // Atomic because one thread sets it while the transfer, on another, keeps reading it.
  std::atomic<bool> raised{false};
  std::function<bool()> Check() {
    // The function keeps a pointer to this object, so the object must outlive each port given the
    // function. The tests declare it before the port for that reason.
    return [this] { return raised.load(); };
  }
};

TEST_F(InstallerLaunchTest, ATrickleKeepsGoingPastTheTimeOutAndAStopEndsIt) {
  // A byte a second against a receive time-out shortened to 3 s (the program's own
  // minute: http_fetcher_test): never a time-out without data, so only the stop ends it.
  const std::string package = PkiFile("packages/direct.p7");
  server_->SetFault(test::Narrow(RequestPath(full_)), Fault::Trickle, "1");
  StopLater stop;
  const test::ShortTimeoutsApi shortTimeouts(3000);
  const WinHttpPort http(shortTimeouts, stop.Check());
  const InjectingApi api;
  const DWORD started = GetTickCount();
  DWORD stoppedAt = 0;
  std::thread controlHandler([&] {
    Sleep(8000);
    stoppedAt = GetTickCount();
    stop.raised = true;
  });
  LogCapture log;
  const bool launched = LaunchInstaller(&full_, http, SystemRegistry(), api, ToServer());
  const DWORD ended = GetTickCount();
  controlHandler.join();
  EXPECT_FALSE(launched);
  // The stop is met by the availability query or by the read after it, whichever is next.
  const Messages messages = log.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[1] == Entry(kLogQueryFailed, ERROR_WINHTTP_OPERATION_CANCELLED) ||
              messages[1] == Entry(kLogReadFailed, ERROR_WINHTTP_OPERATION_CANCELLED))
      << test::Narrow(messages[1]);
  EXPECT_GE(stoppedAt - started, 6000u) << "the transfer outlived twice the time-out";
  EXPECT_LT(ended - stoppedAt, 5000u) << "the transfer ends at its next piece";
  EXPECT_TRUE(g_downloadWrites.empty()) << "the piece was dropped with the download";
  EXPECT_TRUE(LeftInTemp().empty());
  EXPECT_FALSE(InstallerRan());
}

TEST_F(InstallerLaunchTest, AStopEndsTheLaunchBeforeAnythingIsRequested) {
  StopLater stop;
  stop.raised = true;
  const WinHttpPort http(RealWinHttpApi(), stop.Check());
  LogCapture log;
  EXPECT_FALSE(LaunchInstaller(&full_, http, SystemRegistry(), ToServer()));
  EXPECT_EQ(log.Messages(), Messages({L"1600", Entry(kLogNoResponse, ERROR_WINHTTP_OPERATION_CANCELLED)}));
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(InstallerLaunchTest, TimeWithoutDataEndsTheTransfer) {
  // 1000 bytes, then nothing; the server would keep the connection for ten minutes. The
  // receive time-out shortened to 3 s (the program's own minute: http_fetcher_test).
  server_->SetFault(test::Narrow(RequestPath(full_)), Fault::Pause, "1000");
  const InjectingApi api;
  const test::ShortTimeoutsApi shortTimeouts(3000);
  const WinHttpPort http(shortTimeouts);
  const DWORD started = GetTickCount();
  LogCapture log;
  EXPECT_FALSE(LaunchInstaller(&full_, http, SystemRegistry(), api, ToServer()));
  const DWORD took = GetTickCount() - started;
  // Windows reports the time-out as ERROR_WINHTTP_TIMEOUT, Wine as the socket's WSAETIMEDOUT.
  const Messages messages = log.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[1] == Entry(kLogQueryFailed, ERROR_WINHTTP_TIMEOUT) ||
              messages[1] == Entry(kLogQueryFailed, WSAETIMEDOUT))
      << test::Narrow(messages[1]);
  EXPECT_GE(took, 2900u);
  EXPECT_LT(took, 30000u);
  EXPECT_TRUE(g_downloadWrites.empty());
  EXPECT_TRUE(LeftInTemp().empty());
}

TEST_F(InstallerLaunchTest, TheAttemptIsToldRightBeforeTheInstallerStarts) {
  struct Row {
    const char* name;
    const char* package;
    bool told;
  } rows[] = {{"started", "direct", true}, {"rejected", "altered", false}, {"no program", "not_executable", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Serve(full_, row.package);
    RemoveInstaller();
    int told = 0;
    bool installerWritten = false;
    LaunchControl control = ToServer();
    control.installerStarting = [&] {
      ++told;
      installerWritten = test::FileExists(Installer());
    };
    LogCapture log;
    static_cast<void>(LaunchInstaller(&full_, SystemHttpPort(), SystemRegistry(), control));
    EXPECT_EQ(told, row.told ? 1 : 0);
    EXPECT_EQ(installerWritten, row.told);
  }
}

TEST_F(InstallerLaunchTest, NoMemoryAtTheStartOfTheLaunch) {
  struct NoMemoryForThePaths : LaunchApi {
    std::unique_ptr<LaunchPaths> AllocatePaths() const override { throw std::bad_alloc(); }
  } const api;
  LogCapture log;
  EXPECT_FALSE(LaunchInstaller(&full_, SystemHttpPort(), SystemRegistry(), api, ToServer()));
  EXPECT_EQ(log.Messages(), Messages({Entry(kLogNoLaunchMemory, ERROR_NOT_ENOUGH_MEMORY)}));
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(InstallerLaunchTest, NoMemoryForTheCommandLine) {
  struct NoMemoryForTheCommandLine : LaunchApi {
    std::wstring MakeCommandLine(const wchar_t*) const override { throw std::bad_alloc(); }
  } const api;
  LogCapture log;
  EXPECT_FALSE(LaunchInstaller(&full_, SystemHttpPort(), SystemRegistry(), api, ToServer()));
  EXPECT_EQ(log.Messages(), Messages({L"1600", Entry(kLogNoCommandLine, ERROR_NOT_ENOUGH_MEMORY)}));
  EXPECT_EQ(InstallerBytes(), PkiFile("content/installer.exe"));
  EXPECT_FALSE(InstallerRan());
}

// --- the file between its write and its start -----------------------------------------------

// The program swapped in: the test installer with a version resource, which records its
// version ("version: 11,3,0,1") where the verified one records none.
constexpr const char* kImpostorRecord = "version: 11,3,0,1";

// How many times an installer recorded that it ran, and how many of those runs were the
// program swapped in.
struct Runs {
  size_t all = 0;
  size_t impostor = 0;
};

Runs CountRuns(const std::optional<std::string>& record) {
  Runs runs;
  if (!record) return runs;
  for (size_t at = record->find("ran\r\n"); at != std::string::npos; at = record->find("ran\r\n", at + 1)) ++runs.all;
  for (size_t at = record->find(kImpostorRecord); at != std::string::npos; at = record->find(kImpostorRecord, at + 1))
    ++runs.impostor;
  return runs;
}

class InstallerSwapTest : public InstallerLaunchTest {
 protected:
  void SetUp() override {
    InstallerLaunchTest::SetUp();
    if (HasFatalFailure()) return;
    impostor_ = *work_ / L"impostor.exe";
    ASSERT_TRUE(test::WriteFileBytes(impostor_, PkiFile("content/version_newer.exe")));
  }
  std::wstring Record() const { return service_ + L"\\installer-runs.txt"; }
  Runs RunsSoFar() const { return CountRuns(test::ReadFileBytes(Record())); }
  // Waits until the installers started have recorded count runs.
  Runs WaitForRuns(size_t count) const {
    for (int waited = 0; waited < 30000 && RunsSoFar().all < count; waited += 20) Sleep(20);
    return RunsSoFar();
  }
  std::wstring impostor_;
};

struct SwapRow {
  const char* name;
  std::function<void(const std::wstring& installer, const std::wstring& impostor)> interfere;
  DWORD error;             // 1218's
  bool impostorAtTheName;  // what is at the installer's name afterwards: the program swapped in, or nothing
};

class InstallerSwapRowTest : public InstallerSwapTest, public ::testing::WithParamInterface<SwapRow> {};

TEST_P(InstallerSwapRowTest, NothingButTheVerifiedInstallerStarts) {
  const SwapRow& row = GetParam();
  const std::wstring installer = Installer(), impostor = impostor_;
  g_inject.afterWriterClosed = [&] { row.interfere(installer, impostor); };
  const InjectingApi api;
  LogCapture log;
  EXPECT_FALSE(LaunchInstaller(&full_, SystemHttpPort(), SystemRegistry(), api, ToServer()));
  EXPECT_EQ(log.Messages(), Messages({L"1600", Entry(kLogInstallerNotStarted, row.error)}));
  Sleep(500);  // an installer started by mistake would have recorded its run by now
  EXPECT_FALSE(InstallerRan());
  if (row.impostorAtTheName) {
    EXPECT_EQ(InstallerBytes(), PkiFile("content/version_newer.exe")) << "another's file is left alone";
  } else {
    EXPECT_FALSE(test::FileExists(Installer())) << "the installer written is removed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Interference, InstallerSwapRowTest,
    ::testing::Values(
        SwapRow{"AnotherProgramRenamedOverIt",
                [](const std::wstring& installer, const std::wstring& impostor) {
                  ASSERT_TRUE(MoveFileExW(impostor.c_str(), installer.c_str(), MOVEFILE_REPLACE_EXISTING));
                },
                kErrorInstallerChanged, true},
        SwapRow{"MovedAwayAndAnotherProgramPut",
                [](const std::wstring& installer, const std::wstring& impostor) {
                  ASSERT_TRUE(MoveFileW(installer.c_str(), (installer + L".moved").c_str()));
                  ASSERT_TRUE(CopyFileW(impostor.c_str(), installer.c_str(), TRUE));
                },
                kErrorInstallerChanged, true},
        SwapRow{"OverwrittenInPlace",
                [](const std::wstring& installer, const std::wstring&) {
                  ASSERT_TRUE(test::WriteFileBytes(installer, PkiFile("content/version_newer.exe")));
                },
                kErrorInstallerChanged, false},
        SwapRow{"Removed",
                [](const std::wstring& installer, const std::wstring&) { ASSERT_TRUE(DeleteFileW(installer.c_str())); },
                ERROR_FILE_NOT_FOUND, false}),
    [](const ::testing::TestParamInfo<SwapRow>& info) { return std::string(info.param.name); });

TEST_F(InstallerSwapTest, AFileHeldForWritingAtTheStartIsNotStarted) {
  ScopedFileHandle writer;
  g_inject.afterWriterClosed = [&] {
    writer.Reset(CreateFileW(Installer().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr));
  };
  const InjectingApi api;
  LogCapture log;
  EXPECT_FALSE(LaunchInstaller(&full_, SystemHttpPort(), SystemRegistry(), api, ToServer()));
  ASSERT_TRUE(writer) << "the writer got in before the launch's handle";
  EXPECT_EQ(log.Messages(), Messages({L"1600", Entry(kLogInstallerNotStarted, ERROR_SHARING_VIOLATION)}));
  EXPECT_FALSE(InstallerRan());
}

TEST_F(InstallerSwapTest, OnceHeldForTheStartTheFileCannotBeChanged) {
  struct Attempt {
    bool replaced, renamed, removed, opened;
    DWORD replaceError;
  } attempt = {};
  LaunchControl control = ToServer();
  control.installerStarting = [&] {
    attempt.replaced = MoveFileExW(impostor_.c_str(), Installer().c_str(), MOVEFILE_REPLACE_EXISTING);
    attempt.replaceError = GetLastError();
    attempt.renamed = MoveFileW(Installer().c_str(), (Installer() + L".moved").c_str());
    attempt.removed = DeleteFileW(Installer().c_str());
    ScopedFileHandle writer(CreateFileW(Installer().c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
    attempt.opened = writer.IsValid();
  };
  LogCapture log;
  EXPECT_TRUE(LaunchInstaller(&full_, SystemHttpPort(), SystemRegistry(), control));
  EXPECT_EQ(log.Messages(), Messages({L"1600", L"1602"}));
  EXPECT_FALSE(attempt.replaced);
  EXPECT_EQ(attempt.replaceError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(attempt.renamed);
  EXPECT_FALSE(attempt.removed);
  EXPECT_FALSE(attempt.opened);
  const Runs runs = WaitForRuns(1);
  EXPECT_EQ(runs.all, 1u);
  EXPECT_EQ(runs.impostor, 0u);
}

TEST_F(InstallerSwapTest, ARacingSwapperNeverGetsItsProgramStarted) {
  // A thread of this process puts fresh copies of the impostor at the installer's name
  // as fast as it can while the launches run, each launch waiting for its installer. In
  // every other launch the moment between the writer's close and the new handle is
  // widened to a few milliseconds, so that the swapper lands there too and not only
  // between launches.
  int round = 0;
  g_inject.afterWriterClosed = [&round] {
    if (round % 2 == 0) Sleep(3);
  };
  const InjectingApi api;
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    const std::wstring copy = *work_ / L"impostor-copy.exe";
    while (!stop) {
      if (!CopyFileW(impostor_.c_str(), copy.c_str(), FALSE)) continue;
      if (MoveFileExW(copy.c_str(), Installer().c_str(), MOVEFILE_REPLACE_EXISTING)) ++swaps;
    }
  });
  int started = 0;
  std::map<std::wstring, int> refusals;
  for (; round < 50; ++round) {
    LogCapture log;
    if (LaunchInstaller(&full_, SystemHttpPort(), SystemRegistry(), api, ToServer())) {
      ++started;
      EXPECT_EQ(WaitForRuns(started).all, static_cast<size_t>(started)) << round;
    } else {
      const Messages messages = log.Messages();
      ++refusals[messages.empty() ? L"" : messages.back()];
    }
  }
  stop = true;
  swapper.join();
  Sleep(500);
  const Runs runs = RunsSoFar();
  EXPECT_EQ(runs.impostor, 0u) << "a program swapped in ran";
  EXPECT_EQ(runs.all, static_cast<size_t>(started));
  EXPECT_GT(swaps, 0);
  // A launch meets the swapper's program at its name (577) or finds the name held by
  // the swapper's rename (1215 5, 1218 32 or 2); nothing else.
  for (const auto& [message, count] : refusals) {
    EXPECT_TRUE(message == Entry(kLogInstallerNotStarted, kErrorInstallerChanged) ||
                message == Entry(kLogInstallerNotCreated, ERROR_ACCESS_DENIED) ||
                message == Entry(kLogInstallerNotStarted, ERROR_SHARING_VIOLATION) ||
                message == Entry(kLogInstallerNotStarted, ERROR_FILE_NOT_FOUND))
        << test::Narrow(message) << " x" << count;
  }
  RecordProperty("Started", started);
  RecordProperty("Swaps", swaps.load());
  RecordProperty("Refused", 50 - started);
}

// A link at the installer's name, made from the Linux side (Wine shows a Unix link as
// the file it leads to): the name is replaced, what it led to is left as it was.
struct LinkRow {
  const char* name;
  std::vector<std::string> (*command)(const std::string& victim, const std::string& link);
  bool victimExists;
};

class InstallerLinkTest : public InstallerLaunchTest, public ::testing::WithParamInterface<LinkRow> {};

TEST_P(InstallerLinkTest, TheNameIsReplacedAndWhatItLedToIsUntouched) {
  const LinkRow& row = GetParam();
  const std::wstring victim = *work_ / L"victim.exe";
  const std::string victimBytes = "the victim's own bytes";
  if (row.victimExists) {
    ASSERT_TRUE(test::WriteFileBytes(victim, victimBytes));
  }
  const test::UnixRun made = test::RunUnixProgram(row.command(test::UnixPathOf(victim), test::UnixPathOf(Installer())));
  ASSERT_EQ(made.exitStatus, 0) << made.errors;

  LogCapture log;
  EXPECT_TRUE(LaunchInstaller(&full_, SystemHttpPort(), SystemRegistry(), ToServer()));
  EXPECT_EQ(log.Messages(), Messages({L"1600", L"1602"}));
  const std::string runs = InstallerRuns();
  EXPECT_EQ(CountRuns(runs).all, 1u);
  if (row.victimExists) {
    EXPECT_EQ(test::ReadFileBytes(victim), std::optional<std::string>(victimBytes));
  } else {
    EXPECT_FALSE(test::FileExists(victim)) << "nothing is created where the link led";
  }
  // The name is a file of its own now, with the verified bytes.
  const test::UnixRun kind = test::RunUnixProgram({"stat", "-c", "%F %h", test::UnixPathOf(Installer())});
  EXPECT_EQ(kind.output, "regular file 1\n");
  EXPECT_EQ(InstallerBytes(), PkiFile("content/installer.exe"));
}

INSTANTIATE_TEST_SUITE_P(Links, InstallerLinkTest,
                         ::testing::Values(LinkRow{"SymbolicLink",
                                                   [](const std::string& victim, const std::string& link) {
                                                     return std::vector<std::string>{"ln", "-s", victim, link};
                                                   },
                                                   true},
                                           LinkRow{"HardLink",
                                                   [](const std::string& victim, const std::string& link) {
                                                     return std::vector<std::string>{"ln", victim, link};
                                                   },
                                                   true},
                                           LinkRow{"SymbolicLinkToNothing",
                                                   [](const std::string& victim, const std::string& link) {
                                                     return std::vector<std::string>{"ln", "-s", victim, link};
                                                   },
                                                   false}),
                         [](const ::testing::TestParamInfo<LinkRow>& info) { return std::string(info.param.name); });

// What the launch is built on, measured here: no image is started while any handle can
// write it, whatever that handle shares, and no handle that shares reading only can be
// opened while a writer is. So the launch cannot keep its writer until the start; it
// closes it and opens the name again (RunInstaller).
TEST_F(InstallerLaunchTest, NoImageStartsWhileAHandleCanWriteIt) {
  const std::string program = PkiFile("content/installer.exe");
  struct Row {
    const char* name;
    DWORD access, share;
  } rows[] = {
      {"write, share read", GENERIC_WRITE, FILE_SHARE_READ},
      {"read and write, share read", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ},
      {"write, share read and delete", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE},
      {"write, share everything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RemoveInstaller();
    ASSERT_TRUE(test::WriteFileBytes(Installer(), program));
    ScopedFileHandle writer(
        CreateFileW(Installer().c_str(), row.access, row.share, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer);
    std::wstring commandLine = kFullCommandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    EXPECT_FALSE(CreateProcessW(Installer().c_str(), &commandLine[0], nullptr, nullptr, FALSE, DETACHED_PROCESS,
                                nullptr, nullptr, &startup, &process));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    const ScopedFileHandle reader(
        CreateFileW(Installer().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(reader.IsValid());
    EXPECT_FALSE(ScopedFileHandle(ReOpenFile(writer.Get(), GENERIC_READ, FILE_SHARE_READ, 0)).IsValid());
  }
  EXPECT_FALSE(InstallerRan());
}

}  // namespace
