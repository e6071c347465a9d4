#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "server/player_type.h"

// What a reader of a server document ("currentmajor.xml", "version.xml", "patch.xml")
// made of it, as a value the cycle keeps and other programs read: accepted, or the first
// fault the reader found, with the log code it wrote for that fault (whose meaning is the
// code table's row) and what the fault means for the document.
struct DocumentVerdict {
  enum class Kind {
    NotRead,          // there was no text to read (nothing was logged)
    Accepted,         // read: what the cycle needs of it was taken
    Rejected,         // not well-formed, or without what the cycle needs: nothing of it is used
    NoOffer,          // well-formed, but without an element of the variant: the server offers it nothing
    EntryIncomplete,  // a patch offer's entry lacks what it needs: the walk ends, the offers before it stand
  };
  Kind kind = Kind::NotRead;
  int code = 0;  // the reader's log code of the fault; 0 for NotRead and Accepted
  // "patch.xml": the offers the walk passed that have no entry of the variant (each
  // logged with its code, and no fault of the document).
  uint32_t offersWithoutEntry = 0;

  static constexpr DocumentVerdict Accept() { return {Kind::Accepted, 0, 0}; }
  [[nodiscard]] bool Accepted() const { return kind == Kind::Accepted; }
  explicit operator bool() const { return Accepted(); }
  [[nodiscard]] bool operator==(const DocumentVerdict& other) const {
    return kind == other.kind && code == other.code && offersWithoutEntry == other.offersWithoutEntry;
  }
  bool operator!=(const DocumentVerdict& other) const { return !(*this == other); }
};

// One code a reader writes and the verdict it stands for: each reader lists every fault
// it reports in such a table (kFaults), the one place a code's meaning for the document
// is decided.
struct DocumentFault {
  int code;
  DocumentVerdict::Kind kind;
};

// The verdict of code in a reader's table of faults; NotRead (code 0) when the table does
// not list it.
template <size_t N>
constexpr DocumentVerdict VerdictOf(const DocumentFault (&faults)[N], int code) {
  for (const DocumentFault& fault : faults)
    if (fault.code == code) return {fault.kind, code, 0};
  return {};
}

// What a reader made of one document body of an update check.
struct DocumentReading {
  std::wstring path;                  // the request path the body came from
  std::optional<PlayerType> variant;  // the variant it was read for; nothing for "currentmajor.xml"
  DocumentVerdict verdict;
};

// The verdict of code in any of the three readers' tables (the document fetch's own
// codes are none of them); NotRead when no reader writes it.
DocumentVerdict ReaderVerdictOf(int code);

// "not-read", "accepted", "rejected", "no-offer", "entry-incomplete": the names the
// companion and the cycle's record use.
const wchar_t* DocumentVerdictName(DocumentVerdict::Kind kind);
