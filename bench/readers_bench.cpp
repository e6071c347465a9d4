// The readers of outside input on the host: pps.cfg and the three server documents, each
// on a realistic input and on inputs grown to 10 MiB. Every grown input is the realistic
// one with more of what such a file can carry (more lines, more ignored elements, more
// patch offers), so the time per byte shows whether a reader stays linear.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "config/admin_config.h"
#include "server/current_major.h"
#include "server/patch_document.h"
#include "server/version_document.h"

namespace {

constexpr const char* kRealisticConfig =
    "SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\nSilentAutoUpdateVerboseLogging=0\r\n"
    "SilentAutoUpdateServerDomain=update.example.com\r\n";
constexpr const char* kRealisticCurrentMajor =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<version><Player major=\"11\" majorBeta=\"12\"/></version>\n";
constexpr const char* kRealisticVersion =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<version>\n"
    "  <ActiveX major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\" minVer=\"10.0.0.0\"/>\n"
    "  <Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\" minVer=\"10.0.0.0\"/>\n"
    "  <Pepper major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\" minVer=\"10.0.0.0\"/>\n"
    "  <SAUConfig checkFrequency=\"2\"/>\n</version>\n";
// Each digest is 64 hexadecimal digits, the length of a SHA-256 written as text. One offer takes
// 177 bytes, so the patch document grown to 10 MiB holds 59242 of them.
const std::string kOffer =
    "<Plugin hash32=\"" + std::string(64, 'a') + "\" hash64=\"" + std::string(64, 'b') + "\" path=\"10.3.183.90\"/>\n";

constexpr int64_t kRealistic = 0;  // the range argument of the realistic input

// The realistic text, grown to about size bytes by repeating filler before tail.
std::string Grow(const std::string& head, const std::string& filler, const std::string& tail, int64_t size) {
  // The result is at least size bytes long and overshoots by less than one filler, since the loop
  // tests before each append. When head and tail already reach size, no filler is added. The
  // filler must not be empty, or the loop would never end.
  std::string text = head;
  while (static_cast<int64_t>(text.size() + tail.size()) < size) text += filler;
  return text + tail;
}

std::string ConfigOf(int64_t size) {
  if (size == kRealistic) return kRealisticConfig;
  // The four real settings stay in front and the 43-byte filler lines follow them, so the tail is
  // empty.
  return Grow(kRealisticConfig, "SomeOtherSetting=a value that is not read\r\n", "", size);
}

std::string CurrentMajorOf(int64_t size) {
  if (size == kRealistic) return kRealisticCurrentMajor;
  // The Player element goes last, behind all the ignored notes, so a reader has to pass every note
  // to reach it.
  return Grow("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<version>", "<Note text=\"ignored\"/>\n",
              "<Player major=\"11\" majorBeta=\"12\"/></version>\n", size);
}

std::string VersionOf(int64_t size) {
  if (size == kRealistic) return kRealisticVersion;
  std::string realistic = kRealisticVersion;
  // The 9 is the length of "<version>", so body is the offset just behind the opening tag. The
  // filler then lands inside the root element, before ActiveX, and the document stays well-formed.
  // The word version in the XML declaration does not match, because it has no angle bracket before
  // it.
  const size_t body = realistic.find("<version>") + 9;
  return Grow(realistic.substr(0, body), "  <Note text=\"ignored\"/>\n", realistic.substr(body), size);
}

std::string PatchOf(int64_t size) {
  if (size == kRealistic) return "<patch>" + kOffer + "</patch>\n";
  return Grow("<patch>", kOffer, "</patch>\n", size);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(kRealistic);
  // The steps are 64 KiB, 256 KiB, 1 MiB and 4 MiB. The next one, 16 MiB, is past the limit, so
  // the 10 MiB size is added by hand after the loop.
  for (int64_t size = 64 << 10; size <= (10 << 20); size *= 4) b->Arg(size);
  b->Arg(10 << 20);
  b->Unit(benchmark::kMicrosecond);
}

// Called after the timing loop, when the iteration count is final. The byte rate it yields should
// stay level from size to size if a reader is linear.
void Account(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_AdminConfig(benchmark::State& state) {
  // The text is built before the loop, so its construction is not timed.
  const std::string text = ConfigOf(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ParseAdminConfigText(text.data(), text.size()));
  Account(state, text.size());
}

std::unique_ptr<PlayerUpdate> Record(PlayerType type, int32_t major, int32_t majorBeta, const PlayerVersion& loudVer,
                                     const PlayerVersion& loudVerBeta) {
  return std::make_unique<PlayerUpdate>(type, major, majorBeta, loudVer, loudVerBeta, PlayerVersion{}, true);
}

void BM_CurrentMajor(benchmark::State& state) {
  const std::string text = CurrentMajorOf(state.range(0));
  const CurrentMajorDocument::RecordFactory factory = Record;
  for (auto _ : state) {
    // Each pass parses into fresh records, so no pass sees what an earlier one stored; creating
    // them is part of the measured time.
    PlayerRecords records;
    std::optional<int32_t> checkFrequency;
    if (!ParseCurrentMajorDocument(text.c_str(), records, checkFrequency, factory)) {
      state.SkipWithError("rejected");
      break;
    }
  }
  Account(state, text.size());
}

void BM_Version(benchmark::State& state) {
  const std::string text = VersionOf(state.range(0));
  for (auto _ : state) {
    // The parser gets the owning pointer itself, so every pass makes a new record, and its
    // allocation is timed along with the parsing.
    auto record = std::make_unique<PlayerUpdate>(PlayerType::Plugin, 11, 12, PlayerVersion{}, PlayerVersion{},
                                                 PlayerVersion{}, true);
    std::optional<int32_t> checkFrequency = 1;
    if (!ParseVersionDocument(checkFrequency, record, text.c_str())) {
      state.SkipWithError("rejected");
      break;
    }
  }
  Account(state, text.size());
}

void BM_Patch(benchmark::State& state) {
  const std::string text = PatchOf(state.range(0));
  // No installed file matches: every offer is examined.
  const PatchDocument::DigestCheck check = [](PlayerUpdate& record) { record.patchMatched = false; };
  for (auto _ : state) {
    auto record = std::make_unique<PlayerUpdate>(PlayerType::Plugin, 11, 12, PlayerVersion{}, PlayerVersion{},
                                                 PlayerVersion{}, true);
    // A rejected document ends the benchmark with an error, so a fast refusal is not reported as a
    // fast parse.
    if (!ParsePatchDocument(record, text.c_str(), check)) {
      state.SkipWithError("rejected");
      break;
    }
  }
  Account(state, text.size());
}

BENCHMARK(BM_AdminConfig)->Apply(Sizes);
BENCHMARK(BM_CurrentMajor)->Apply(Sizes);
BENCHMARK(BM_Version)->Apply(Sizes);
BENCHMARK(BM_Patch)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
