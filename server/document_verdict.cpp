#include "server/document_verdict.h"

#include "server/current_major.h"
#include "server/patch_document.h"
#include "server/version_document.h"

DocumentVerdict ReaderVerdictOf(int code) {
  for (const DocumentVerdict verdict :
       {VerdictOf(VersionDocument::kFaults, code), VerdictOf(PatchDocument::kFaults, code),
        VerdictOf(CurrentMajorDocument::kFaults, code)})
    if (verdict.kind != DocumentVerdict::Kind::NotRead) return verdict;
  return {};
}

const wchar_t* DocumentVerdictName(DocumentVerdict::Kind kind) {
  switch (kind) {
    case DocumentVerdict::Kind::NotRead:
      return L"not-read";
    case DocumentVerdict::Kind::Accepted:
      return L"accepted";
    case DocumentVerdict::Kind::Rejected:
      return L"rejected";
    case DocumentVerdict::Kind::NoOffer:
      return L"no-offer";
    case DocumentVerdict::Kind::EntryIncomplete:
      return L"entry-incomplete";
  }
  return L"";
}
