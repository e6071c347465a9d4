/*
 * Plays the registry, clock, update server, file digester and installer of one simulated machine,
 * so that the service's own code can run against it. Reads are answered from the bound machine's
 * MachineState, its group and the served tree; registry writes and a successful install change
 * that state, and later calls see the change. Chance comes from hashing the seed, the machine, a
 * stream and a counter, so a run repeats exactly. Registry writes the model has no place for are
 * refused and counted. A machine with its state and counts must be bound before the service's code
 * runs.
 */
#include "tools/publish/forecast/forecast_fakes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>

#include "config/auto_update_mode.h"
#include "security/signature_verifier.h"
#include "server/rollout.h"
#include "update/installer_launch.h"
#include "update/update_state.h"

namespace Publish {
namespace {

using RegistryResult::kAccessDenied;
using RegistryResult::kMoreData;
using RegistryResult::kNotFound;
// Versions are named by a uint8_t index in which 0 means none, which leaves 1 to 255.
constexpr size_t kMaxVersions = 255;

// Names compare as the registry compares them: without regard to case (the service
// spells them in ASCII). The service hands in its own constants, so the same pointer
// is the usual match.
bool SamePath(const wchar_t* a, const wchar_t* b) {
  if (a == b) return true;
  auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  for (; *a && *b; ++a, ++b) {
    if (fold(*a) != fold(*b)) return false;
  }
  // Both texts must end together: "abc" against "abcd" leaves the loop with a terminator facing
  // 'd' and is no match.
  return *a == *b;
}

bool SameName(const wchar_t* a, const wchar_t* b) { return SamePath(a, b); }

// Each step can be undone modulo 2^64 (the multipliers are odd), so different inputs always give
// different results.
uint64_t Mix(uint64_t x) {
  // splitmix64's finaliser.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Copies a stored value as the registry hands it out: the size in, the stored size
// out, ERROR_MORE_DATA when it does not fit.
uint32_t Hand(const void* data, uint32_t stored, void* buffer, uint32_t& size) {
  const uint32_t capacity = size;
  // Set even when the copy is refused: 20 stored bytes against a capacity of 8 return kMoreData
  // with size 20 and the buffer untouched, so the caller can come back with enough room.
  size = stored;
  if (stored > capacity) return kMoreData;
  std::memcpy(buffer, data, stored);
  return 0;
}

// The text must already carry its terminating zero as a counted character, as the callers append
// it; the size handed out then includes the terminator.
uint32_t HandText(const std::wstring& terminated, void* buffer, uint32_t& size) {
  return Hand(terminated.data(), static_cast<uint32_t>(terminated.size() * sizeof(wchar_t)), buffer, size);
}

// Writes the low byte first whatever the host's order: 0x0102 in 4 bytes becomes 02 01 00 00.
// bytes must not exceed 8, the size of the local array.
uint32_t HandNumber(uint64_t value, uint32_t bytes, void* buffer, uint32_t& size) {
  unsigned char data[8];
  for (uint32_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(value >> (8 * i));
  return Hand(data, bytes, buffer, size);
}

// The inverse of HandNumber. size must be at most 8, or the shift would pass the width of the
// value; SetValue checks for exactly 8 or 4 before calling.
uint64_t LittleEndian(const void* data, uint32_t size) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < size; ++i)
    value |= static_cast<uint64_t>(static_cast<const unsigned char*>(data)[i]) << (8 * i);
  return value;
}

// Memory for the small objects the service's code asks the ports for on every start
// (keys, exchanges), kept by each thread for its next one instead of going back to the
// heap: a start that finds no check due costs a few of them.
template <size_t Size>
class Recycled {
 public:
  // The memory comes back uninitialised, and a recycled slot still holds old bytes, so the
  // object's constructor must set everything it reads.
  static void* Take() {
    Slot*& free = FreeList();
    if (!free) return ::operator new(sizeof(Slot));
    Slot* slot = free;
    // The link is taken out before the slot is handed over, because the new object is built over
    // the same bytes.
    free = slot->next;
    return slot;
  }
  // memory must come from Take of the same Size and its object must already be destroyed: the link
  // is written over it at once.
  static void Give(void* memory) {
    Slot* slot = static_cast<Slot*>(memory);
    slot->next = FreeList();
    FreeList() = slot;
  }

