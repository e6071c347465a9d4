// The tree's signed manifest against the real service: the release tree pluvo-publish
// built with its manifest (tests/publish/make_release_tree.py: signed by the test PKI's
// manifest signer under the build's CA) served by the local update server, a Plugin
// player installed at an older version, and the service started as the hourly task
// starts it. The tree as built updates the machine and its serial is kept, also through
// "-install". Each hostile tree (a document or the package changed, swapped, padded or
// signed by the manifest signer, a revoked package signer; a manifest expired, rolled
// back, removed or signed by a package signer) is refused with its own entry: the server
// is asked nothing past what the refusal needs, no installer is written or started, no
// attempt is counted and the schedule moves on. `pluvo-publish lint` names the same
// problem in each hostile tree (run on the build machine). The build that requires a
// manifest (PLUVO_MANIFEST=required) refuses a tree without one, which the default build
// reads as before.
//
// Hostile trees are copies of the built one changed on disk, for lint; only their
// changed files are put on the server. What the tool will not sign (an expired manifest,
// one listing a package no build accepts, one signed by a package signer, another
// package of the listed size) is signed with openssl cms, a manifest's text written by
// the project's writer.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "security/sha256.h"
#include "security/tree_manifest.h"
#include "support/cycle_fixture.h"
#include "support/install_support.h"
#include "support/oracles.h"
#include "support/wine_support.h"

namespace {

using test::RegView;

const std::string kSau = "/pub/pluvoplayer/update/current/sau/";
const std::string kManifest = kSau + "manifest.p7m";
const std::string kCurrentMajor = kSau + "currentmajor.xml";
const std::string kVersion11 = kSau + "11/xml/version.xml";
const std::string kPatch11 = kSau + "11/xml/patch.xml";
const std::string kPackage = kSau + "11/install/install_all_win_pl_sgn.z";
const std::vector<std::string> kWholeCheck = {kManifest, kCurrentMajor, kVersion11, kPatch11, kPackage};

// Plugin of the release is 11.2.202.233; this one is out of date and above its minVer.
const wchar_t* const kOlderPlugin = L"11.1.5.0";
const wchar_t* const kCurrentPlugin = L"11.2.202.233";

std::string BuiltTree() { return test::UnixEnv("PLUVO_PUBLISHED_RELEASE") + "/tree"; }
std::string PkiCert(const std::string& name) { return test::UnixEnv("PLUVO_TEST_PKI") + "/certs/" + name; }

// A Windows error as the log writes it: the 32-bit value as a signed decimal.
std::wstring LoggedError(HRESULT error) { return std::to_wstring(static_cast<int32_t>(error)); }
std::wstring Wide(const std::string& ascii) { return test::Widen(ascii); }

test::UnixRun Publish(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), test::UnixEnv("PLUVO_PUBLISH"));
  return test::RunUnixProgram(arguments);
}

// What lint says of the tree at unixTree for a machine with the older Plugin.
test::UnixRun Lint(const std::string& unixTree) {
  return Publish({"lint", unixTree, "--installed", "Plugin=" + test::Narrow(kOlderPlugin)});
}

// The text a manifest message carries, read by openssl without judging its signer.
TreeManifest::Contents ManifestOf(const std::string& unixMessage) {
  const test::UnixRun read =
      test::RunUnixProgram({"openssl", "cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", unixMessage});
  TreeManifest::Contents contents;
  std::string fault;
  EXPECT_EQ(read.exitStatus, 0) << read.errors;
  EXPECT_TRUE(TreeManifest::Parse(read.output, contents, fault)) << unixMessage << ": " << fault;
  return contents;
}

// bytes signed with openssl cms by the test PKI's certificate signer (its .pem and .key),
// as the tool signs packages and manifests: attached, SHA-256, DER, the signer's
// certificate carried.
std::string SignedBy(const std::string& bytes, const std::string& signer) {
  test::TempFolder folder;
  EXPECT_TRUE(test::WriteFileBytes(folder / L"content", bytes));
  const test::UnixRun sign =
      test::RunUnixProgram({"openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-md", "sha256",
                            "-in", test::UnixPathOf(folder / L"content"), "-signer", PkiCert(signer + ".pem"), "-inkey",
                            PkiCert(signer + ".key"), "-out", test::UnixPathOf(folder / L"signed")});
  EXPECT_EQ(sign.exitStatus, 0) << sign.errors;
  return test::ReadFileBytes(folder / L"signed").value_or("");
}

