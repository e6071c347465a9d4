// Writes a fuzzed server tree (the current-major document, and one version and one patch
// document in every generation directory, each made from fuzzed numbers or taken as raw
// fuzzed text), asks "pluvo-publish lint" what an installed Plugin would do, and runs the
// real update cycle against the same files for that Plugin: lint's prediction and the
// cycle's outcome must agree (nothing, the full installer or the patch, and which
// package), and lint predicts nothing when the cycle finds the current-major document
// unusable. The offer may be staged to part of the machines ("rollout", from 0 to 127, so
// that bad ones are rejected), and the machine may have a MachineGuid, which lint is then
// told: its one line must be the cycle's; without one, the cycle holds the machine back
// from every staged offer below 100%, and lint, not told of a machine, predicts both ways
// with the held-back outcome last. A last byte may pin the Plugin by Group Policy (a
// target prefix of a generation 9 to 13, or of its minor version, with or without the
// rollback switch): lint is given the values as --policy, the cycle's machine holds them
// in its registry, and the service's reader and ApplyGroupPolicy take them for both.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/player_keys.h"
#include "config/group_policy.h"
#include "config/service_settings.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_cycle_actions.h"
#include "fakes/fake_digester.h"
#include "fakes/fake_http.h"
#include "fakes/fake_registry.h"
#include "log/install_log.h"
#include "server/rollout.h"
#include "tools/publish/policy/policy_values.h"
#include "tools/publish/tree/server_tree.h"
#include "tools/publish/tree/tree_lint.h"
#include "update/update_cycle.h"

