#include "tools/diag/explain.h"

#include "log/install_log.h"
#include "codes/log_codes.h"
#include "server/player_type.h"
#include "tools/diag/diag_text.h"
#include "update/installer_launch.h"
#include "update/update_state.h"

namespace Explain {
namespace {

constexpr uint32_t kAccessDenied = 5;

using Writes = std::vector<RefusedWrite>;

// A key that reads through and refuses every change, noting what it was asked to write.
class ReadOnlyKey : public RegistryKey {
 public:
  ReadOnlyKey(std::unique_ptr<RegistryKey> inner, std::wstring path, Writes& writes)
      : inner_(std::move(inner)), path_(std::move(path)), writes_(writes) {}
  uint32_t QueryValue(const wchar_t* name, void* buffer, uint32_t& size) override {
    if (!inner_) return 2;
    return inner_->QueryValue(name, buffer, size);
  }
  uint32_t SetValue(const wchar_t* name, uint32_t type, const void* data, uint32_t size) override {
    writes_.push_back({path_, name ? name : L"", type, std::string(static_cast<const char*>(data), size)});
    return kAccessDenied;
  }
  uint32_t DeleteValue(const wchar_t* name) override {
    writes_.push_back({path_, std::wstring(L"-") + (name ? name : L""), 0, {}});
    return kAccessDenied;
  }

 private:
  std::unique_ptr<RegistryKey> inner_;
  std::wstring path_;
  Writes& writes_;
};

class ReadOnlyRegistry : public RegistryPort {
 public:
  ReadOnlyRegistry(const RegistryPort& inner, Writes& writes) : inner_(inner), writes_(writes) {}
  uint32_t OpenKey(const wchar_t* path, RegistryView view, RegistryAccess access,
                   std::unique_ptr<RegistryKey>& key) const override {
    key.reset();
    if (access != RegistryAccess::Read) {
      // Opened to delete or set values: hand out a key that refuses and records.
      key = std::make_unique<ReadOnlyKey>(nullptr, path, writes_);
      return 0;
    }
    std::unique_ptr<RegistryKey> inner;
    const uint32_t result = inner_.OpenKey(path, view, RegistryAccess::Read, inner);
    if (result == 0) key = std::make_unique<ReadOnlyKey>(std::move(inner), path, writes_);
    return result;
  }
  uint32_t CreateKey(const wchar_t* path, RegistryView, std::unique_ptr<RegistryKey>& key) const override {
    key = std::make_unique<ReadOnlyKey>(nullptr, path, writes_);
    return 0;
  }

 private:
  const RegistryPort& inner_;
  Writes& writes_;
};

// An exchange that notes the URL of every request it sends.
class NotingExchange : public HttpExchange {
 public:
  NotingExchange(std::unique_ptr<HttpExchange> inner, std::vector<std::wstring>& requests)
      : inner_(std::move(inner)), requests_(requests) {}
  bool OpenSession(const std::wstring& userAgent) override { return inner_->OpenSession(userAgent); }
  bool Connect(const std::wstring& host, uint16_t port) override {
    host_ = host;
    return inner_->Connect(host, port);
  }
  bool OpenRequest(const std::wstring& path, bool secure) override {
    requests_.push_back((secure ? L"https://" : L"http://") + host_ + path);
    return inner_->OpenRequest(path, secure);
  }
  bool Send() override { return inner_->Send(); }
  bool ReceiveResponse() override { return inner_->ReceiveResponse(); }
  bool QueryDataAvailable(uint32_t& available) override { return inner_->QueryDataAvailable(available); }
  bool ReadData(char* buffer, uint32_t capacity, uint32_t& read) override {
    return inner_->ReadData(buffer, capacity, read);
  }
  void Close() override { inner_->Close(); }
  uint32_t LastError() const override { return inner_->LastError(); }

 private:
  std::unique_ptr<HttpExchange> inner_;
  std::vector<std::wstring>& requests_;
  std::wstring host_;
};

class NotingHttp : public HttpPort {
 public:
  NotingHttp(const HttpPort& inner, std::vector<std::wstring>& requests) : inner_(inner), requests_(requests) {}
  std::unique_ptr<HttpExchange> NewExchange() const override {
    return std::make_unique<NotingExchange>(inner_.NewExchange(), requests_);
  }

