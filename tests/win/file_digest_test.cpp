// SHA-256 file digests with the real CryptoAPI of the Wine prefix, checked against
// sha256sum of the same file run as a Linux process. Single steps are made to fail by
// putting a failing stub into one slot of the loaded tables.
#include "server/file_digest_win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "support/update_server.h"
#include "support/oracles.h"
#include "support/wine_support.h"

namespace {

// Byte i is (i * 131 + 7) % 251, so the contents start 7, 138, 18 and repeat every 251 bytes. As
// 251 does not divide a power of two, the second MiB starts at another point of the cycle than the
// first, and a piece hashed twice or left out changes the digest.
std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

using test::Sha256sumOfUnixPath;

std::string Sha256sum(const std::wstring& path) { return Sha256sumOfUnixPath(test::UnixPathOf(path)); }

// Folds the result into one string, so that a single EXPECT_EQ checks both success and digest:
// "failed" cannot equal 64 hex digits.
std::string Compute(const std::wstring& path, bool disableRedirection = false,
                    const FileDigestApi& api = RealFileDigestApi()) {
  char digest[FileDigest::kTextSize] = {};
  if (!FileDigest::Compute(path.c_str(), digest, disableRedirection, api)) return "failed";
  return digest;
}

// Records the size asked for and the size read of every piece; reads at most cap bytes
// each (as a read may bring less than it asked for), and with failAt, that read
// (counting from 1) fails with ERROR_IO_DEVICE.
class CountingReads : public FileDigestApi {
 public:
  // The defaults change nothing: pieces.size() + 1 is at least 1, so a failAt of 0 matches no
  // read, and a cap of MAXDWORD leaves each size as asked.
  explicit CountingReads(size_t failAt = 0, DWORD cap = MAXDWORD) : failAt_(failAt), cap_(cap) {}
  BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, OVERLAPPED* overlapped) const override {
    // The read's number comes from the pieces brought so far. With failAt 2, the first read stores
    // one piece and the next sees 1 + 1 == 2. The failing read adds to neither vector, so a
    // repeated attempt would fail too.
    if (pieces.size() + 1 == failAt_) {
      SetLastError(ERROR_IO_DEVICE);
      return FALSE;
    }
    // The caller's size is kept before the cap is applied, so asked shows what the code under test
    // wanted, not what it got.
    asked.push_back(size);
    const BOOL ok = FileDigestApi::ReadFile(file, buffer, size < cap_ ? size : cap_, read, overlapped);
    // A read at the end of the file succeeds with 0 bytes. It would show in asked but not in
    // pieces.
    if (ok && *read > 0) pieces.push_back(*read);
    return ok;
  }
  // Mutable because ReadFile is const in the interface and the tests hold their api objects const.
  mutable std::vector<DWORD> asked;
  mutable std::vector<DWORD> pieces;

 private:
  size_t failAt_;
  DWORD cap_;
};

constexpr size_t kMiB = size_t{1} << 20;

TEST(FileDigest, MatchesSha256sum) {
  test::TempFolder folder;
  // The sizes sit on both sides of 1024 bytes and of one whole piece, where an off-by-one in the
  // loop would show, and the last takes two and a half pieces.
  for (size_t size : {size_t{1}, size_t{1023}, size_t{1025}, kMiB - 1, kMiB, kMiB + 1, 5 * kMiB / 2}) {
    const std::wstring path = folder / (L"file" + std::to_wstring(size));
    ASSERT_TRUE(test::WriteFileBytes(path, Bytes(size)));
    LogCapture log;
    const std::string digest = Compute(path);
    EXPECT_EQ(digest, Sha256sum(path)) << size;
    // Uppercase digits would fail here, and so would the text "failed", through its i and l.
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
    EXPECT_TRUE(log.Messages().empty());
  }
}