namespace fs = std::filesystem;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr uint64_t kNow = 134000000000000000ull;
const std::string kSau = "pub/pluvoplayer/update/current/sau/";
const std::string kDigest(64, 'd');

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  // Up to the next 0xFF byte (or the end), zero bytes as blanks.
  std::string Text() {
    std::string text;
    for (; offset_ < size_ && data_[offset_] != 0xFF; ++offset_) text += data_[offset_] ? char(data_[offset_]) : ' ';
    if (offset_ < size_) ++offset_;
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

std::string g_root;

// A folder of this process's own for the tree, removed at its end.
const fs::path& Root() {
  static const fs::path root = [] {
    char folder[] = "/tmp/pluvo-lint-fuzz-XXXXXX";
    Check(mkdtemp(folder) != nullptr);
    g_root = folder;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(g_root, ignored);
    });
    return fs::path(folder);
  }();
  return root;
}

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// "M.m.b.B" from four bytes, read in order: generations 9 to 13, small other parts.
std::string Dotted(Input& in) {
  const uint8_t major = in.Byte(), minor = in.Byte(), buildMajor = in.Byte(), buildMinor = in.Byte();
  return std::to_string(9 + major % 5) + "." + std::to_string(minor % 4) + "." + std::to_string(buildMajor % 4) + "." +
         std::to_string(buildMinor % 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t flags = in.Byte();
  const std::string major = std::to_string(10 + in.Byte() % 3);
  const std::string installed = Dotted(in);
  const std::string offered = Dotted(in);
  const std::string minimum = "9.0.0." + std::to_string(in.Byte() % 4);
  const std::string rawCurrentMajor = in.Text();
  const std::string rawVersion = in.Text();
  const std::string rawPatch = in.Text();
  const uint8_t rollout = in.Byte() % 128;
  uint8_t guidStart[4];
  for (uint8_t& byte : guidStart) byte = in.Byte();
  char guid[40];
  std::snprintf(guid, sizeof guid, "%02x%02x%02x%02x-1c2d-4e5f-8a9b-0c1d2e3f4a5b", guidStart[0], guidStart[1],
                guidStart[2], guidStart[3]);
  const std::string machineGuid = (flags & 0x40) ? guid : "";
  const uint8_t pin = in.Byte();
  std::string prefix;
  if (pin & 0x80) {
    prefix = std::to_string(9 + pin % 5);
    if (pin & 0x08) prefix += "." + std::to_string((pin >> 4) % 4);
  }
  const bool rollback = (pin & 0x40) != 0;

  const std::string currentMajor =
      (flags & 0x01) ? rawCurrentMajor
                     : "<version><Player major=\"" + major + "\" majorBeta=\"" + major + "\"/></version>";
  std::string version = "<version><Plugin";
  {
    const char* names[] = {"major", "minor", "buildMajor", "buildMinor"};
    std::string rest = offered;
    for (const char* name : names) {
      const size_t dot = rest.find('.');
      version += std::string(" ") + name + "=\"" + rest.substr(0, dot) + "\"";
      rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
    }
  }
  if (flags & 0x02) version += " minVer=\"" + minimum + "\"";
  if (flags & 0x20) version += " rollout=\"" + std::to_string(rollout) + "\"";
  version += "/><SAUConfig checkFrequency=\"2\"/></version>";
  if (flags & 0x04) version = rawVersion;
  std::string patch = "<patch/>";
  if (flags & 0x08)
    patch = "<patch><Plugin hash32=\"" + kDigest + "\" hash64=\"" + kDigest + "\" path=\"p1\"/></patch>";
  if (flags & 0x10) patch = rawPatch;

  std::error_code ignored;
  fs::remove_all(Root(), ignored);
  Write(Root() / (kSau + "currentmajor.xml"), currentMajor);
  for (int generation = 9; generation <= 13; ++generation) {
    Write(Root() / (kSau + std::to_string(generation) + "/xml/version.xml"), version);
    Write(Root() / (kSau + std::to_string(generation) + "/xml/patch.xml"), patch);
  }

  // Lint's prediction for the installed Plugin.
  Publish::LintOptions options;
  Publish::InstalledClient client;
  client.type = PlayerType::Plugin;
  if (!PlayerVersion::Parse(installed.c_str(), client.version)) return 0;
  client.digest32 = kDigest;
  options.installed.push_back(client);
  options.machineGuid = machineGuid;
  if (!prefix.empty()) {
    std::string usage;
    for (const std::string& item :
         {"TargetVersionPrefix_Plugin=" + prefix, std::string("RollbackToTarget_Plugin=") + (rollback ? "1" : "0")}) {
      Publish::PolicyValue value;
      Check(Publish::ParsePolicyArgument(item, options.policy, value, usage));
      options.policy.push_back(value);
    }
  }
  Publish::LintReport report;
  {
    const InstallLog::ScopedObserver quiet(nullptr, nullptr, false);
    report = Publish::LintTree(Root().string(), options);
  }

  // The cycle, served the same files.
  FakeHttp server;
  for (const auto& entry : fs::recursive_directory_iterator(Root())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string relative = "/" + fs::relative(entry.path(), Root()).generic_string();
    server.Put(std::wstring(relative.begin(), relative.end()), body);
  }
  FakeRegistry registry;
  const std::wstring installedText(installed.begin(), installed.end());
  registry.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"Version", installedText);
  registry.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"PlayerPath", L"C:\\player.dll");
  if (!machineGuid.empty()) {
    registry.SetString(Rollout::kMachineKey, Rollout::kMachineGuidValue,
                       std::wstring(machineGuid.begin(), machineGuid.end()), RegistryView::Bits64);
  }
  FakeClock clock(kNow);
  FakeDigester digests;
  digests.Put(L"C:\\player.dll", kDigest);
  ServiceSettings settings;
  settings.silentAutoUpdateEnabled = true;
  if (!prefix.empty()) {
    registry.SetString(GroupPolicy::kKeyPath, GroupPolicy::Value::kTargetPrefix[PlayerIndex(PlayerType::Plugin)],
                       std::wstring(prefix.begin(), prefix.end()), RegistryView::Bits64);
    registry.SetDword(GroupPolicy::kKeyPath, GroupPolicy::Value::kRollback[PlayerIndex(PlayerType::Plugin)],
                      rollback ? 1 : 0, RegistryView::Bits64);
    const InstallLog::ScopedObserver quiet(nullptr, nullptr, false);
    ApplyGroupPolicy(GroupPolicy::Read(registry), settings);
    Check(settings.policyTargets[PlayerIndex(PlayerType::Plugin)].prefix.has_value());
  }
  const FakeCycleActions actions([](const PlayerUpdate&, const InstallerLaunch::LaunchControl&) { return true; },
                                 [](int) { return true; }, [] { return 0u; }, nullptr);
  const UpdateCycle::Platform platform{{server, registry, clock, digests}, actions};
  UpdateCycle::Outcome outcome;
  {
    const InstallLog::ScopedObserver quiet(nullptr, nullptr, false);
    outcome = UpdateCycle::Run(settings, platform);
  }

  // The tree publishes no manifest: the cycle reads it as before, and lint says so.
  Check(outcome.manifest.verdict == UpdateCycle::ManifestVerdict::Absent);
  Check(report.manifest.verdict == UpdateCycle::ManifestVerdict::Absent);
  using D = UpdateCycle::Decision;
  if (outcome.decision == D::CurrentMajorFailed) {
    Check(report.predictions.empty());
    return 0;
  }
  // "Plugin VERSION (release): WHAT", pinned "Plugin VERSION (release, target prefix P,
  // reads /DIR): WHAT" with the directory the cycle asked for.
  std::wstring directory;
  for (const DocumentReading& reading : outcome.readings) {
    if (reading.variant == PlayerType::Plugin && directory.empty())
      directory = reading.path.substr(0, reading.path.rfind(L"/xml/"));
  }
  const std::string channel =
      prefix.empty() ? "(release): "
                     : "(release, target prefix " + prefix + ", reads /" + Publish::TreeFile(directory) + "): ";
  const auto outcomeOf = [&report, &channel](size_t line) {
    const std::string& prediction = report.predictions[line];
    const size_t colon = prediction.find(channel);
    Check(prediction.rfind("Plugin ", 0) == 0 && colon != std::string::npos);
    return prediction.substr(colon + channel.size());
  };
  if (report.predictions.size() == 2) {
    Check(machineGuid.empty());
    Check(outcomeOf(0).rfind("in the rollout (", 0) == 0 && outcomeOf(1).rfind("held back (", 0) == 0);
    Check(outcome.decision == D::NothingToUpdate);
    return 0;
  }
  Check(report.predictions.size() == 1);
  std::string what = outcomeOf(0);
  if (what.rfind("held back (machine number ", 0) == 0) {
    Check(!machineGuid.empty() && outcome.decision == D::NothingToUpdate);
    return 0;
  }
  if (what.rfind("in the rollout (machine number ", 0) == 0) {
    Check(!machineGuid.empty());
    what.erase(0, what.find("): ") + 3);
  }
  if (outcome.decision == D::NothingToUpdate) {
    Check(what.rfind("nothing: ", 0) == 0);
    return 0;
  }
  Check(outcome.decision == D::InstallerStarted);
  Check(outcome.launched.has_value());
  const std::string kind = outcome.launched->patch ? "patch /" : "full installer /";
  const std::string file = Publish::TreeFile(outcome.launched->packagePath);
  // A rollback by policy starts the target's full installer, never a patch.
  if (outcome.launched->rollback) Check(!prefix.empty() && rollback && !outcome.launched->patch);
  // Lint also checks the package the cycle would download (the launch here starts any):
  // a missing or refused one is "nothing", naming that very package.
  if (what.rfind("nothing: its ", 0) == 0) {
    Check(what.rfind("nothing: its " + kind + file + " ", 0) == 0);
    return 0;
  }
  Check(what.rfind(kind + file + " (to ", 0) == 0);
  return 0;
}
