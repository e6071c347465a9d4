#include "update/cycle_record.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "log/install_log.h"
#include "update/update_state.h"

namespace CycleRecord {
namespace {

using UpdateCycle::Binding;
using UpdateCycle::BindingName;
using UpdateCycle::Decision;
using UpdateCycle::ManifestVerdict;

constexpr const wchar_t* kVersion = L"1";

// --- values ---------------------------------------------------------------------

bool IsSafe(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'.' ||
         c == L'_' || c == L'~' || c == L'/' || c == L':';
}

// Percent-encoded: "%XX" for a unit below 0x100, "%uXXXX" up to 0xFFFF, "%UXXXXXX" for a
// code point above (a unit past U+10FFFF is written as U+FFFD).
std::wstring Encoded(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (IsSafe(c)) {
      out.push_back(c);
      continue;
    }
    uint32_t unit = static_cast<uint32_t>(c);
    if (unit > 0x10FFFF) unit = 0xFFFD;
    wchar_t escape[12];
    if (unit < 0x100) {
      std::swprintf(escape, 12, L"%%%02X", static_cast<unsigned>(unit));
    } else if (unit <= 0xFFFF) {
      std::swprintf(escape, 12, L"%%u%04X", static_cast<unsigned>(unit));
    } else {
      std::swprintf(escape, 12, L"%%U%06X", static_cast<unsigned>(unit));
    }
    out += escape;
  }
  return out;
}

std::optional<uint32_t> HexDigits(const std::wstring& text, size_t pos, size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    const wchar_t c = text[pos + i];
    uint32_t digit;
    if (c >= L'0' && c <= L'9')
      digit = static_cast<uint32_t>(c - L'0');
    else if (c >= L'A' && c <= L'F')
      digit = static_cast<uint32_t>(c - L'A' + 10);
    else
      return std::nullopt;  // upper case only, as Encoded writes
    value = value * 16 + digit;
  }
  return value;
}

// The inverse of Encoded; nothing for a unit Encoded would not have written as itself,
// or an escape it would not have written.
std::optional<std::wstring> Decoded(const std::wstring& text) {
  std::wstring out;
  for (size_t pos = 0; pos < text.size();) {
    const wchar_t c = text[pos];
    if (IsSafe(c)) {
      out.push_back(c);
      ++pos;
      continue;
    }
    if (c != L'%') return std::nullopt;
    std::optional<uint32_t> unit;
    if (pos + 1 < text.size() && text[pos + 1] == L'u') {
      unit = HexDigits(text, pos + 2, 4);
      if (!unit || *unit < 0x100) return std::nullopt;
      pos += 6;
    } else if (pos + 1 < text.size() && text[pos + 1] == L'U') {
      unit = HexDigits(text, pos + 2, 6);
      if (!unit || *unit <= 0xFFFF || *unit > 0x10FFFF || sizeof(wchar_t) < 4) return std::nullopt;
      pos += 8;
    } else {
      unit = HexDigits(text, pos + 1, 2);
      if (!unit) return std::nullopt;
      pos += 3;
    }
    if (IsSafe(static_cast<wchar_t>(*unit))) return std::nullopt;
    out.push_back(static_cast<wchar_t>(*unit));
  }
  return out;
}

std::wstring Number(uint64_t value) { return std::to_wstring(value); }

std::wstring Signed(int64_t value) { return std::to_wstring(value); }

// Decimal digits without a sign or leading zero ("0" itself), at most max.
std::optional<uint64_t> Unsigned(const std::wstring& text, uint64_t max) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == L'0')) return std::nullopt;
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - L'0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<int64_t> SignedValue(const std::wstring& text) {
  if (!text.empty() && text[0] == L'-') {
    const std::optional<uint64_t> magnitude = Unsigned(text.substr(1), uint64_t(INT64_MAX) + 1);
    if (!magnitude || *magnitude == 0) return std::nullopt;  // "-0" is not written
    return *magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(*magnitude);
  }
  const std::optional<uint64_t> value = Unsigned(text, INT64_MAX);
  if (!value) return std::nullopt;
  return static_cast<int64_t>(*value);
}

