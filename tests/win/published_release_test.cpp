// A release as a release engineer publishes it, run against the real service: the tree
// pluvo-publish built (tests/publish/make_release_tree.py, packages signed by the tool
// under the build's CA) is served by the local update server, `pluvo-publish lint` is
// asked what a client with the case's installed variants does, and the service, started
// as the hourly task starts it, does exactly that: the same variant, the same package
// and kind of update, or nothing.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/cycle_fixture.h"
#include "support/oracles.h"
#include "support/wine_support.h"

namespace {

using test::RegView;

const std::string kSau = "/pub/pluvoplayer/update/current/sau/";

std::string ReleaseDir() { return test::UnixEnv("PLUVO_PUBLISHED_RELEASE"); }

struct Installed {
  const char* variant;
  const char* version;
};

struct Case {
  const char* name;
  std::vector<Installed> installed;
  bool beta;            // every installed variant follows the beta channel
  bool releasedFiles;   // the Plugin's player files are those the patch offer was digested from
  const char* thisRun;  // what lint predicts for this run, reduced (see ThisRun)
};

// Lint's predictions reduced to what one run of the service does: the first variant in
// update order that is updated now ("Plugin: full installer /PATH", "Plugin: patch /PATH"),
// or "nothing". Lint lists the clients in update order and marks the updates left for
// later runs.
std::string ThisRun(const std::string& predictions) {
  std::istringstream lines(predictions);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find("): ");
    if (colon == std::string::npos || line.find(", once ") != std::string::npos) continue;
    const std::string action = line.substr(colon + 3);
    for (const char* kind : {"full installer /", "patch /"}) {
      if (action.rfind(kind, 0) != 0) continue;
      return line.substr(0, line.find(' ')) + ": " + action.substr(0, action.find(' ', std::string(kind).size()));
    }
  }
  return "nothing";
}

class PublishedRelease : public test::ServiceCycleTest, public ::testing::WithParamInterface<Case> {
 protected:
  static void SetUpTestSuite() {
    ServiceCycleTest::SetUpTestSuite();
    test::CollectFiles(test::WindowsPathOf(ReleaseDir() + "/tree"), "", tree_);
  }

  void SetUp() override {
    ServiceCycleTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(tree_.empty());
    for (const auto& [path, bytes] : tree_) server_->Put(path, bytes);
    server_->ClearRequests();
  }

  // Installs the case's variants in the registry and returns lint's arguments for them.
  std::vector<std::string> InstallCase(const Case& c) {
    std::vector<std::string> arguments;
    for (const Installed& installed : c.installed) {
      const std::wstring variant = test::Widen(installed.variant);
      Install(variant.c_str(), test::Widen(installed.version).c_str());
      if (c.beta)
        test::RegAddValue(PlayerKey(variant.c_str()) + L"ReleaseType", L"Release", L"REG_DWORD", L"0", RegView::Bits32);
      arguments.insert(arguments.end(), {"--installed", std::string(installed.variant) + "=" + installed.version});
    }
    if (c.beta) arguments.push_back("--beta");
    if (c.releasedFiles) {
      // The released player files in their places on 64-bit Windows, in both views;
      // lint is given their digests as sha256sum computes them.
      const std::wstring file32 = L"C:\\windows\\syswow64\\released32.dll";
      const std::wstring file64 = L"C:\\windows\\released64.dll";
      for (const auto& [from, to] : {std::pair{"player32.dll", file32}, std::pair{"player64.dll", file64}}) {
        const std::optional<std::string> bytes =
            test::ReadFileBytes(test::WindowsPathOf(ReleaseDir() + "/release/installed/" + from));
        EXPECT_TRUE(bytes && test::WriteFileBytes(to, *bytes)) << from;
      }
      test::RegAddValue(PlayerKey(L"Plugin"), L"PlayerPath", L"REG_SZ", file32, RegView::Bits32);
      test::RegAddValue(PlayerKey(L"Plugin"), L"PlayerPath", L"REG_SZ", file64, RegView::Bits64);
      arguments.insert(arguments.end(), {"--digests", "Plugin=" + test::Sha256sumOfUnixPath(test::UnixPathOf(file32)) +
                                                          "," + test::Sha256sumOfUnixPath(test::UnixPathOf(file64))});
    }
    return arguments;
  }