 private:
  const HttpPort& inner_;
  std::vector<std::wstring>& requests_;
};

void Record(void* entries, LogLevel level, const std::wstring& message) {
  static_cast<std::vector<std::pair<LogLevel, std::wstring>>*>(entries)->emplace_back(level, message);
}

using DiagText::VariantName;

bool Logged(const Explanation& e, int code) {
  const std::wstring text = InstallLog::Number(code);
  for (const auto& entry : e.entries)
    if (entry.second == text || entry.second.rfind(text + L" ", 0) == 0) return true;
  return false;
}

// The entries of the cycle that are only "started" and "ended".
bool IsFrame(const std::wstring& message) {
  return message == InstallLog::Number(UpdateCycle::kLogStarted) || message == InstallLog::Number(UpdateCycle::kLogEnded);
}

std::wstring Meaning(const std::wstring& message) {
  const size_t blank = message.find(L' ');
  const std::wstring code = message.substr(0, blank);
  if (code.empty() || code.find_first_not_of(L"0123456789") != std::wstring::npos || code.size() > 5) return L"";
  const LogCodes::Meaning* meaning = LogCodes::Find(std::stoi(code));
  return meaning ? meaning->text : L"";
}

std::wstring WriteText(const RefusedWrite& write) {
  std::wstring text = L"HKLM\\" + write.path + L" " + write.value;
  const auto* b = reinterpret_cast<const unsigned char*>(write.bytes.data());
  if (write.type == RegistryType::kDword && write.bytes.size() == 4) {
    text += L" = " + std::to_wstring(*UpdateState::NumberFromBytes(b, 4));
  } else if (write.type == RegistryType::kQword && write.bytes.size() == 8) {
    const uint64_t value = *UpdateState::LastUpdateCheckFromBytes(b, 8);
    text += L" = " + (value == 0 ? std::wstring(L"0") : DiagText::FormatTime(DiagText::TimeOfFileTime(value)) + L" UTC");
  }
  return text;
}

std::wstring Reason(const Explanation& e, const LaunchPlaces& places) {
  switch (e.outcome) {
    case Outcome::ModeNotSilent:
      if (e.autoUpdateDisabled) return L"Nothing: auto-update is disabled (AutoUpdateDisable in pps.cfg).";
      return L"Nothing: silent updating is not enabled (SilentAutoUpdateEnable in pps.cfg is not true; notify mode).";
    case Outcome::NotDue:
      return L"Nothing: no check is due yet (LastUpdateCheck + CheckFrequency days has not passed).";
    case Outcome::CurrentMajorFailed:
      return L"No update: the current-major document could not be fetched or was rejected; the next check would be "
             L"due in one day.";
    case Outcome::NothingToUpdate:
      return L"No update: no installed variant is out of date (or may be updated silently); the schedule would move "
             L"on.";
    case Outcome::AttemptLimit:
      return L"No update: UpdateAttempts has reached its limit; silent updating would be switched off (notify mode "
             L"written into pps.cfg).";
    case Outcome::InstallerWouldStart: {
      const Launch& l = *e.launch;
      std::wstring text = L"Update " + VariantName(l.type) + L" to " +
                          (l.serverVersion.empty() ? std::wstring(L"the server's version") : l.serverVersion) +
                          L" with the " + (l.patch ? L"patch" : L"full installer") + L": download http://" +
                          places.installerHost + l.requestPath + L" into a new folder below " + places.tempFolder +
                          L", verify its signature, write " + places.installerFile + L" and start \"" +
                          l.commandLine + L"\". The schedule would stay as it is.";
      return text;
    }
  }
  return L"";
}

// The cycle's actions, noted in the explanation and never done: the launch as the
// installer would start (the attempt it would count is noted, not written), the switch
// of the mode, no platform error; the leftovers of dead downloads are left alone
// (explaining changes nothing).
class NotingActions final : public UpdateCycle::Actions {
 public:
  explicit NotingActions(Explanation& e) : e_(e) {}
  bool LaunchInstaller(const PlayerUpdate& record, const InstallerLaunch::LaunchControl& control) const override {
    e_.launch = Launch{record.type, record.patchMatched, InstallerLaunch::RequestPath(record),
                       InstallerLaunch::CommandLine(record.patchMatched), record.serverVersion.text};
    if (control.installerStarting) control.installerStarting();
    return true;
  }
  bool SetAutoUpdateMode(int mode) const override {
    e_.modeSwitchedTo = mode;
    return true;
  }
  uint32_t LastError() const override { return 0; }
  void RemoveDownloadLeftovers(uint64_t) const override {}

 private:
  Explanation& e_;
};

}  // namespace

const wchar_t* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::ModeNotSilent: return L"mode-not-silent";
    case Outcome::NotDue: return L"not-due";
    case Outcome::CurrentMajorFailed: return L"current-major-failed";
    case Outcome::NothingToUpdate: return L"nothing-to-update";
    case Outcome::AttemptLimit: return L"attempt-limit";
    case Outcome::InstallerWouldStart: return L"installer-would-start";
  }
  return L"";
}