std::optional<bool> Flag(const std::wstring& text) {
  if (text == L"0") return false;
  if (text == L"1") return true;
  return std::nullopt;
}

template <typename T, typename NameOf>
std::optional<T> ByName(const std::wstring& text, std::initializer_list<T> values, NameOf nameOf) {
  for (T value : values)
    if (text == nameOf(value)) return value;
  return std::nullopt;
}

std::optional<PlayerType> VariantOf(const std::wstring& text) {
  return ByName(text, {PlayerType::ActiveX, PlayerType::Plugin, PlayerType::Pepper}, PlayerTypeName);
}

std::optional<Decision> DecisionOf(const std::wstring& text) {
  return ByName(
      text,
      {Decision::ModeNotSilent, Decision::NotDue, Decision::ManifestRefused, Decision::CurrentMajorFailed,
       Decision::NothingToUpdate, Decision::AttemptLimit, Decision::InstallerStarted, Decision::InstallerFailed},
      [](Decision d) { return std::wstring(UpdateCycle::DecisionName(d)); });
}

std::optional<ManifestVerdict> VerdictOf(const std::wstring& text) {
  return ByName(text,
                {ManifestVerdict::NotAsked, ManifestVerdict::Absent, ManifestVerdict::Accepted,
                 ManifestVerdict::Unavailable, ManifestVerdict::Missing, ManifestVerdict::BadSignature,
                 ManifestVerdict::Malformed, ManifestVerdict::Expired, ManifestVerdict::RolledBack},
                [](ManifestVerdict v) { return std::wstring(UpdateCycle::ManifestVerdictName(v)); });
}

std::optional<Binding> BindingOf(const std::wstring& text) {
  return ByName(text, {Binding::Unchecked, Binding::Matched, Binding::NotListed, Binding::Mismatch},
                [](Binding b) { return std::wstring(BindingName(b)); });
}

// --- the outcome's parts ----------------------------------------------------------

bool IsManifest(const UpdateCycle::Outcome& outcome, size_t index) {
  return index == 0 && outcome.manifest.verdict != ManifestVerdict::NotAsked;
}

Exchange ExchangeOf(const UpdateCycle::DocumentRequest& d) {
  return {d.host, d.path, d.responded, d.error, d.bodyBytes, d.binding};
}

// The last exchange of path: a document asked for again is judged by its last answer.
std::optional<Exchange> LastExchangeOf(const UpdateCycle::Outcome& outcome, const std::wstring& path) {
  for (size_t i = outcome.documents.size(); i-- > 0;) {
    if (IsManifest(outcome, i) || outcome.documents[i].path != path) continue;
    return ExchangeOf(outcome.documents[i]);
  }
  return std::nullopt;
}

}  // namespace

bool operator==(const Record& a, const Record& b) {
  const auto sameManifest = [](const UpdateCycle::ManifestCheck& x, const UpdateCycle::ManifestCheck& y) {
    return x.verdict == y.verdict && x.error == y.error && x.httpStatus == y.httpStatus && x.fault == y.fault &&
           x.serial == y.serial && x.expires == y.expires && x.highestAccepted == y.highestAccepted &&
           x.required == y.required;
  };
  const auto sameExchange = [](const std::optional<Exchange>& x, const std::optional<Exchange>& y) {
    if (!x || !y) return !x && !y;
    return x->host == y->host && x->path == y->path && x->responded == y->responded && x->error == y->error &&
           x->bodyBytes == y->bodyBytes && x->binding == y->binding && x->fault == y->fault;
  };
  const auto sameLaunch = [](const std::optional<UpdateCycle::Launched>& x,
                             const std::optional<UpdateCycle::Launched>& y) {
    if (!x || !y) return !x && !y;
    return x->type == y->type && x->patch == y->patch && x->packagePath == y->packagePath &&
           x->serverVersion == y->serverVersion && x->error == y->error &&
           x->installerStarting == y->installerStarting && x->installedVersion == y->installedVersion &&
           x->rollback == y->rollback;
  };
  const auto sameTarget = [](const std::optional<TargetHeld>& x, const std::optional<TargetHeld>& y) {
    if (!x || !y) return !x && !y;
    return x->type == y->type && x->above == y->above && x->prefix == y->prefix && x->offered == y->offered;
  };
  const auto sameHeldBack = [](const std::optional<HeldBack>& x, const std::optional<HeldBack>& y) {
    if (!x || !y) return !x && !y;
    return x->type == y->type && x->offered == y->offered && x->number == y->number && x->percent == y->percent;
  };
  return a.startedAt == b.startedAt && a.decision == b.decision && sameManifest(a.manifest, b.manifest) &&
         a.manifestBytes == b.manifestBytes && sameExchange(a.exchange, b.exchange) && a.uncompared == b.uncompared &&
         a.uncomparedFault == b.uncomparedFault && sameLaunch(a.launched, b.launched) &&
         a.launchedOffer == b.launchedOffer && sameHeldBack(a.heldBack, b.heldBack) &&
         sameTarget(a.targetHeld, b.targetHeld) && a.modeWritten == b.modeWritten;
}