std::string ManifestSignedBy(const TreeManifest::Contents& contents, const std::string& signer) {
  return SignedBy(TreeManifest::Format(contents), signer);
}

// A package of program signed by signer with exactly size bytes: the program grows by
// zero bytes at its end, which Windows does not load.
std::string PackageOfSize(const std::string& program, const std::string& signer, size_t size) {
  std::string content = program;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::string package = SignedBy(content, signer);
    if (package.size() == size) return package;
    const int64_t grow = static_cast<int64_t>(size) - static_cast<int64_t>(package.size());
    if (static_cast<int64_t>(content.size() - program.size()) + grow < 0) break;
    content.resize(static_cast<size_t>(static_cast<int64_t>(content.size()) + grow), '\0');
  }
  ADD_FAILURE() << "no package of " << size << " bytes";
  return "";
}

// A copy of the built tree in a folder of its own, changed on disk; the files changed
// are what the server is given on top of the built tree.
class TreeCopy {
 public:
  TreeCopy() {
    const test::UnixRun copy = test::RunUnixProgram({"cp", "-a", BuiltTree(), Root()});
    EXPECT_EQ(copy.exitStatus, 0) << copy.errors;
  }
  std::string Root() const { return test::UnixPathOf(folder_.Path()) + "/tree"; }
  std::string UnixPath(const std::string& serverPath) const { return Root() + serverPath; }
  std::string Read(const std::string& serverPath) const {
    return test::ReadFileBytes(test::WindowsPathOf(UnixPath(serverPath))).value_or("");
  }
  void Write(const std::string& serverPath, const std::string& bytes) {
    EXPECT_TRUE(test::WriteFileBytes(test::WindowsPathOf(UnixPath(serverPath)), bytes)) << serverPath;
    Changed(serverPath);
  }
  void Remove(const std::string& serverPath) {
    EXPECT_TRUE(DeleteFileW(test::WindowsPathOf(UnixPath(serverPath)).c_str())) << serverPath;
  }
  // A file the tool changed in place.
  void Changed(const std::string& serverPath) { changed_.push_back(serverPath); }
  void Serve(test::UpdateServer& server) const {
    for (const std::string& path : changed_) server.Put(path, Read(path));
  }

 private:
  test::TempFolder folder_;
  std::vector<std::string> changed_;
};

class SignedManifestEndToEnd : public test::ServiceCycleTest {
 protected:
  static void SetUpTestSuite() {
    ServiceCycleTest::SetUpTestSuite();
    test::CollectFiles(test::WindowsPathOf(BuiltTree()), "", tree_);
    built_ = ManifestOf(BuiltTree() + kManifest);
  }

  // The built tree served, the older Plugin installed, two installers counted before.
  void SetUp() override {
    ServiceCycleTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(tree_.empty());
    ASSERT_NE(built_.serial, 0u);
    for (const auto& [path, bytes] : tree_) server_->Put(path, bytes);
    server_->ClearRequests();
    Install(L"Plugin", kOlderPlugin);
    test::RegAddValue(kStateKey, L"UpdateAttempts", L"REG_DWORD", L"2", RegView::Bits32);
  }

  void TearDown() override {
    for (const std::string& path : {kManifest, kPackage}) server_->ClearFault(path);
    ServiceCycleTest::TearDown();
  }

  // "ManifestSerial" read directly (reg.exe prints REG_QWORD values as "(null)").
  static std::optional<uint64_t> ManifestSerial() {
    uint64_t value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Pelmarondi\\PluvoPlayer", L"ManifestSerial", RRF_RT_REG_QWORD,
                     nullptr, &value, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return value;
  }

  static std::wstring Accepted(const TreeManifest::Contents& contents) {
    return L"[info] 1635 " + std::to_wstring(contents.serial) + L" " + Wide(TreeManifest::FormatTime(contents.expires));
  }

  // One due check with the current Plugin: the manifest served is accepted and the
  // check ends with nothing to update. Then the older Plugin and a due check again.
  void AcceptTheServedManifest(const TreeManifest::Contents& served) {
    Install(L"Plugin", kCurrentPlugin);
    RunAsTheTask();
    EXPECT_EQ(CycleEntryStartingWith(L"[info] 1635 "), Accepted(served));
    ASSERT_EQ(ManifestSerial(), served.serial);
    Install(L"Plugin", kOlderPlugin);
    test::RegAddValue(kStateKey, L"LastUpdateCheck", L"REG_QWORD", L"0", RegView::Bits32);
    server_->ClearRequests();
  }