 private:
  // A free slot keeps the list's link in its own bytes, so the list needs no memory of its own;
  // the second member gives the size and an alignment fit for ordinary objects.
  union Slot {
    Slot* next;
    alignas(std::max_align_t) unsigned char bytes[Size];
  };
  // Taken and given back on the same thread; what a thread keeps (its few objects) goes
  // back to the heap when the thread ends.
  struct List {
    Slot* head = nullptr;
    ~List() {
      while (head) {
        Slot* next = head->next;
        ::operator delete(head);
        head = next;
      }
    }
  };
  // There is one list per thread and per Size, so no lock is needed. Keys and exchanges both use
  // Recycled<64> and therefore share a list: a slot given back by a key may next hold an exchange.
  static Slot*& FreeList() {
    thread_local List list;
    return list.head;
  }
};

}  // namespace

// One open key of the simulated machine.
class ForecastKey : public RegistryKey {
 public:
  static void* operator new(size_t size) {
    static_assert(sizeof(ForecastKey) <= 64);
    return size <= 64 ? Recycled<64>::Take() : ::operator new(size);
  }
  // The size picks the branch by the same test as in operator new. The two must stay alike, or
  // heap memory of another size would enter the list.
  static void operator delete(void* memory, size_t size) {
    if (size <= 64) return Recycled<64>::Give(memory);
    ::operator delete(memory);
  }

  ForecastKey(const ForecastRegistry& registry, ForecastRegistry::KeyKind kind, PlayerType type, RegistryView view,
              RegistryAccess access)
      : registry_(registry), kind_(kind), type_(type), view_(view), access_(access) {}

  uint32_t QueryValue(const wchar_t* name, void* buffer, uint32_t& size) override {
    // A key does only what it was opened for: one from CreateKey carries SetValue and so refuses
    // to be read.
    if (access_ != RegistryAccess::Read) return kAccessDenied;
    MachineState& state = *registry_.machine_.state;
    using Kind = ForecastRegistry::KeyKind;
    switch (kind_) {
      case Kind::Installed: {
        const uint8_t installed = state.installed[VariantIndex(type_)];
        if (SameName(name, L"Version")) return HandText(registry_.versions_.Registry(installed), buffer, size);
        if (SameName(name, L"PlayerPath")) {
          const std::wstring path = std::wstring(ForecastRegistry::PlayerPath(type_, view_)) + L'\0';
          return HandText(path, buffer, size);
        }
        return kNotFound;
      }
      case Kind::ReleaseType:
        // The value is always 0. A beta machine differs from others in that OpenKey finds this key
        // at all.
        if (SameName(name, L"Release")) return HandNumber(0, 4, buffer, size);
        return kNotFound;
      case Kind::Schedule:
        // The flag decides whether a value exists, not the number: a lastUpdateCheck of 0 with its
        // flag set reads as 0, and without the flag as kNotFound.
        if (SameName(name, UpdateState::kLastUpdateCheck) && state.Has(MachineState::kHasLastUpdateCheck)) {
          return HandNumber(state.lastUpdateCheck, 8, buffer, size);
        }
        if (SameName(name, UpdateState::kCheckFrequency) && state.Has(MachineState::kHasCheckFrequency)) {
          return HandNumber(state.checkFrequency, 4, buffer, size);
        }
        if (SameName(name, UpdateState::kUpdateAttempts) && state.Has(MachineState::kHasUpdateAttempts)) {
          return HandNumber(state.updateAttempts, 4, buffer, size);
        }
        return kNotFound;
      case Kind::Cryptography:
        if (SameName(name, Rollout::kMachineGuidValue)) {
          // The GUID is worked out anew on each read and not stored; the same seed and machine key
          // always give the same text.
          return HandText(MachineGuidOf(registry_.seed_, state.Key()) + L'\0', buffer, size);
        }
        return kNotFound;
    }
    return kNotFound;
  }