  // What the service's run did, in the reduced form of ThisRun.
  std::string WhatTheServiceDid() const {
    const struct {
      const wchar_t* started;
      const char* variant;
    } variants[] = {{L"[info] 1609", "ActiveX"}, {L"[info] 1610", "Plugin"}, {L"[info] 1621", "Pepper"}};
    const std::vector<std::string> requested = server_->RequestedPaths();
    for (const auto& v : variants) {
      if (!CycleLogged(v.started)) continue;
      const std::string package = requested.empty() ? "" : requested.back();
      const bool patch = package.find("/install/patch/") != std::string::npos;
      return std::string(v.variant) + ": " + (patch ? "patch " : "full installer ") + package;
    }
    for (const std::string& path : requested)
      EXPECT_EQ(path.find("/install/"), std::string::npos) << "no package without an installer start: " << path;
    return "nothing";
  }

  static std::vector<std::pair<std::string, std::string>> tree_;  // server path, bytes
};

std::vector<std::pair<std::string, std::string>> PublishedRelease::tree_;

TEST_P(PublishedRelease, ServiceDoesWhatLintPredicted) {
  const Case& c = GetParam();
  std::vector<std::string> lint = {test::UnixEnv("PLUVO_PUBLISH"), "lint", ReleaseDir() + "/tree", "--ca",
                                   test::UnixEnv("PLUVO_CA_DIR") + "/ca.der"};
  const std::vector<std::string> installed = InstallCase(c);
  lint.insert(lint.end(), installed.begin(), installed.end());
  const test::UnixRun predicted = test::RunUnixProgram(lint);
  ASSERT_EQ(predicted.exitStatus, 0) << predicted.errors;
  EXPECT_EQ(predicted.errors, "") << "the published tree has no problem";
  const std::string prediction = ThisRun(predicted.output);
  ASSERT_EQ(prediction, c.thisRun) << predicted.output;

  RunAsTheTask();
  EXPECT_EQ(WhatTheServiceDid(), prediction) << predicted.output;
  if (prediction == "nothing") {
    EXPECT_FALSE(test::FileExists(kInstaller));
    // The service took the published check frequency; one below minVer it said so.
    EXPECT_EQ(State(L"CheckFrequency"), "0x3");
    EXPECT_EQ(CycleLogged(L"[info] 1633"), predicted.output.find("older than minVer") != std::string::npos)
        << predicted.output;
  } else {
    // The tool's package passed the service's verification and its content is what ran.
    EXPECT_FALSE(InstallerRuns().empty());
    EXPECT_EQ(test::ReadFileBytes(kInstaller),
              test::ReadFileBytes(test::WindowsPathOf(test::UnixEnv("PLUVO_TEST_PKI") + "/content/installer.exe")));
    EXPECT_EQ(State(L"UpdateAttempts"), "0x1");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clients, PublishedRelease,
    ::testing::Values(
        Case{"OutdatedPlugin",
             {{"Plugin", "11.1.5.0"}},
             false,
             false,
             "Plugin: full installer /pub/pluvoplayer/update/current/sau/11/install/install_all_win_pl_sgn.z"},
        Case{"CurrentPlugin", {{"Plugin", "11.2.202.233"}}, false, false, "nothing"},
        Case{"PluginBelowMinimum", {{"Plugin", "11.0.9.0"}}, false, false, "nothing"},
        Case{"PluginWithTheReleasedFiles",
             {{"Plugin", "11.1.5.0"}},
             false,
             true,
             "Plugin: patch /pub/pluvoplayer/update/current/sau/11/install/patch/p1/patch_all_win_pl_sgn.z"},
        Case{"PluginAtTheLoudVersion",
             {{"Plugin", "11.0.0.50"}},
             false,
             false,
             "Plugin: full installer /pub/pluvoplayer/update/current/sau/11.0.0.50/install/install_all_win_pl_sgn.z"},
        Case{"BetaPlugin",
             {{"Plugin", "12.0.0.1"}},
             true,
             false,
             "Plugin: full installer /pub/pluvoplayer/update/current/sau/12/beta/install/install_all_win_pl_sgn.z"},
        Case{"PepperAndActiveXOutdated",
             {{"Pepper", "11.1.0.0"}, {"ActiveX", "11.1.0.0"}},
             false,
             false,
             "ActiveX: full installer /pub/pluvoplayer/update/current/sau/11/install/install_all_win_ax_sgn.z"},
        Case{"AllCurrent",
             {{"ActiveX", "11.2.202.233"}, {"Plugin", "11.2.202.233"}, {"Pepper", "11.2.202.233"}},
             false,
             false,
             "nothing"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