  // What every refused check leaves: no installer written, started or counted, and the
  // schedule moved on (checked at or after before, at frequency).
  void ExpectNothingStartedAndTheScheduleMovedOn(uint64_t before, const char* frequency) {
    EXPECT_FALSE(CycleLogged(L"[info] 1610"));
    EXPECT_FALSE(test::FileExists(kInstaller));
    EXPECT_FALSE(test::FileExists(kInstallerRuns));
    EXPECT_EQ(State(L"UpdateAttempts"), "0x2");
    EXPECT_GE(LastUpdateCheck().value_or(0), before);
    EXPECT_EQ(State(L"CheckFrequency"), frequency);
  }

  static void ExpectLintWarnsOfTheMissingManifest() {
    TreeCopy bare;
    bare.Remove(kManifest);
    const test::UnixRun lint = Lint(bare.Root());
    EXPECT_NE(lint.errors.find("warning: " + kManifest +
                               ": missing: clients that require a manifest refuse the "
                               "whole tree"),
              std::string::npos)
        << lint.errors;
  }

  static std::vector<std::pair<std::string, std::string>> tree_;  // the built tree: server path, bytes
  static TreeManifest::Contents built_;                           // its manifest
};

std::vector<std::pair<std::string, std::string>> SignedManifestEndToEnd::tree_;
TreeManifest::Contents SignedManifestEndToEnd::built_;

TEST_F(SignedManifestEndToEnd, TheTreeAsBuiltUpdatesTheMachineAndItsSerialIsKept) {
  const test::UnixRun lint = Lint(BuiltTree());
  EXPECT_EQ(lint.exitStatus, 0) << lint.errors;
  EXPECT_EQ(lint.errors, "");
  RunAsTheTask();
  EXPECT_EQ(CycleEntryStartingWith(L"[info] 1635 "), Accepted(built_));
  EXPECT_TRUE(CycleLogged(L"[info] 1610"));
  EXPECT_EQ(server_->RequestedPaths(), kWholeCheck);
  EXPECT_EQ(ManifestSerial(), built_.serial);
  EXPECT_FALSE(InstallerRuns().empty());
  EXPECT_EQ(test::ReadFileBytes(kInstaller), test::PkiFile("content/installer.exe"));
  EXPECT_EQ(State(L"UpdateAttempts"), "0x3");
}

// A hostile tree: make changes the copy of the built tree (the server gets its changed
// files) and returns the refusal's entry; an entry ending in the machine's time (UTC)
// gives the part before it.
struct Hostile {
  const char* name;
  std::function<std::wstring(TreeCopy& tree, const TreeManifest::Contents& built, test::UpdateServer& server)> make;
  bool endsWithMachineTime;
  std::vector<std::string> asked;       // what the server is asked, in order
  std::wstring variantFailure;          // the Plugin's failure after a refused package
  const char* frequency;                // CheckFrequency afterwards
  bool manifestAccepted;                // the served manifest itself passed (its serial stored)
  std::vector<std::wstring> notLogged;  // entries (by their start) the refusal comes before
  std::string lintProblem;              // the start of lint's problem line, after "problem: "
};

void PrintTo(const Hostile& c, std::ostream* out) { *out << c.name; }

class HostileTree : public SignedManifestEndToEnd, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileTree, IsRefusedWithItsEntryAndNothingIsStarted) {
  const Hostile& c = GetParam();
  TreeCopy tree;
  const std::wstring refusal = c.make(tree, built_, *server_);
  tree.Serve(*server_);

  const test::UnixRun lint = Lint(tree.Root());
  EXPECT_EQ(lint.exitStatus, 1);
  EXPECT_NE(lint.errors.find("problem: " + c.lintProblem), std::string::npos) << lint.errors;
  EXPECT_EQ(lint.output.rfind("Plugin " + test::Narrow(kOlderPlugin) + " (release): nothing: ", 0), 0u) << lint.output;