  uint32_t SetValue(const wchar_t* name, uint32_t type, const void* data, uint32_t size) override {
    if (access_ != RegistryAccess::SetValue) return kAccessDenied;
    MachineState& state = *registry_.machine_.state;
    if (kind_ == ForecastRegistry::KeyKind::Schedule) {
      // Name, type and size must all match. The last check written as a 4-byte number would match
      // no branch and end in the count below.
      if (SameName(name, UpdateState::kLastUpdateCheck) && type == RegistryType::kQword && size == 8) {
        state.lastUpdateCheck = LittleEndian(data, size);
        state.Set(MachineState::kHasLastUpdateCheck, true);
        return 0;
      }
      if (SameName(name, UpdateState::kCheckFrequency) && type == RegistryType::kDword && size == 4) {
        state.checkFrequency = static_cast<uint32_t>(LittleEndian(data, size));
        state.Set(MachineState::kHasCheckFrequency, true);
        return 0;
      }
      if (SameName(name, UpdateState::kUpdateAttempts) && type == RegistryType::kDword && size == 4) {
        state.updateAttempts = static_cast<uint32_t>(LittleEndian(data, size));
        state.Set(MachineState::kHasUpdateAttempts, true);
        return 0;
      }
    }
    // Refused and counted, so that a write the state cannot hold does not pass for a success.
    ++registry_.unmodelled_;
    return kAccessDenied;
  }

  uint32_t DeleteValue(const wchar_t* name) override {
    if (access_ != RegistryAccess::SetValue) return kAccessDenied;
    MachineState& state = *registry_.machine_.state;
    if (kind_ == ForecastRegistry::KeyKind::Schedule) {
      for (const auto& [value, flag] : {std::pair{UpdateState::kLastUpdateCheck, MachineState::kHasLastUpdateCheck},
                                        std::pair{UpdateState::kCheckFrequency, MachineState::kHasCheckFrequency},
                                        std::pair{UpdateState::kUpdateAttempts, MachineState::kHasUpdateAttempts}}) {
        if (!SameName(name, value)) continue;
        if (!state.Has(flag)) return kNotFound;
        // Only the flag is cleared. The old number stays in its field, but QueryValue tests the
        // flag before reading it.
        state.Set(flag, false);
        return 0;
      }
    }
    ++registry_.unmodelled_;
    return kAccessDenied;
  }