TEST(FileDigest, AFileLargerThanOnePieceIsReadToItsEnd) {
  test::TempFolder folder;
  const std::wstring path = folder / L"player.bin";
  ASSERT_TRUE(test::WriteFileBytes(path, Bytes(5 * kMiB / 2)));
  const CountingReads api;
  EXPECT_EQ(Compute(path, false, api), Sha256sum(path));
  // 2.5 MiB comes as two full pieces and a half one.
  EXPECT_EQ(api.pieces, std::vector<DWORD>({kMiB, kMiB, kMiB / 2}));
  // Three entries for three pieces also mean that no further read is made once the last bytes are
  // in, and that the last read still asks for the whole buffer rather than the remainder.
  EXPECT_EQ(api.asked, std::vector<DWORD>(3, FileDigest::kPieceSize)) << "one buffer of kPieceSize";
}

TEST(FileDigest, TheDigestIsTheSameWhateverEachReadBrings) {
  test::TempFolder folder;
  const std::wstring path = folder / L"player.bin";
  ASSERT_TRUE(test::WriteFileBytes(path, Bytes(kMiB + 3)));
  const std::string expected = Sha256sum(path);
  // A short read must not be taken for the end of the file: with these caps every read brings less
  // than a full piece.
  for (DWORD cap : {DWORD{1000}, DWORD{4096}, DWORD{kMiB - 1}}) {
    const CountingReads api(0, cap);
    EXPECT_EQ(Compute(path, false, api), expected) << cap;
    // The file size divided by the cap, rounded up. For a cap of 1000, 1048579 bytes take 1049
    // pieces, the last of 579 bytes; for 4096 they take 257, the last of 3; for kMiB - 1 they take
    // 2, the last of 4.
    EXPECT_EQ(api.pieces.size(), (kMiB + 3 + cap - 1) / cap) << cap;
  }
}

TEST(FileDigest, FailedReadEndsTheReadingAndTheDigestCoversWhatWasRead) {
  test::TempFolder folder;
  const std::wstring path = folder / L"player.bin";
  const std::wstring prefix = folder / L"prefix.bin";
  ASSERT_TRUE(test::WriteFileBytes(path, Bytes(kMiB + 3000)));
  ASSERT_TRUE(test::WriteFileBytes(prefix, Bytes(kMiB)));
  // The first read brings exactly kMiB bytes and the second fails, so the 3000 bytes after them
  // stay out of the digest and prefix.bin holds just what was hashed.
  const CountingReads api(2);
  LogCapture log;
  EXPECT_EQ(Compute(path, false, api), Sha256sum(prefix));
  EXPECT_EQ(api.pieces, std::vector<DWORD>({kMiB}));
  EXPECT_TRUE(log.Messages().empty());
}

// The buffer cannot be had: the file is not read, and the failure is the hash's.
class NoPieceMemory : public CountingReads {
 public:
  // Derives from CountingReads so that the test can also see from asked that no read was tried.
  std::unique_ptr<BYTE[]> AllocatePiece(size_t) const override { return nullptr; }
};

TEST(FileDigest, NoMemoryForThePieceLogs1150) {
  test::TempFolder folder;
  const std::wstring path = folder / L"player.bin";
  ASSERT_TRUE(test::WriteFileBytes(path, Bytes(100)));
  const NoPieceMemory api;
  LogCapture log;
  EXPECT_EQ(Compute(path, false, api), "failed");
  // The code of the step, then the Win32 error; 8 is ERROR_NOT_ENOUGH_MEMORY.
  EXPECT_EQ(log.Messages(), std::vector<std::wstring>{L"1150 8"});
  EXPECT_TRUE(api.asked.empty());
}

// A missing file and a missing folder share the code 1151 and differ in the error, 2 against 3. An
// empty file can be opened but is still refused, with a code of its own and error 0.
TEST(FileDigest, MissingAndEmptyFiles) {
  test::TempFolder folder;
  const std::wstring empty = folder / L"empty.bin";
  ASSERT_TRUE(test::WriteFileBytes(empty, ""));
  struct Row {
    const char* name;
    std::wstring path;
    const wchar_t* message;
  } rows[] = {
      {"missing file", folder / L"missing.bin", L"1151 2"},
      {"missing folder", folder / L"none\\missing.bin", L"1151 3"},
      {"empty file", empty, L"1152 0"},
  };
  for (const Row& row : rows) {
    LogCapture log;
    char digest[FileDigest::kTextSize] = {};
    // The rest of the buffer is zero, so it reads as the string "x" until something writes to it.
    digest[0] = 'x';
    EXPECT_FALSE(FileDigest::Compute(row.path.c_str(), digest, false)) << row.name;
    EXPECT_STREQ(digest, "x") << row.name;  // left as it was
    EXPECT_EQ(log.Messages(), std::vector<std::wstring>{row.message}) << row.name;
    // at(0) throws when nothing was logged, which fails the test instead of reading past the end,
    // as the EXPECT above does not stop it.
    EXPECT_EQ(log.Entries().at(0).first, LogLevel::Warning) << row.name;
  }
}