  const uint64_t before = Now();
  RunAsTheTask();
  const uint64_t after = Now();
  const std::wstring code = refusal.substr(0, refusal.find(L' ', refusal.find(L' ') + 1) + 1);
  const std::wstring entry = CycleEntryStartingWith(code);
  if (c.endsWithMachineTime) {
    ASSERT_EQ(entry.rfind(refusal, 0), 0u) << test::Narrow(entry);
    int64_t logged = 0;
    EXPECT_TRUE(TreeManifest::ParseTime(test::Narrow(entry.substr(refusal.size())), logged)) << test::Narrow(entry);
    EXPECT_GE(logged, TreeManifest::UnixSecondsOf(before) - 1);
    EXPECT_LE(logged, TreeManifest::UnixSecondsOf(after) + 1);
  } else {
    EXPECT_EQ(entry, refusal);
  }
  if (!c.variantFailure.empty()) {
    EXPECT_EQ(CycleEntryStartingWith(L"[error] 1300 "), c.variantFailure);
  }
  for (const std::wstring& later : c.notLogged) EXPECT_EQ(CycleEntryStartingWith(later), L"") << test::Narrow(later);
  EXPECT_EQ(server_->RequestedPaths(), c.asked);
  ExpectNothingStartedAndTheScheduleMovedOn(before, c.frequency);
  if (c.manifestAccepted) {
    EXPECT_EQ(ManifestSerial(), ManifestOf(tree.UnixPath(kManifest)).serial);
  } else {
    EXPECT_EQ(ManifestSerial(), std::nullopt);
  }
}

const std::wstring kMismatch = LoggedError(CRYPT_E_HASH_VALUE);
const std::wstring kWrongUsage = LoggedError(CERT_E_WRONG_USAGE);