Explanation Run(const ServiceSettings& settings, const Environment& environment) {
  Explanation e;
  e.autoUpdateDisabled = settings.autoUpdateDisabled;
  e.silentAutoUpdateEnabled = settings.silentAutoUpdateEnabled;
  const ReadOnlyRegistry registry(environment.registry, e.refusedWrites);
  const NotingHttp http(environment.http, e.requests);
  e.checkDue = UpdateState::IsCheckDue(registry, environment.clock);
  const NotingActions actions(e);
  const UpdateCycle::Platform readOnly{{http, registry, environment.clock, environment.digests}, actions};
  {
    const InstallLog::ScopedObserver capture(&Record, &e.entries, true);
    UpdateCycle::Run(settings, readOnly);
  }
  if (settings.autoUpdateDisabled || !settings.silentAutoUpdateEnabled) {
    e.outcome = Outcome::ModeNotSilent;
  } else if (!e.checkDue) {
    e.outcome = Outcome::NotDue;
  } else if (e.launch) {
    e.outcome = Outcome::InstallerWouldStart;
  } else if (e.modeSwitchedTo) {
    e.outcome = Outcome::AttemptLimit;
  } else if (Logged(e, UpdateCycle::kLogCurrentMajorFailed)) {
    e.outcome = Outcome::CurrentMajorFailed;
  } else {
    e.outcome = Outcome::NothingToUpdate;
  }
  return e;
}

std::wstring FormatText(const Explanation& e, const LaunchPlaces& places) {
  std::wstring text = L"Next update cycle: " + std::wstring(OutcomeName(e.outcome)) + L"\r\n";
  text += Reason(e, places) + L"\r\n";
  if (!e.requests.empty()) {
    text += L"Documents fetched:\r\n";
    for (const std::wstring& url : e.requests) text += L"  " + url + L"\r\n";
  }
  if (!e.refusedWrites.empty()) {
    text += L"The cycle would write (not written):\r\n";
    for (const RefusedWrite& write : e.refusedWrites) text += L"  " + WriteText(write) + L"\r\n";
  }
  bool header = false;
  for (const auto& entry : e.entries) {
    if (IsFrame(entry.second)) continue;
    if (!header) text += L"What the cycle would log:\r\n";
    header = true;
    const std::wstring meaning = Meaning(entry.second);
    text += L"  [" + std::wstring(entry.first == LogLevel::Error ? L"error" : entry.first == LogLevel::Warning ? L"warning" : L"info") +
            L"] " + entry.second + (meaning.empty() ? L"" : L": " + meaning) + L"\r\n";
  }
  return text;
}

std::wstring FormatJson(const Explanation& e, const LaunchPlaces& places) {
  using DiagText::JsonString;
  std::wstring json = L"{\"outcome\":" + JsonString(OutcomeName(e.outcome));
  json += L",\"reason\":" + JsonString(Reason(e, places));
  json += L",\"autoUpdateDisabled\":" + std::wstring(e.autoUpdateDisabled ? L"true" : L"false");
  json += L",\"silentAutoUpdateEnabled\":" + std::wstring(e.silentAutoUpdateEnabled ? L"true" : L"false");
  json += L",\"checkDue\":" + std::wstring(e.checkDue ? L"true" : L"false");
  if (e.launch) {
    const Launch& l = *e.launch;
    json += L",\"launch\":{\"variant\":" + JsonString(VariantName(l.type)) +
            L",\"package\":" + JsonString(l.patch ? L"patch" : L"full") +
            L",\"url\":" + JsonString(L"http://" + places.installerHost + l.requestPath) +
            L",\"commandLine\":" + JsonString(l.commandLine) + L",\"serverVersion\":" + JsonString(l.serverVersion) +
            L",\"tempFolder\":" + JsonString(places.tempFolder) + L",\"installerFile\":" +
            JsonString(places.installerFile) + L"}";
  }
  if (e.modeSwitchedTo) json += L",\"modeSwitchedTo\":" + InstallLog::Number(*e.modeSwitchedTo);
  json += L",\"requests\":[";
  for (size_t i = 0; i < e.requests.size(); ++i) json += (i ? L"," : L"") + JsonString(e.requests[i]);
  json += L"],\"refusedWrites\":[";
  for (size_t i = 0; i < e.refusedWrites.size(); ++i) json += (i ? L"," : L"") + JsonString(WriteText(e.refusedWrites[i]));
  json += L"],\"entries\":[";
  for (size_t i = 0; i < e.entries.size(); ++i) json += (i ? L"," : L"") + JsonString(e.entries[i].second);
  return json + L"]}";
}

}  // namespace Explain