Record Of(const UpdateCycle::Outcome& outcome, uint64_t startedAt) {
  Record r;
  r.startedAt = startedAt;
  r.decision = outcome.decision;
  r.manifest = outcome.manifest;
  r.manifest.fault.clear();  // the server's words stay in the log
  if (outcome.manifest.verdict != ManifestVerdict::NotAsked && !outcome.documents.empty())
    r.manifestBytes = outcome.documents.front().bodyBytes;
  if (outcome.decision == Decision::ManifestRefused && !outcome.documents.empty())
    r.exchange = ExchangeOf(outcome.documents.front());
  if (outcome.decision == Decision::CurrentMajorFailed) {
    // The first exchange after the manifest's is the current-major document's.
    for (size_t i = 0; i < outcome.documents.size(); ++i) {
      if (IsManifest(outcome, i)) continue;
      r.exchange = ExchangeOf(outcome.documents[i]);
      break;
    }
    for (const DocumentReading& reading : outcome.readings)
      if (r.exchange && !reading.variant && reading.verdict.kind == DocumentVerdict::Kind::Rejected)
        r.exchange->fault = reading.verdict.code;
  }
  if (!outcome.uncompared.empty()) {
    r.uncompared = outcome.uncompared.front().type;
    r.uncomparedFault = outcome.uncompared.front().fault;
    if (!r.exchange) r.exchange = LastExchangeOf(outcome, outcome.uncompared.front().path);
  }
  r.launched = outcome.launched;
  for (const UpdateCycle::Offer& offer : outcome.offers)
    if (r.launched && offer.type == r.launched->type) r.launchedOffer = offer.serverVersion.Dotted();
  for (const UpdateCycle::Offer& offer : outcome.offers) {
    if (!offer.heldBack) continue;
    r.heldBack = HeldBack{offer.type, offer.serverVersion.Dotted(), offer.number, offer.rollout.value_or(0)};
    break;
  }
  for (const UpdateCycle::Offer& offer : outcome.offers) {
    const UpdateCycle::VariantStanding& standing = outcome.variants[PlayerIndex(offer.type)];
    const bool above = standing.standing == UpdateCycle::Standing::AboveTarget;
    if (!above && standing.standing != UpdateCycle::Standing::HeldByTarget) continue;
    r.targetHeld = TargetHeld{offer.type, above, standing.target, offer.serverVersion.Dotted()};
    break;
  }
  r.modeWritten = outcome.modeWritten;
  return r;
}