INSTANTIATE_TEST_SUITE_P(
    Refusals, HostileTree,
    ::testing::Values(Hostile{"DocumentChangedAfterBuilding",
                              [](TreeCopy& tree, const TreeManifest::Contents&, test::UpdateServer&) {
                                // One byte: the offered Plugin version, a document that still reads well.
                                std::string document = tree.Read(kVersion11);
                                const size_t at = document.find("buildMinor=\"233\"");
                                EXPECT_NE(at, std::string::npos) << document;
                                document[at + 14] = '4';
                                tree.Write(kVersion11, document);
                                return L"[error] 1329 " + Wide(kVersion11);
                              },
                              false,
                              {kManifest, kCurrentMajor, kVersion11},
                              L"",
                              "0x1",
                              true,
                              {},
                              kVersion11 + ": does not match the manifest"},
                      Hostile{"AnotherSignedPackage",
                              [](TreeCopy& tree, const TreeManifest::Contents& built, test::UpdateServer&) {
                                // Another installer validly signed under the CA, of the listed size and
                                // newer than the installed player: without the manifest it would run.
                                tree.Write(kPackage, PackageOfSize(test::PkiFile("content/version_older.exe"), "signer",
                                                                   TreeManifest::Find(built, kPackage)->size));
                                return L"[error] 1332 " + Wide(kPackage);
                              },
                              false,
                              kWholeCheck,
                              L"[error] 1300 " + kMismatch,
                              "0x3",
                              true,
                              {L"[error] 1217 ", L"[error] 1202 "},
                              kPackage + ": does not match the manifest"},
                      Hostile{"PackageChangedAfterSigning",
                              [](TreeCopy& tree, const TreeManifest::Contents&, test::UpdateServer&) {
                                // One byte of the installer in it: the digest is refused before the
                                // signature, which would fail too, is checked.
                                std::string package = tree.Read(kPackage);
                                package[package.size() / 2] ^= 0x01;
                                tree.Write(kPackage, package);
                                return L"[error] 1332 " + Wide(kPackage);
                              },
                              false,
                              kWholeCheck,
                              L"[error] 1300 " + kMismatch,
                              "0x3",
                              true,
                              {L"[error] 1217 "},
                              kPackage + ": does not match the manifest"},
                      Hostile{"PackagePaddedPastItsListedSize",
                              [](TreeCopy& tree, const TreeManifest::Contents& built, test::UpdateServer& server) {
                                tree.Write(kPackage, tree.Read(kPackage) + std::string(1 << 20, '\0'));
                                // The server sends 64 KiB past the listed size and then nothing: a
                                // transfer that read on would wait for its time-out.
                                const uint64_t listed = TreeManifest::Find(built, kPackage)->size;
                                server.SetFault(kPackage, test::Fault::Pause, std::to_string(listed + 65536));
                                return L"[error] 1331 " + Wide(kPackage);
                              },
                              false,
                              kWholeCheck,
                              L"[error] 1300 " + kMismatch,
                              "0x3",
                              true,
                              {L"[error] 1209 ", L"[error] 1211 ", L"[error] 1217 "},
                              kPackage + ": does not match the manifest"},
                      Hostile{"ExpiredManifest",
                              [](TreeCopy& tree, const TreeManifest::Contents& built, test::UpdateServer&) {
                                // Signed by the manifest signer with an expiry a day past.
                                TreeManifest::Contents expired = built;
                                expired.expires = built.expires - 8 * 86400;
                                tree.Write(kManifest, ManifestSignedBy(expired, "manifest"));
                                return L"[error] 1326 " + Wide(TreeManifest::FormatTime(expired.expires)) + L" ";
                              },
                              true,
                              {kManifest},
                              L"",
                              "0x1",
                              false,
                              {},
                              kManifest + ": expired at "},
                      Hostile{"ManifestSignedByAPackageSigner",
                              [](TreeCopy& tree, const TreeManifest::Contents& built, test::UpdateServer&) {
                                tree.Write(kManifest, ManifestSignedBy(built, "signer"));
                                return L"[error] 1324 " + kWrongUsage;
                              },
                              false,
                              {kManifest},
                              L"",
                              "0x1",
                              false,
                              {},
                              kManifest + ": fails verification: usage: "},
                      Hostile{"PackageSignedByTheManifestSigner",
                              [](TreeCopy& tree, const TreeManifest::Contents& built, test::UpdateServer&) {
                                // Listed in a manifest the manifest signer signed: only the package's
                                // own signer is wrong.
                                const std::string package = test::PkiFile("packages/package_by_manifest_signer.p7");
                                tree.Write(kPackage, package);
                                TreeManifest::Contents listing = built;
                                listing.files[kPackage] = {package.size(), Sha256::Of(package)};
                                tree.Write(kManifest, ManifestSignedBy(listing, "manifest"));
                                return L"[error] 1217 " + kWrongUsage;
                              },
                              false,
                              kWholeCheck,
                              L"[error] 1300 " + kWrongUsage,
                              "0x3",
                              true,
                              {},
                              kPackage + ": fails verification: usage: "},
                      Hostile{"RevokedPackageSigner",
                              [](TreeCopy& tree, const TreeManifest::Contents&, test::UpdateServer&) {
                                const test::UnixRun revoke =
                                    Publish({"revoke", tree.Root(), "--cert", PkiCert("intermediate_signer.pem"),
                                             "--manifest-cert", PkiCert("manifest.pem"), "--manifest-key",
                                             PkiCert("manifest.key")});
                                EXPECT_EQ(revoke.exitStatus, 0) << revoke.errors;
                                tree.Changed(kManifest);
                                return L"[error] 1333 " + Wide(kPackage);
                              },
                              false,
                              kWholeCheck,
                              L"[error] 1300 " + LoggedError(CRYPT_E_REVOKED),
                              "0x3",
                              true,
                              {L"[error] 1217 "},
                              kPackage + ": fails verification: revoked: "}),
    [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

TEST_F(SignedManifestEndToEnd, AManifestOlderThanTheAcceptedOneIsRefused) {
  // The tree's manifest signed anew (a higher serial), and accepted by the machine.
  TreeCopy refreshed;
  const test::UnixRun refresh = Publish({"refresh", refreshed.Root(), "--manifest-cert", PkiCert("manifest.pem"),
                                         "--manifest-key", PkiCert("manifest.key")});
  ASSERT_EQ(refresh.exitStatus, 0) << refresh.errors;
  const TreeManifest::Contents newer = ManifestOf(refreshed.UnixPath(kManifest));
  ASSERT_GT(newer.serial, built_.serial);
  refreshed.Changed(kManifest);
  refreshed.Serve(*server_);
  ASSERT_NO_FATAL_FAILURE(AcceptTheServedManifest(newer));

  // The previous build's manifest served again.
  server_->Put(kManifest, test::ReadFileBytes(test::WindowsPathOf(BuiltTree() + kManifest)).value_or(""));
  const uint64_t before = Now();
  RunAsTheTask();
  EXPECT_EQ(CycleEntryStartingWith(L"[error] 1327 "),
            L"[error] 1327 " + std::to_wstring(built_.serial) + L" " + std::to_wstring(newer.serial));
  EXPECT_EQ(server_->RequestedPaths(), std::vector<std::string>({kManifest}));
  ExpectNothingStartedAndTheScheduleMovedOn(before, "0x1");
  EXPECT_EQ(ManifestSerial(), newer.serial);
}

TEST_F(SignedManifestEndToEnd, OnceOneWasAcceptedAMissingManifestIsRefusedAlsoAfterInstallingAgain) {
  ASSERT_NO_FATAL_FAILURE(AcceptTheServedManifest(built_));
  ExpectLintWarnsOfTheMissingManifest();
  server_->SetFault(kManifest, test::Fault::Status, "404");
  uint64_t before = Now();
  RunAsTheTask();
  EXPECT_EQ(CycleEntryStartingWith(L"[error] 1323 "), L"[error] 1323 " + std::to_wstring(built_.serial));
  EXPECT_EQ(server_->RequestedPaths(), std::vector<std::string>({kManifest}));
  ExpectNothingStartedAndTheScheduleMovedOn(before, "0x1");

  // "-install" again, as a player installer runs it: the schedule starts over, the
  // highest accepted serial stays, and the server still cannot drop the manifest.
  EXPECT_EQ(test::RunProduct(L"-install").exitCode, 0u);
  EXPECT_EQ(ManifestSerial(), built_.serial);
  EXPECT_EQ(LastUpdateCheck(), 0u);
  test::RegAddValue(kStateKey, L"UpdateAttempts", L"REG_DWORD", L"2", RegView::Bits32);
  server_->ClearRequests();
  before = Now();
  RunAsTheTask();
  EXPECT_EQ(CycleEntryStartingWith(L"[error] 1323 "), L"[error] 1323 " + std::to_wstring(built_.serial));
  EXPECT_EQ(server_->RequestedPaths(), std::vector<std::string>({kManifest}));
  ExpectNothingStartedAndTheScheduleMovedOn(before, "0x1");
  EXPECT_EQ(ManifestSerial(), built_.serial);
}

// The service registered from another build of it while the object lives (its "-install"),
// the default build's registration back at the end.
class ScopedServiceBuild {
 public:
  explicit ScopedServiceBuild(const std::wstring& program) {
    EXPECT_EQ(test::RunProcess(test::Quote(program) + L" -install").exitCode, 0u);
  }
  ~ScopedServiceBuild() { EXPECT_EQ(test::RunProduct(L"-install").exitCode, 0u); }
  ScopedServiceBuild(const ScopedServiceBuild&) = delete;
  ScopedServiceBuild& operator=(const ScopedServiceBuild&) = delete;
};

TEST_F(SignedManifestEndToEnd, ABuildThatRequiresTheManifestRefusesATreeWithoutOne) {
  // The tree as a build without --manifest-cert leaves it: everything but the manifest.
  ExpectLintWarnsOfTheMissingManifest();
  server_->SetFault(kManifest, test::Fault::Status, "404");
  {
    // PLUVO_MANIFEST=required (cmake/Windows.cmake builds it beside the default one).
    const ScopedServiceBuild required(test::WindowsPathOf(test::UnixEnv("PLUVO_REQUIRED_EXE")));
    test::RegAddValue(kStateKey, L"UpdateAttempts", L"REG_DWORD", L"2", RegView::Bits32);
    const uint64_t before = Now();
    RunAsTheTask();
    EXPECT_EQ(CycleEntryStartingWith(L"[error] 1323 "), L"[error] 1323 0");
    EXPECT_EQ(server_->RequestedPaths(), std::vector<std::string>({kManifest}));
    ExpectNothingStartedAndTheScheduleMovedOn(before, "0x1");
    EXPECT_EQ(ManifestSerial(), std::nullopt);
  }

  // The default build, on a machine that never accepted a manifest, reads the same tree
  // as before manifests.
  server_->ClearRequests();
  RunAsTheTask();
  EXPECT_TRUE(CycleLogged(L"[info] 1636"));
  EXPECT_TRUE(CycleLogged(L"[info] 1610"));
  EXPECT_EQ(server_->RequestedPaths(), kWholeCheck);
  EXPECT_EQ(ManifestSerial(), std::nullopt);
  EXPECT_FALSE(InstallerRuns().empty());
}

}  // namespace