 private:
  // The state is looked up through this reference on each call, so a key must not outlive the
  // registry that opened it.
  const ForecastRegistry& registry_;
  ForecastRegistry::KeyKind kind_;
  PlayerType type_;
  RegistryView view_;
  RegistryAccess access_;
};

// Slot 0 stands for no version, so real ones start at 1. Both tables must grow together, since one
// index serves for both.
VersionTable::VersionTable() {
  versions_.emplace_back();
  texts_.emplace_back(1, L'\0');
}

uint8_t VersionTable::Add(const PlayerVersion& version) {
  // Adding a version twice gives the first index again.
  if (const uint8_t found = Find(version)) return found;
  // The size counts slot 0: at 255 entries one more still fits and gets index 255, while at 256
  // the next index would wrap to 0. A full table answers 0.
  if (versions_.size() > kMaxVersions) return 0;
  PlayerVersion stored = version;
  stored.text.clear();
  texts_.push_back(stored.Dotted() + L'\0');
  versions_.push_back(std::move(stored));
  return static_cast<uint8_t>(versions_.size() - 1);
}

// The search starts at 1, so 0 can only mean that the version is not in the table.
uint8_t VersionTable::Find(const PlayerVersion& version) const {
  for (size_t i = 1; i < versions_.size(); ++i) {
    if (PlayerVersion::Compare(versions_[i], version) == 0) return static_cast<uint8_t>(i);
  }
  return 0;
}

// Keeps no generator state, so a draw does not depend on the order in which machines are played.
// Each part is mixed before the next is folded in, so machine and stream are not interchangeable
// as they would be in a plain xor.
uint64_t Draw(uint64_t seed, uint64_t machine, uint64_t stream, uint64_t counter) {
  return Mix(Mix(Mix(Mix(seed) ^ machine) ^ stream) ^ counter);
}

// The top 53 bits, as many as a double holds exactly, are scaled to a share from 0 up to but not
// including 1. A test of share >= chance therefore never holds for a chance of 1 and always holds
// for 0.
double DrawShare(uint64_t seed, uint64_t machine, uint64_t stream, uint64_t counter) {
  return static_cast<double>(Draw(seed, machine, stream, counter) >> 11) * 0x1.0p-53;
}

std::wstring MachineGuidOf(uint64_t seed, uint64_t machine) {
  // A version 4 GUID of the machine's own random bits, as Windows writes MachineGuid.
  const uint64_t high = (Draw(seed, machine, Stream::kGuidHigh) & ~0xF000ull) | 0x4000ull;
  // The top two bits become 10, so the fourth group starts with 8, 9, a or b. The line above
  // likewise makes the third group start with 4.
  const uint64_t low = (Draw(seed, machine, Stream::kGuidLow) & ~(0xC000ull << 48)) | (0x8000ull << 48);
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text;
  text.reserve(36);
  // Digits go highest first, with dashes after the 8th and 12th; the second loop puts a dash
  // before its 1st and 5th. That gives groups of 8-4-4-4-12, the 36 characters reserved.
  for (int nibble = 15; nibble >= 0; --nibble) {
    text.push_back(kDigits[(high >> (4 * nibble)) & 0xF]);
    if (nibble == 8 || nibble == 4) text.push_back(L'-');
  }
  for (int nibble = 15; nibble >= 0; --nibble) {
    if (nibble == 15 || nibble == 11) text.push_back(L'-');
    text.push_back(kDigits[(low >> (4 * nibble)) & 0xF]);
  }
  return text;
}

// QueryValue hands these paths to the service, and ForecastDigester::Compute recognises a file by
// comparing with them, so both must keep drawing on this function.
const wchar_t* ForecastRegistry::PlayerPath(PlayerType type, RegistryView view) {
  const bool bits64 = view == RegistryView::Bits64;
  switch (type) {
    case PlayerType::ActiveX:
      return bits64 ? L"C:\\Windows\\System32\\Pluvo\\activex64.ocx" : L"C:\\Windows\\SysWOW64\\Pluvo\\activex32.ocx";
    case PlayerType::Plugin:
      return bits64 ? L"C:\\Windows\\System32\\Pluvo\\plugin64.dll" : L"C:\\Windows\\SysWOW64\\Pluvo\\plugin32.dll";
    case PlayerType::Pepper:
      return bits64 ? L"C:\\Windows\\System32\\Pluvo\\pepper64.dll" : L"C:\\Windows\\SysWOW64\\Pluvo\\pepper32.dll";
  }
  return L"";
}

uint32_t ForecastRegistry::OpenKey(const wchar_t* path, RegistryView view, RegistryAccess access,
                                   std::unique_ptr<RegistryKey>& key) const {
  // Cleared first, so a failed open leaves no earlier key in the caller's hands.
  key.reset();
  const MachineState& state = *machine_.state;
  struct Known {
    const wchar_t* path;
    KeyKind kind;
    PlayerType type;
  };
  // Built once, on the first call. The Schedule and Cryptography rows carry ActiveX only to fill
  // the field; the checks for those kinds do not look at the type.
  static const Known kKnown[] = {
      {UpdateState::kKeyPath, KeyKind::Schedule, PlayerType::ActiveX},
      {InstalledPlayerKey(PlayerType::ActiveX), KeyKind::Installed, PlayerType::ActiveX},
      {InstalledPlayerKey(PlayerType::Plugin), KeyKind::Installed, PlayerType::Plugin},
      {InstalledPlayerKey(PlayerType::Pepper), KeyKind::Installed, PlayerType::Pepper},
      {Rollout::kMachineKey, KeyKind::Cryptography, PlayerType::ActiveX},
      {ReleaseTypeKey(PlayerType::ActiveX), KeyKind::ReleaseType, PlayerType::ActiveX},
      {ReleaseTypeKey(PlayerType::Plugin), KeyKind::ReleaseType, PlayerType::Plugin},
      {ReleaseTypeKey(PlayerType::Pepper), KeyKind::ReleaseType, PlayerType::Pepper},
  };
  const Known* found = nullptr;
  // Addresses are compared first, which settles the usual case cheaply; the loop below compares
  // text only when no address matched.
  for (const Known& known : kKnown) {
    if (known.path == path) found = &known;
  }
  for (size_t i = 0; !found && i < sizeof kKnown / sizeof *kKnown; ++i) {
    if (SamePath(path, kKnown[i].path)) found = &kKnown[i];
  }
  if (!found) return kNotFound;
  const bool installed = state.installed[VariantIndex(found->type)] != 0;
  switch (found->kind) {
    case KeyKind::Installed:
      // The 64-bit view has the player's key on 64-bit Windows only.
      if (!installed || (view == RegistryView::Bits64 && !machine_.group->is64Bit)) return kNotFound;
      break;
    case KeyKind::ReleaseType:
      // Exists only for an installed player in a beta group, and only in the 32-bit view.
      if (!installed || !machine_.group->beta || view != RegistryView::Bits32) return kNotFound;
      break;
    case KeyKind::Schedule:
      // The key exists as long as at least one of its three values does: a machine that has none
      // gets kNotFound until a write sets one, and again once the last is deleted.
      if (view != RegistryView::Bits32 ||
          !(state.flags & (MachineState::kHasLastUpdateCheck | MachineState::kHasCheckFrequency |
                           MachineState::kHasUpdateAttempts))) {
        return kNotFound;
      }
      break;
    case KeyKind::Cryptography:
      // Found in the 64-bit view alone; kNoMachineGuid models a machine on which the GUID cannot
      // be read.
      if (view != RegistryView::Bits64 || state.Has(MachineState::kNoMachineGuid)) return kNotFound;
      break;
  }
  key = std::make_unique<ForecastKey>(*this, found->kind, found->type, view, access);
  return 0;
}

uint32_t ForecastRegistry::CreateKey(const wchar_t* path, RegistryView view, std::unique_ptr<RegistryKey>& key) const {
  key.reset();
  // Nothing is stored at this point. The key becomes visible to OpenKey once SetValue sets the
  // first flag.
  if (SamePath(path, UpdateState::kKeyPath) && view == RegistryView::Bits32) {
    key = std::make_unique<ForecastKey>(*this, KeyKind::Schedule, PlayerType::ActiveX, view, RegistryAccess::SetValue);
    return 0;
  }
  ++unmodelled_;
  return kAccessDenied;
}

Clock::Time ForecastClock::NowUtc() const {
  const std::string iso = IsoTime(next_);  // "YYYY-MM-DDTHH:MM:SSZ"
  // Cuts the fields by position, which relies on that fixed layout; std::stoi reads in base 10, so
  // "09" gives 9.
  auto number = [&iso](size_t at, size_t digits) { return std::stoi(iso.substr(at, digits)); };
  return {number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2), 0};
}