std::wstring Format(const Record& r) {
  std::vector<std::pair<const wchar_t*, std::wstring>> fields;
  fields.emplace_back(L"v", kVersion);
  fields.emplace_back(L"started", Number(r.startedAt));
  fields.emplace_back(L"decision", UpdateCycle::DecisionName(r.decision));
  const UpdateCycle::ManifestCheck& m = r.manifest;
  fields.emplace_back(L"manifest", UpdateCycle::ManifestVerdictName(m.verdict));
  if (m.verdict != ManifestVerdict::NotAsked) {
    fields.emplace_back(L"merror", Number(m.error));
    fields.emplace_back(L"mstatus", Number(m.httpStatus));
    fields.emplace_back(L"mserial", Number(m.serial));
    fields.emplace_back(L"mexpires", Signed(m.expires));
    fields.emplace_back(L"mhighest", Number(m.highestAccepted));
    fields.emplace_back(L"mrequired", m.required ? L"1" : L"0");
    fields.emplace_back(L"mbytes", Number(r.manifestBytes));
  }
  if (r.exchange) {
    const Exchange& x = *r.exchange;
    fields.emplace_back(L"xhost", Encoded(x.host));
    fields.emplace_back(L"xpath", Encoded(x.path));
    fields.emplace_back(L"xresponded", x.responded ? L"1" : L"0");
    fields.emplace_back(L"xerror", Number(x.error));
    fields.emplace_back(L"xbytes", Number(x.bodyBytes));
    fields.emplace_back(L"xbinding", BindingName(x.binding));
    if (x.fault != 0) fields.emplace_back(L"xfault", Signed(x.fault));
  }
  if (r.uncompared) {
    fields.emplace_back(L"uncompared", PlayerTypeName(*r.uncompared));
    fields.emplace_back(L"ufault", Signed(r.uncomparedFault));
  }
  if (r.launched) {
    const UpdateCycle::Launched& l = *r.launched;
    fields.emplace_back(L"lvariant", PlayerTypeName(l.type));
    fields.emplace_back(L"lpatch", l.patch ? L"1" : L"0");
    fields.emplace_back(L"lpath", Encoded(l.packagePath));
    fields.emplace_back(L"lversion", Encoded(l.serverVersion));
    fields.emplace_back(L"lerror", Number(l.error));
    fields.emplace_back(L"lstarting", l.installerStarting ? L"1" : L"0");
    fields.emplace_back(L"loffer", Encoded(r.launchedOffer));
    fields.emplace_back(L"lfrom", Encoded(l.installedVersion));
    if (l.rollback) fields.emplace_back(L"lrollback", L"1");
  }
  if (r.heldBack) {
    const HeldBack& h = *r.heldBack;
    fields.emplace_back(L"hvariant", PlayerTypeName(h.type));
    fields.emplace_back(L"hoffered", Encoded(h.offered));
    fields.emplace_back(L"hnumber", h.number ? Number(*h.number) : L"none");
    fields.emplace_back(L"hpercent", Number(h.percent));
  }
  if (r.targetHeld) {
    const TargetHeld& t = *r.targetHeld;
    fields.emplace_back(L"tvariant", PlayerTypeName(t.type));
    fields.emplace_back(L"tabove", t.above ? L"1" : L"0");
    fields.emplace_back(L"tprefix", Encoded(t.prefix));
    fields.emplace_back(L"toffered", Encoded(t.offered));
  }
  if (r.modeWritten) fields.emplace_back(L"mode", Signed(*r.modeWritten));
  std::wstring text;
  for (const auto& [name, value] : fields) text += (text.empty() ? L"" : L" ") + std::wstring(name) + L"=" + value;
  return text;
}