// Stubs for single slots. Each fails with its own recognisable error.
bool NoAdvapi32(Advapi32Table& table) {
  static_cast<void>(LoadAdvapi32Table(table));  // the slot is emptied below either way
  // Set after the real load, which may change the last error itself; the row expects this value
  // behind 1119.
  SetLastError(ERROR_PROC_NOT_FOUND);
  return false;
}
// Sets no error, unlike NoAdvapi32, though its row expects ERROR_PROC_NOT_FOUND with 1157.
bool NoKernel32(Kernel32Table&) { return false; }
BOOL WINAPI AcquireFails(HCRYPTPROV*, LPCWSTR, LPCWSTR, DWORD, DWORD) {
  // The NTE_ codes are signed HRESULT values and SetLastError takes a DWORD; the cast keeps the
  // bits.
  SetLastError(static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF));
  return FALSE;
}
// A table slot holds a plain function pointer, which can carry no state, so the count is global.
// Each test that reads it sets it to 0 before calling Compute.
int g_acquireCalls = 0;
BOOL WINAPI AcquireBadKeysetFirst(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR name, DWORD type, DWORD flags) {
  if (++g_acquireCalls == 1) {
    SetLastError(static_cast<DWORD>(NTE_BAD_KEYSET));
    return FALSE;
  }
  // The second attempt must ask for a new keyset and pass no other flag.
  EXPECT_EQ(flags, static_cast<DWORD>(CRYPT_NEWKEYSET));
  // The real call gets CRYPT_VERIFYCONTEXT in place of the flags passed in, so the test gets a
  // working provider without leaving a key container in the prefix.
  return CryptAcquireContextW(provider, container, name, type, CRYPT_VERIFYCONTEXT);
}
BOOL WINAPI AcquireBadKeysetAlways(HCRYPTPROV*, LPCWSTR, LPCWSTR, DWORD, DWORD) {
  ++g_acquireCalls;
  SetLastError(static_cast<DWORD>(NTE_BAD_KEYSET));
  return FALSE;
}
BOOL WINAPI CreateHashFails(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*) {
  SetLastError(static_cast<DWORD>(NTE_BAD_ALGID));
  return FALSE;
}
BOOL WINAPI HashDataFails(HCRYPTHASH, const BYTE*, DWORD, DWORD) {
  SetLastError(static_cast<DWORD>(NTE_BAD_HASH));
  return FALSE;
}
// Only the query for the length fails; others go to the real call.
BOOL WINAPI HashSizeFails(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
  if (param == HP_HASHSIZE) {
    SetLastError(static_cast<DWORD>(NTE_BAD_TYPE));
    return FALSE;
  }
  return CryptGetHashParam(hash, param, data, length, flags);
}
// The length query still works here, so the failure falls on the later step that fetches the
// digest itself.
BOOL WINAPI HashValueFails(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
  if (param == HP_HASHVAL) {
    SetLastError(static_cast<DWORD>(NTE_BAD_HASH_STATE));
    return FALSE;
  }
  return CryptGetHashParam(hash, param, data, length, flags);
}
BOOL WINAPI DisableFails(PVOID*) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}
// Restores redirection for real (the rest of the process needs it) and reports failure.
BOOL WINAPI RevertFails(PVOID saved) {
  Wow64RevertWow64FsRedirection(saved);
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

// The real calls, with the loaders and the table adjustment a row names in their place.
class RowApi : public FileDigestApi {
 public:
  using Adjust = void (*)(Advapi32Table&, Kernel32Table&);
  using LoadAdvapi32 = bool (*)(Advapi32Table&);
  using LoadKernel32 = bool (*)(Kernel32Table&);
  // A null pointer stands for the real behaviour: the tables stay as loaded, or the base class
  // loads them. A row therefore names just the step it breaks.
  explicit RowApi(Adjust adjust, LoadAdvapi32 loadAdvapi32 = nullptr, LoadKernel32 loadKernel32 = nullptr)
      : adjust_(adjust), loadAdvapi32_(loadAdvapi32), loadKernel32_(loadKernel32) {}
  bool LoadAdvapi32Table(Advapi32Table& table) const override {
    return loadAdvapi32_ ? loadAdvapi32_(table) : FileDigestApi::LoadAdvapi32Table(table);
  }
  bool LoadKernel32Table(Kernel32Table& table) const override {
    return loadKernel32_ ? loadKernel32_(table) : FileDigestApi::LoadKernel32Table(table);
  }
  void AdjustTables(Advapi32Table& advapi32, Kernel32Table& kernel32) const override {
    if (adjust_) adjust_(advapi32, kernel32);
  }

 private:
  Adjust adjust_;
  LoadAdvapi32 loadAdvapi32_;
  LoadKernel32 loadKernel32_;
};

// The error is printed as a signed number, as the log has it. ERROR_ACCESS_DENIED gives "1157 5",
// while NTE_BAD_KEYSET, 0x80090016, gives "1148 -2146893802".
std::wstring Message(int code, DWORD error) {
  return std::to_wstring(code) + L" " + std::to_wstring(static_cast<int32_t>(error));
}

TEST(FileDigest, EachFailingStepLogsItsCodeWithTheError) {
  struct Row {
    const char* name;
    bool disableRedirection;
    void (*adjust)(Advapi32Table&, Kernel32Table&);
    bool (*loadAdvapi32)(Advapi32Table&);
    bool (*loadKernel32)(Kernel32Table&);
    std::wstring message;
    int acquireCalls = -1;  // -1: not counted
  } rows[] = {
      {"hash entry points", false, nullptr, NoAdvapi32, nullptr, Message(1119, ERROR_PROC_NOT_FOUND)},
      {"context", false, [](Advapi32Table& a, Kernel32Table&) { a.cryptAcquireContextW = AcquireFails; }, nullptr,
       nullptr, Message(1148, NTE_PROV_TYPE_NOT_DEF)},
      {"context after a retry", false,
       [](Advapi32Table& a, Kernel32Table&) { a.cryptAcquireContextW = AcquireBadKeysetAlways; }, nullptr, nullptr,
       Message(1148, NTE_BAD_KEYSET), 2},
      {"hash object", false, [](Advapi32Table& a, Kernel32Table&) { a.cryptCreateHash = CreateHashFails; }, nullptr,
       nullptr, Message(1149, NTE_BAD_ALGID)},
      {"adding a piece", false, [](Advapi32Table& a, Kernel32Table&) { a.cryptHashData = HashDataFails; }, nullptr,
       nullptr, Message(1150, NTE_BAD_HASH)},
      {"digest length", false, [](Advapi32Table& a, Kernel32Table&) { a.cryptGetHashParam = HashSizeFails; }, nullptr,
       nullptr, Message(1154, NTE_BAD_TYPE)},
      {"digest value", false, [](Advapi32Table& a, Kernel32Table&) { a.cryptGetHashParam = HashValueFails; }, nullptr,
       nullptr, Message(1155, NTE_BAD_HASH_STATE)},
      {"redirection off", true,
       [](Advapi32Table&, Kernel32Table& k) { k.wow64DisableWow64FsRedirection = DisableFails; }, nullptr, nullptr,
       Message(1157, ERROR_ACCESS_DENIED)},
      {"redirection entry points missing", true, nullptr, nullptr, NoKernel32, Message(1157, ERROR_PROC_NOT_FOUND)},
      {"redirection back on", true,
       [](Advapi32Table&, Kernel32Table& k) { k.wow64RevertWow64FsRedirection = RevertFails; }, nullptr, nullptr,
       Message(1158, ERROR_INVALID_FUNCTION)},
  };
  test::TempFolder folder;
  const std::wstring path = folder / L"player.bin";
  ASSERT_TRUE(test::WriteFileBytes(path, Bytes(1025)));
  for (const Row& row : rows) {
    const RowApi api(row.adjust, row.loadAdvapi32, row.loadKernel32);
    // The rows share the counter, so it starts afresh for each.
    g_acquireCalls = 0;
    LogCapture log;
    // This holds for the last row too: failing to switch redirection back on fails the whole call,
    // although the file could be read.
    EXPECT_EQ(Compute(path, row.disableRedirection, api), "failed") << row.name;
    // Exactly one message is expected, so a failing step must not set off further messages from
    // the steps or the cleanup after it.
    EXPECT_EQ(log.Messages(), std::vector<std::wstring>{row.message}) << row.name;
    if (row.acquireCalls >= 0) {
      EXPECT_EQ(g_acquireCalls, row.acquireCalls) << row.name;  // retried once
    }
  }
}

TEST(FileDigest, BadKeysetIsRetriedWithANewKeyset) {
  test::TempFolder folder;
  const std::wstring path = folder / L"player.bin";
  ASSERT_TRUE(test::WriteFileBytes(path, Bytes(100)));
  const RowApi api([](Advapi32Table& a, Kernel32Table&) { a.cryptAcquireContextW = AcquireBadKeysetFirst; });
  g_acquireCalls = 0;
  EXPECT_EQ(Compute(path, false, api), Sha256sum(path));
  // One refused call and one retry. The digest above shows that the provider from the retry is the
  // one used.
  EXPECT_EQ(g_acquireCalls, 2);
}

// Writes a file with WOW64 redirection switched off, so that a path into the system
// folder names the 64-bit side.
bool WriteWithoutRedirection(const std::wstring& path, const std::string& bytes) {
  PVOID saved = nullptr;
  // Nothing has been switched off when this fails, so there is nothing to restore.
  if (!Wow64DisableWow64FsRedirection(&saved)) return false;
  // The result is not checked, as the folder may be there from an earlier run; if it could not be
  // made, the write below fails.
  CreateDirectoryW(path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
  const bool written = test::WriteFileBytes(path, bytes);
  // Done whether or not the write worked, as redirection is a state of the thread and would stay
  // off for later file calls on it.
  Wow64RevertWow64FsRedirection(saved);
  return written;
}

TEST(FileDigest, RedirectionSwitchedOffReachesThe64BitFile) {
  BOOL wow64 = FALSE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  ASSERT_TRUE(wow64) << "the test prefix is a 64-bit one";
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::wstring folder = std::wstring(system) + L"\\PluvoDigestTest";
  const std::wstring path = folder + L"\\player.bin";
  // The same path is written twice with different contents, 5000 bytes here and 77 below, so the
  // digest tells which side was read.
  ASSERT_TRUE(WriteWithoutRedirection(path, Bytes(5000)));  // the real system32
  ASSERT_TRUE(test::CreateFolders(folder));
  ASSERT_TRUE(test::WriteFileBytes(path, Bytes(77)));  // redirected: syswow64

  // The oracle reads both sides by their Unix paths in the prefix.
  wchar_t windows[MAX_PATH] = {};
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  const std::string windowsFolder = test::UnixPathOf(windows);
  ASSERT_FALSE(windowsFolder.empty());
  const std::string digest64 = Sha256sumOfUnixPath(windowsFolder + "/system32/PluvoDigestTest/player.bin");
  const std::string digest32 = Sha256sumOfUnixPath(windowsFolder + "/syswow64/PluvoDigestTest/player.bin");
  // If both writes had landed in one file, the two checks below could not tell the sides apart.
  ASSERT_NE(digest64, digest32);

  LogCapture log;
  EXPECT_EQ(Compute(path, true), digest64);
  // Run after the call above on purpose: it gets the 32-bit file only if that call switched
  // redirection back on.
  EXPECT_EQ(Compute(path, false), digest32);
  EXPECT_TRUE(log.Messages().empty());
  // Redirection is back on for the rest of the process.
  EXPECT_EQ(test::ReadFileBytes(path), Bytes(77));
}

}  // namespace