// One exchange with the simulated server: the whole body is available at once.
class ForecastExchange : public HttpExchange {
 public:
  explicit ForecastExchange(const ForecastHttp& server) : server_(server) {}
  static void* operator new(size_t size) {
    static_assert(sizeof(ForecastExchange) <= 64);
    return size <= 64 ? Recycled<64>::Take() : ::operator new(size);
  }
  static void operator delete(void* memory, size_t size) {
    if (size <= 64) return Recycled<64>::Give(memory);
    ::operator delete(memory);
  }

  // No network step can fail here. A request goes wrong only through the 404 that OpenRequest
  // leaves for a path the tree does not have.
  bool OpenSession(const std::wstring&) override { return true; }
  bool Connect(const std::wstring&, uint16_t) override { return true; }
  bool OpenRequest(const std::wstring& path, bool, const TransferLimits&) override {
    const BoundMachine& machine = server_.machine_;
    const DocumentKind kind = KindOfPath(path);
    // Counted before the look-up, so requests that end in a 404 are included.
    ++machine.counts->requests[static_cast<size_t>(kind)];
    if (machine.requested) machine.requested->push_back(path);
    if (const ServedTree::Document* document = server_.tree_->FindDocument(path)) {
      // The body is pointed to and not copied, so the tree's document must stay in place while the
      // exchange is read.
      body_ = document->body.data();
      size_ = document->body.size();
      status_ = 200;
    } else {
      // status_ keeps its initial 404. The page is still served as a body, and its bytes count
      // once they are read.
      ++machine.counts->notFound;
      body_ = ForecastHttp::kNotFoundPage;
      size_ = std::strlen(ForecastHttp::kNotFoundPage);
    }
    return true;
  }
  bool Send() override { return true; }
  bool ReceiveResponse() override { return true; }
  bool QueryStatus(uint32_t& status) override {
    status = status_;
    return true;
  }
  bool QueryDataAvailable(uint32_t& available) override {
    available = static_cast<uint32_t>(size_ - offset_);
    return true;
  }
  bool ReadData(char* buffer, uint32_t capacity, uint32_t& read) override {
    // A body of 10 bytes read with a capacity of 4 comes as 4, 4 and 2, then 0 at the end.
    read = static_cast<uint32_t>(std::min<size_t>(capacity, size_ - offset_));
    std::memcpy(buffer, body_ + offset_, read);
    offset_ += read;
    server_.machine_.counts->documentBytes += read;
    return true;
  }
  void Close() override {}
  uint32_t LastError() const override { return 0; }

 private:
  const ForecastHttp& server_;
  const char* body_ = "";
  size_t size_ = 0;
  size_t offset_ = 0;
  uint32_t status_ = 404;
};

