#include "update/manifest_check.h"

#include <utility>

#include "log/install_log.h"
#include "server/http_fetcher.h"
#include "update/update_state.h"

namespace SignedManifest {
namespace {

using UpdateCycle::Binding;
using UpdateCycle::ManifestVerdict;

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The documents' exchange against the manifest: the whole body is taken from the inner
// exchange and checked before the first byte of it is handed on.
class BoundExchange : public HttpExchange {
 public:
  BoundExchange(std::unique_ptr<HttpExchange> inner, const TreeManifest::Contents& contents,
                std::vector<UpdateCycle::DocumentRequest>& documents, size_t index)
      : inner_(std::move(inner)), contents_(contents), documents_(documents), index_(index) {}

  bool OpenSession(const std::wstring& userAgent) override { return inner_->OpenSession(userAgent); }
  bool Connect(const std::wstring& host, uint16_t port) override { return inner_->Connect(host, port); }
  bool OpenRequest(const std::wstring& path, bool secure, const TransferLimits& limits) override {
    path_ = path;
    entry_ = TreeManifest::Find(contents_, PathText(path));
    if (!entry_) {
      // Refused before the request is opened: the outcome still names what was refused.
      documents_[index_].path = path;
      documents_[index_].secure = secure;
      Note(Binding::NotListed);
      InstallLog::CodeAndText(LogLevel::Error, kLogDocumentNotListed, path);
      error_ = kErrorNotListed;
      return false;
    }
    return Passed(inner_->OpenRequest(path, secure, limits));
  }
  bool Send() override { return Passed(inner_->Send()); }
  bool ReceiveResponse() override { return Passed(inner_->ReceiveResponse()); }
  bool QueryStatus(uint32_t& status) override { return Passed(inner_->QueryStatus(status)); }
  bool QueryDataAvailable(uint32_t& available) override {
    available = 0;
    if (!checked_ && !TakeBody()) return false;
    available = static_cast<uint32_t>(body_.size() - offset_);
    return true;
  }
  bool ReadData(char* buffer, uint32_t capacity, uint32_t& read) override {
    const size_t left = body_.size() - offset_;
    read = static_cast<uint32_t>(capacity < left ? capacity : left);
    body_.copy(buffer, read, offset_);
    offset_ += read;
    return true;
  }
  void Close() override { inner_->Close(); }
  uint32_t LastError() const override { return error_; }

 private:
  bool Passed(bool ok) {
    if (!ok) error_ = inner_->LastError();
    return ok;
  }

  void Note(Binding binding) { documents_[index_].binding = binding; }

  // Reads the body to its end, or to one byte past its listed size, and keeps it when
  // it is the listed one.
  bool TakeBody() {
    checked_ = true;
    std::string body;
    bool tooLarge = false;
    if (!HttpFetcher::ReadAtMost(*inner_, entry_->size, body, tooLarge)) return Passed(false);
    if (tooLarge || body.size() != entry_->size || Sha256::Of(body) != entry_->sha256) {
      Note(Binding::Mismatch);
      InstallLog::CodeAndText(LogLevel::Error, kLogDocumentMismatch, path_);
      error_ = kErrorMismatch;
      return false;
    }
    Note(Binding::Matched);
    body_ = std::move(body);
    return true;
  }

