#pragma once

// File digests by path, for host tests of the patch decision: a path without an entry
// fails as an unreadable file would.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "server/file_digest.h"

class FakeDigester : public FileDigester {
 public:
  void Put(const std::wstring& path, const std::string& digest) { digests_[path] = digest; }
  // Paths asked for, with the redirection flag as "0:" or "1:" before each.
  const std::vector<std::wstring>& Asked() const { return asked_; }

  bool Compute(const wchar_t* path, char (&digest)[FileDigest::kTextSize], bool disableRedirection) const override {
    asked_.push_back((disableRedirection ? L"1:" : L"0:") + std::wstring(path));
    const auto found = digests_.find(path);
    if (found == digests_.end() || found->second.size() >= FileDigest::kTextSize) return false;
    std::copy(found->second.begin(), found->second.end(), digest);
    digest[found->second.size()] = '\0';
    return true;
  }

 private:
  std::map<std::wstring, std::string> digests_;
  mutable std::vector<std::wstring> asked_;
};