std::unique_ptr<HttpExchange> ForecastHttp::NewExchange() const { return std::make_unique<ForecastExchange>(*this); }

bool ForecastDigester::Compute(const wchar_t* path, char (&digest)[FileDigest::kTextSize],
                               bool disableRedirection) const {
  // With redirection disabled the path is matched against the 64-bit files, otherwise against the
  // 32-bit ones.
  const RegistryView view = disableRedirection ? RegistryView::Bits64 : RegistryView::Bits32;
  for (PlayerType type : kPlayerTypes) {
    if (!SamePath(path, ForecastRegistry::PlayerPath(type, view))) continue;
    const size_t variant = VariantIndex(type);
    // LaunchInstaller clears this flag after an install, so the group's digests no longer answer
    // for a file that has changed.
    if (!machine_.state->Has(MachineState::DigestsKnown(variant))) return false;
    const std::string& text =
        disableRedirection ? machine_.group->digest64[variant] : machine_.group->digest32[variant];
    // The text must fill the buffer exactly with its terminator; an empty digest fails here, and
    // the copy below cannot read past the text.
    if (text.size() + 1 != FileDigest::kTextSize) return false;
    std::memcpy(digest, text.c_str(), FileDigest::kTextSize);
    return true;
  }
  return false;
}

bool ForecastActions::VerifyManifest(const std::string& message, std::string& content, uint32_t& error) const {
  std::vector<uint8_t> detached;
  SignatureVerifier::ByteView signedContent;
  if (!SignatureVerifier::SplitSignedData({reinterpret_cast<const uint8_t*>(message.data()), message.size()}, detached,
                                          signedContent, error)) {
    return false;
  }
  // signedContent is only a view, so its bytes are copied into the caller's string.
  content.assign(reinterpret_cast<const char*>(signedContent.data), signedContent.size);
  return true;
}

// True means that the installer was started, not that it installed: counts.installerSucceeded
// tells that. False is returned only when the tree has no such package.
bool ForecastActions::LaunchInstaller(const PlayerUpdate& record, const InstallerLaunch::LaunchControl& control) const {
  const std::wstring& path = InstallerLaunch::RequestPath(record);
  StartCounts& counts = *machine_.counts;
  if (machine_.requested) machine_.requested->push_back(path);
  const std::optional<uint64_t> size = tree_.PackageSize(path);
  if (!size) {
    // The server's 404 page is no signed package: the download fails its verification.
    ++counts.notFound;
    lastError_ = kErrorNotAPackage;
    return false;
  }
  ++counts.packages;
  counts.packageBytes += *size;
  lastError_ = 0;
  // Called before the machine changes, so whatever it writes to the schedule is in place first and
  // is then overwritten if the installer resets the schedule.
  if (control.installerStarting) control.installerStarting();

  MachineState& state = *machine_.state;
  const size_t variant = VariantIndex(record.type);
  // The counter gives each start and variant its own draw while the variant index stays below 4:
  // start 100 uses 400 to 403, start 101 begins at 404. A retry at a later start is thus drawn
  // afresh.
  if (DrawShare(fleet_.seed, state.Key(), Stream::kInstaller, startTime_ * 4 + variant) >= fleet_.installerSuccess) {
    return true;  // started, and failed to install
  }
  // The version must have been added to the table beforehand. If not, the launch still counts as
  // started, but the machine keeps its old version.
  const uint8_t installed = versions_.Find(record.serverVersion);
  if (!installed) {
    ++unknownVersions_;
    return true;
  }
  counts.installerSucceeded = true;
  state.installed[variant] = installed;
  state.Set(MachineState::DigestsKnown(variant), false);
  // All three values are marked present as well as set, so the schedule key exists afterwards even
  // on a machine that had none.
  if (fleet_.installerResetsSchedule) {
    state.updateAttempts = 0;
    state.lastUpdateCheck = 0;
    state.checkFrequency = 1;
    state.Set(MachineState::kHasUpdateAttempts | MachineState::kHasLastUpdateCheck | MachineState::kHasCheckFrequency,
              true);
  }
  return true;
}

bool ForecastActions::SetAutoUpdateMode(int mode) const {
  // Only Silent or not is kept: every other mode sets the same flag.
  machine_.state->Set(MachineState::kNotifyMode, mode != static_cast<int>(AutoUpdateMode::Silent));
  return true;
}

}  // namespace Publish
