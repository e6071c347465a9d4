// The service's cycle reaches the update server only through the HTTP port of the
// environment it is handed: the documents and the installer package alike. A launch that
// fell back to the system's own port would download the package past the environment's
// stop check. Each request carries the bounds the README states for it.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/player_keys.h"
#include "config/service_settings.h"
#include "platform/platform_facts.h"
#include "platform/system_library.h"
#include "platform/winhttp_api.h"
#include "support/update_server.h"
#include "support/wine_support.h"
#include "update/environment.h"
#include "update/installer_launch.h"
#include "update/update_cycle.h"

// How gtest shows a request's limits.
void PrintTo(const TransferLimits& limits, std::ostream* out) {
  *out << "{whole within " << limits.wholeWithinMs << " ms, " << limits.paceBytes << " bytes per "
       << limits.paceWindowMs << " ms}";
}

namespace {

const std::wstring kStateKey = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
const std::string kSau = "/pub/pluvoplayer/update/current/sau/";

// The real WinHTTP port, noting the path and the limits of every request opened through it.
class NotingPort final : public HttpPort {
 public:
  std::unique_ptr<HttpExchange> NewExchange() const override {
    return std::make_unique<Exchange>(real_.NewExchange(), paths_, limits_);
  }
  const std::vector<std::string>& Paths() const { return paths_; }
  const std::vector<TransferLimits>& Limits() const { return limits_; }

 private:
  class Exchange final : public HttpExchange {
   public:
    Exchange(std::unique_ptr<HttpExchange> inner, std::vector<std::string>& paths, std::vector<TransferLimits>& limits)
        : inner_(std::move(inner)), paths_(paths), limits_(limits) {}
    bool OpenSession(const std::wstring& userAgent) override { return inner_->OpenSession(userAgent); }
    bool Connect(const std::wstring& host, uint16_t port) override { return inner_->Connect(host, port); }
    bool OpenRequest(const std::wstring& path, bool secure, const TransferLimits& limits) override {
      paths_.push_back(test::Narrow(path));
      limits_.push_back(limits);
      return inner_->OpenRequest(path, secure, limits);
    }
    bool Send() override { return inner_->Send(); }
    bool ReceiveResponse() override { return inner_->ReceiveResponse(); }
    bool QueryDataAvailable(uint32_t& available) override { return inner_->QueryDataAvailable(available); }
    bool QueryStatus(uint32_t& status) override { return inner_->QueryStatus(status); }
    bool ReadData(char* buffer, uint32_t capacity, uint32_t& read) override {
      return inner_->ReadData(buffer, capacity, read);
    }
    void Close() override { inner_->Close(); }
    uint32_t LastError() const override { return inner_->LastError(); }

   private:
    std::unique_ptr<HttpExchange> inner_;
    std::vector<std::string>& paths_;
    std::vector<TransferLimits>& limits_;
  };

  const WinHttpPort real_;
  mutable std::vector<std::string> paths_;
  mutable std::vector<TransferLimits> limits_;
};

class CycleEnvironment : public test::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    if (HasFatalFailure()) return;
    saved_ = Settings();
    Settings().autoUpdateDisabled = false;
    Settings().silentAutoUpdateEnabled = true;
    test::RegDeleteKeyTree(L"HKLM\\" + kStateKey, test::RegView::Bits32);  // never checked: due
    const std::wstring plugin = std::wstring(L"HKLM\\") + test::InstalledKeyOf(PlayerType::Plugin);
    test::RegAddValue(plugin, L"Version", L"REG_SZ", L"11.1.0.0", test::RegView::Bits32);
    test::RegAddValue(plugin, L"PlayerPath", L"REG_SZ", work_ / L"player.dll", test::RegView::Bits32);
    server_->Put(kSau + "currentmajor.xml", "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
    server_->Put(kSau + "11/xml/version.xml",
                 "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
                 "<SAUConfig checkFrequency=\"2\"/></version>");
    server_->Put(kSau + "11/xml/patch.xml", "<patch/>");
    server_->ClearRequests();
  }
  void TearDown() override {
    const std::wstring hostsDocument = Settings().documentHost, hostsInstaller = Settings().installerHost;
    Settings() = saved_;
    Settings().documentHost = hostsDocument;
    Settings().installerHost = hostsInstaller;
    test::RegDeleteKeyTree(L"HKLM\\" + kStateKey, test::RegView::Bits32);
    test::RegDeleteKeyTree(L"HKLM\\Software\\Pelmarondi", test::RegView::Bits32);
    UpdateServerTest::TearDown();
  }

  test::TempFolder work_;
  ServiceSettings saved_;
};

TEST_F(CycleEnvironment, DocumentsAndPackageGoThroughTheEnvironmentsPort) {
  const NotingPort port;
  const Environment environment{port, SystemRegistry(), SystemClock(), SystemFileDigester()};
  test::ScopedCurrentDirectory cd(work_.Path());
  LogCapture log;
  UpdateCycle::Run(environment, PlatformFacts{DetermineOsClass(), QueryIsWow64() == 1});

  const std::vector<std::string> served = server_->RequestedPaths();
  ASSERT_EQ(served.size(), 5u) << "the signed manifest, current major, version, patch and the package";
  EXPECT_EQ(port.Paths(), served) << "every request the server saw came through the environment's port";
  EXPECT_EQ(server_->Requests().back().scheme, "http") << "the package, from the installer host";
  // The bounds the README states: every document whole within two minutes of its
  // request, the package at 64 KiB or more in every two minutes.
  const TransferLimits document{120000, 0, 0};
  const TransferLimits package{0, 65536, 120000};
  EXPECT_EQ(port.Limits(), std::vector<TransferLimits>({document, document, document, document, package}));
  // The server has no package there: what it sends is refused, nothing is started.
  EXPECT_FALSE(test::FileExists(work_ / InstallerLaunch::kInstallerFileName));
}

}  // namespace