std::optional<Record> Parse(const std::wstring& text) {
  if (text.empty() || text.size() > kMaxTextLength) return std::nullopt;
  // Fields separated by one blank each; the first is the version.
  std::vector<std::pair<std::wstring, std::wstring>> fields;
  for (size_t pos = 0;;) {
    const size_t end = std::min(text.find(L' ', pos), text.size());
    const std::wstring field = text.substr(pos, end - pos);
    const size_t equals = field.find(L'=');
    if (equals == std::wstring::npos || equals == 0) return std::nullopt;
    const std::wstring name = field.substr(0, equals);
    for (wchar_t c : name)
      if (c < L'a' || c > L'z') return std::nullopt;
    const std::wstring value = field.substr(equals + 1);
    for (wchar_t c : value)
      if (!IsSafe(c) && c != L'%') return std::nullopt;
    fields.emplace_back(name, value);
    if (end == text.size()) break;
    pos = end + 1;
  }
  if (fields.front() != std::make_pair(std::wstring(L"v"), std::wstring(kVersion))) return std::nullopt;
  std::map<std::wstring, std::wstring> byName;
  for (size_t i = 1; i < fields.size(); ++i)
    if (!byName.emplace(fields[i].first, fields[i].second).second) return std::nullopt;

  const auto take = [&](const wchar_t* name) -> const std::wstring* {
    const auto found = byName.find(name);
    return found == byName.end() ? nullptr : &found->second;
  };
  // Every field of a group, or none of them.
  const auto group = [&](std::initializer_list<const wchar_t*> names, std::vector<const std::wstring*>& values) {
    values.clear();
    for (const wchar_t* name : names) values.push_back(take(name));
    size_t present = 0;
    for (const std::wstring* value : values) present += value != nullptr;
    return present == 0               ? std::optional<bool>(false)
           : present == values.size() ? std::optional<bool>(true)
                                      : std::nullopt;
  };

  Record r;
  const std::wstring* started = take(L"started");
  const std::wstring* decision = take(L"decision");
  const std::wstring* manifest = take(L"manifest");
  if (!started || !decision || !manifest) return std::nullopt;
  const std::optional<uint64_t> startedAt = Unsigned(*started, UINT64_MAX);
  const std::optional<Decision> decided = DecisionOf(*decision);
  const std::optional<ManifestVerdict> verdict = VerdictOf(*manifest);
  if (!startedAt || !decided || !verdict) return std::nullopt;
  r.startedAt = *startedAt;
  r.decision = *decided;
  r.manifest.verdict = *verdict;

  std::vector<const std::wstring*> v;
  const std::optional<bool> manifestFields =
      group({L"merror", L"mstatus", L"mserial", L"mexpires", L"mhighest", L"mrequired", L"mbytes"}, v);
  if (!manifestFields || *manifestFields != (*verdict != ManifestVerdict::NotAsked)) return std::nullopt;
  if (*manifestFields) {
    const auto error = Unsigned(*v[0], UINT32_MAX), status = Unsigned(*v[1], UINT32_MAX),
               serial = Unsigned(*v[2], UINT64_MAX), highest = Unsigned(*v[4], UINT64_MAX),
               bytes = Unsigned(*v[6], UINT64_MAX);
    const std::optional<int64_t> expires = SignedValue(*v[3]);
    const std::optional<bool> required = Flag(*v[5]);
    if (!error || !status || !serial || !expires || !highest || !required || !bytes) return std::nullopt;
    r.manifest.error = static_cast<uint32_t>(*error);
    r.manifest.httpStatus = static_cast<uint32_t>(*status);
    r.manifest.serial = *serial;
    r.manifest.expires = *expires;
    r.manifest.highestAccepted = *highest;
    r.manifest.required = *required;
    r.manifestBytes = *bytes;
  }

  const std::optional<bool> exchangeFields =
      group({L"xhost", L"xpath", L"xresponded", L"xerror", L"xbytes", L"xbinding"}, v);
  if (!exchangeFields) return std::nullopt;
  if (*exchangeFields) {
    const auto host = Decoded(*v[0]), path = Decoded(*v[1]);
    const std::optional<bool> responded = Flag(*v[2]);
    const auto error = Unsigned(*v[3], UINT32_MAX), bytes = Unsigned(*v[4], UINT64_MAX);
    const std::optional<Binding> binding = BindingOf(*v[5]);
    if (!host || !path || !responded || !error || !bytes || !binding) return std::nullopt;
    r.exchange = Exchange{*host, *path, *responded, static_cast<uint32_t>(*error), *bytes, *binding, 0};
  }
  // Optional, and only with an exchange.
  if (const std::wstring* fault = take(L"xfault")) {
    const std::optional<int64_t> code = SignedValue(*fault);
    if (!r.exchange || !code || *code < INT32_MIN || *code > INT32_MAX || *code == 0) return std::nullopt;
    r.exchange->fault = static_cast<int>(*code);
  }

  const std::optional<bool> uncomparedFields = group({L"uncompared", L"ufault"}, v);
  if (!uncomparedFields) return std::nullopt;
  if (*uncomparedFields) {
    r.uncompared = VariantOf(*v[0]);
    const std::optional<int64_t> fault = SignedValue(*v[1]);
    if (!r.uncompared || !fault || *fault < INT32_MIN || *fault > INT32_MAX) return std::nullopt;
    r.uncomparedFault = static_cast<int>(*fault);
  }

  const std::optional<bool> launchFields =
      group({L"lvariant", L"lpatch", L"lpath", L"lversion", L"lerror", L"lstarting", L"loffer"}, v);
  if (!launchFields) return std::nullopt;
  if (*launchFields) {
    const std::optional<PlayerType> type = VariantOf(*v[0]);
    const std::optional<bool> patch = Flag(*v[1]), starting = Flag(*v[5]);
    const auto path = Decoded(*v[2]), version = Decoded(*v[3]);
    const auto error = Unsigned(*v[4], UINT32_MAX);
    const auto offer = Decoded(*v[6]);
    if (!type || !patch || !path || !version || !error || !starting || !offer) return std::nullopt;
    r.launched =
        UpdateCycle::Launched{*type, *patch, *path, *version, static_cast<uint32_t>(*error), *starting, L"", false};
    r.launchedOffer = *offer;
  }
  // Optional, and only with a launch: records written before they were kept have neither.
  if (const std::wstring* from = take(L"lfrom")) {
    const auto installed = Decoded(*from);
    if (!r.launched || !installed) return std::nullopt;
    r.launched->installedVersion = *installed;
  }
  if (const std::wstring* rollback = take(L"lrollback")) {
    const std::optional<bool> flag = Flag(*rollback);
    if (!r.launched || !flag) return std::nullopt;
    r.launched->rollback = *flag;
  }

  const std::optional<bool> heldFields = group({L"hvariant", L"hoffered", L"hnumber", L"hpercent"}, v);
  if (!heldFields) return std::nullopt;
  if (*heldFields) {
    const std::optional<PlayerType> type = VariantOf(*v[0]);
    const auto offered = Decoded(*v[1]);
    const bool none = *v[2] == L"none";
    const auto number = none ? std::optional<uint64_t>(0) : Unsigned(*v[2], UINT32_MAX);
    const auto percent = Unsigned(*v[3], UINT32_MAX);
    if (!type || !offered || !number || !percent) return std::nullopt;
    r.heldBack =
        HeldBack{*type, *offered, none ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(*number)),
                 static_cast<uint32_t>(*percent)};
  }

  const std::optional<bool> targetFields = group({L"tvariant", L"tabove", L"tprefix", L"toffered"}, v);
  if (!targetFields) return std::nullopt;
  if (*targetFields) {
    const std::optional<PlayerType> type = VariantOf(*v[0]);
    const std::optional<bool> above = Flag(*v[1]);
    const auto prefix = Decoded(*v[2]), offered = Decoded(*v[3]);
    if (!type || !above || !prefix || !offered) return std::nullopt;
    r.targetHeld = TargetHeld{*type, *above, *prefix, *offered};
  }

  if (const std::wstring* mode = take(L"mode")) {
    const std::optional<int64_t> value = SignedValue(*mode);
    if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
    r.modeWritten = static_cast<int>(*value);
  }
  return r;
}