  std::unique_ptr<HttpExchange> inner_;
  const TreeManifest::Contents& contents_;
  std::vector<UpdateCycle::DocumentRequest>& documents_;
  size_t index_;
  std::wstring path_;
  const TreeManifest::Entry* entry_ = nullptr;
  bool checked_ = false;
  std::string body_;
  size_t offset_ = 0;
  uint32_t error_ = 0;
};

UpdateCycle::ManifestCheck Refused(UpdateCycle::ManifestCheck check, ManifestVerdict verdict) {
  check.verdict = verdict;
  return check;
}

}  // namespace

std::string PathText(const std::wstring& path) {
  std::string text;
  text.reserve(path.size());
  for (wchar_t c : path) {
    if (c < 0x20 || c > 0x7E) return "";
    text.push_back(static_cast<char>(c));
  }
  return text;
}

bool Refuses(ManifestVerdict verdict) {
  return verdict != ManifestVerdict::Absent && verdict != ManifestVerdict::Accepted &&
         verdict != ManifestVerdict::NotAsked;
}

std::unique_ptr<HttpExchange> BoundHttp::NewExchange() const {
  std::unique_ptr<HttpExchange> inner = inner_.NewExchange();
  return std::make_unique<BoundExchange>(std::move(inner), contents_, documents_, documents_.size() - 1);
}

UpdateCycle::ManifestCheck Check(const ServiceSettings& settings, const UpdateCycle::Platform& platform,
                                 const HttpPort& http, TreeManifest::Contents& contents) {
  UpdateCycle::ManifestCheck check;
  const std::optional<uint64_t> stored = UpdateState::ReadManifestSerial(platform.registry);
  check.highestAccepted = stored.value_or(0);
  check.required = settings.manifestRequired || stored.has_value();

  HttpFetcher::StatusFetch fetch =
      HttpFetcher::FetchWithStatus(TreeManifest::kPath, TreeManifest::kMaxSignedBytes, settings.documentHost, http);
  check.httpStatus = fetch.status;
  // No status means no response (or none readable); with 200, an error means the body was cut short.
  if (fetch.status == 0 || (fetch.status == 200 && fetch.error != 0)) {
    check.error = fetch.error;
    InstallLog::CodeAndError(LogLevel::Error, kLogUnavailable, fetch.error);
    return Refused(check, ManifestVerdict::Unavailable);
  }
  if (fetch.status == 404) {
    if (check.required) {
      InstallLog::CodeAndText(LogLevel::Error, kLogMissing, std::to_wstring(check.highestAccepted));
      return Refused(check, ManifestVerdict::Missing);
    }
    InstallLog::Code(LogLevel::Info, kLogAbsent);
    check.verdict = ManifestVerdict::Absent;
    return check;
  }
  if (fetch.status != 200) {
    InstallLog::CodeAndNumber(LogLevel::Error, kLogUnexpectedStatus, static_cast<int32_t>(fetch.status));
    return Refused(check, ManifestVerdict::Unavailable);
  }
  if (fetch.tooLarge) {
    InstallLog::CodeAndNumber(LogLevel::Error, kLogTooLarge, static_cast<int32_t>(TreeManifest::kMaxSignedBytes));
    return Refused(check, ManifestVerdict::Unavailable);
  }

  std::string text;
  if (!platform.actions.VerifyManifest(fetch.body, text, check.error)) {
    InstallLog::CodeAndError(LogLevel::Error, kLogBadSignature, check.error);
    return Refused(check, ManifestVerdict::BadSignature);
  }
  TreeManifest::Contents read;
  if (!TreeManifest::Parse(text, read, check.fault)) {
    InstallLog::CodeAndText(LogLevel::Error, kLogMalformed, Wide(check.fault));
    return Refused(check, ManifestVerdict::Malformed);
  }
  check.serial = read.serial;
  check.expires = read.expires;
  const int64_t now = TreeManifest::UnixSecondsOf(platform.clock.NowFileTime());
  switch (TreeManifest::Judge(read, now, check.highestAccepted)) {
    case TreeManifest::Standing::RolledBack:
      InstallLog::CodeAndText(LogLevel::Error, kLogRolledBack,
                              std::to_wstring(read.serial) + L" " + std::to_wstring(check.highestAccepted));
      return Refused(check, ManifestVerdict::RolledBack);
    case TreeManifest::Standing::Expired:
      InstallLog::CodeAndText(LogLevel::Error, kLogExpired,
                              Wide(TreeManifest::FormatTime(read.expires) + " " + TreeManifest::FormatTime(now)));
      return Refused(check, ManifestVerdict::Expired);
    case TreeManifest::Standing::Current:
      break;
  }
  if ((!stored || read.serial > *stored) && !UpdateState::StoreManifestSerial(read.serial, platform.registry)) {
    InstallLog::Code(LogLevel::Warning, kLogSerialNotStored);
  }
  InstallLog::CodeAndText(LogLevel::Info, kLogAccepted,
                          std::to_wstring(read.serial) + L" " + Wide(TreeManifest::FormatTime(read.expires)));
  contents = std::move(read);
  check.verdict = ManifestVerdict::Accepted;
  return check;
}

}  // namespace SignedManifest
