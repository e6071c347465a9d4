// A package of 100 MiB through the whole download under Wine: real WinHTTP against the
// local update server, real crypt32, the installer checked against sha256sum of what was
// signed, and what the download allocated: one buffer for the pieces of the transfer and
// one for those of the check; nothing of the package's size.
#include "update/installer_launch_win.h"
#include "security/signature_verifier_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/log_capture.h"
#include "config/service_settings.h"
#include "support/oracles.h"
#include "support/update_server.h"
#include "support/wine_support.h"

namespace {

constexpr size_t kContentSize = 100u << 20;

std::string PkiUnixPath(const std::string& relative) { return test::UnixEnv("PLUVO_TEST_PKI") + "/" + relative; }

size_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return data.nFileSizeHigh ? SIZE_MAX : data.nFileSizeLow;
}

// The real allocations, recording the sizes the download asked for, by purpose.
class RecordingLaunchApi : public LaunchApi {
 public:
  std::unique_ptr<char[]> AllocatePiece(size_t count) const override {
    pieces.push_back(count);
    return LaunchApi::AllocatePiece(count);
  }
  std::unique_ptr<uint8_t[]> AllocatePackage(size_t size) const override {
    packages.push_back(size);
    return LaunchApi::AllocatePackage(size);
  }

  mutable std::vector<size_t> pieces, packages;
};

class LargePackageTest : public test::UpdateServerTest {};

TEST_F(LargePackageTest, GoesThroughWhole) {
  PlayerUpdate update(PlayerType::Pepper, 11, 11, PlayerVersion(), PlayerVersion(), PlayerVersion(), true);
  const std::wstring packageFile = test::WindowsPathOf(PkiUnixPath("packages/large.p7"));
  const size_t packageSize = FileSize(packageFile);
  ASSERT_GT(packageSize, kContentSize);
  // Copied on disk: the test itself never holds the package.
  std::wstring served = server_->DocumentRoot();
  for (wchar_t c : update.installerPath) served.push_back(c == L'/' ? L'\\' : c);
  ASSERT_TRUE(test::CreateFolders(served.substr(0, served.rfind(L'\\'))));
  ASSERT_TRUE(CopyFileW(packageFile.c_str(), served.c_str(), FALSE));

  test::TempFolder service;
  test::ScopedCurrentDirectory inService(service.Path());
  const RecordingLaunchApi api;

  LogCapture log;
  const bool downloaded = DownloadInstaller(&update, Settings().installerHost, SystemHttpPort(), SystemRegistry(), api);
  EXPECT_TRUE(downloaded);
  EXPECT_EQ(log.Messages(), std::vector<std::wstring>({L"1600"}));

  const std::wstring installer = service / L"PluvoPlayerInstaller.exe";
  EXPECT_EQ(FileSize(installer), kContentSize);
  EXPECT_EQ(test::Sha256sumOfUnixPath(test::UnixPathOf(installer)),
            test::Sha256sumOfUnixPath(PkiUnixPath("content/large.bin")));

  // The transfer streams through one buffer of a piece, the check through another; the
  // package and its content are never held whole.
  EXPECT_EQ(api.pieces, std::vector<size_t>({InstallerLaunch::kPieceSize}));
  EXPECT_EQ(api.packages, std::vector<size_t>({SignatureVerifier::kMessagePieceSize}));
}

}  // namespace