bool Store(const Record& record, const RegistryPort& registry) {
  constexpr uint32_t kTooLong = 206;  // ERROR_FILENAME_EXCED_RANGE
  std::wstring text = Format(record);
  uint32_t result = text.size() > kMaxTextLength ? kTooLong : 0;  // it would not be read back
  text += L'\0';
  std::unique_ptr<RegistryKey> key;
  if (result == 0) result = registry.CreateKey(UpdateState::kKeyPath, RegistryView::Bits32, key);
  if (result == 0)
    result = key->SetValue(kValueName, RegistryType::kString, text.data(),
                           static_cast<uint32_t>(text.size() * sizeof(wchar_t)));
  if (result == 0) return true;
  InstallLog::CodeAndError(LogLevel::Warning, kLogNotStored, result);
  return false;
}

std::optional<Record> Read(const RegistryPort& registry) {
  std::unique_ptr<RegistryKey> key;
  if (registry.OpenKey(UpdateState::kKeyPath, RegistryView::Bits32, RegistryAccess::Read, key) != 0)
    return std::nullopt;
  std::vector<wchar_t> buffer(kMaxTextLength + 1);
  if (!Registry::ReadString(*key, kValueName, buffer.data(), buffer.size())) return std::nullopt;
  return Parse(buffer.data());
}

}  // namespace CycleRecord
