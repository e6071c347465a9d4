// Reads arbitrary bytes as the text of the cycle record ("LastCycle", which the companion
// reads back from the registry) and checks the reader against its writer: a record it
// accepts is written again as printable ASCII that reads back to the same record, and
// writing that record again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/cycle_record.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each byte one character; a byte 0xFF followed by two more makes one 16-bit unit, so
  // that texts beyond Latin-1 are tried too.
  std::wstring text;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF && i + 2 < size) {
      text.push_back(static_cast<wchar_t>(data[i + 1] << 8 | data[i + 2]));
      i += 2;
    } else {
      text.push_back(static_cast<wchar_t>(data[i]));
    }
  }
  const std::optional<CycleRecord::Record> record = CycleRecord::Parse(text);
  if (!record) return 0;
  const std::wstring written = CycleRecord::Format(*record);
  for (wchar_t c : written) Check(c >= 0x20 && c < 0x7F);
  const std::optional<CycleRecord::Record> again = CycleRecord::Parse(written);
  Check(again && *again == *record);
  Check(CycleRecord::Format(*again) == written);
  return 0;
}
