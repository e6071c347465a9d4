// The document readers on the real 32-bit stack and heap of a Windows process: a
// document nested a few hundred thousand levels deep would overflow the stack in the
// parser and is refused before parsing; memory running out for the document is a
// logged warning, not a crash. The allocation failure is forced: this program replaces
// operator new so that, while g_failLargeAllocations is set, requests of at least 60000
// bytes (the parser's document with its node pool, not the small copy of the body)
// fail as they would when memory is exhausted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "server/current_major.h"
#include "server/patch_document.h"
#include "server/version_document.h"
#include "server/xml_document.h"

namespace {
bool g_failLargeAllocations = false;
}  // namespace

void* operator new(size_t size) {
  if (g_failLargeAllocations && size >= 60000) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

std::string Deep(const std::string& open, const std::string& close, int levels) {
  std::string text;
  text.reserve((open.size() + close.size()) * levels + 200);
  for (int i = 0; i < levels; ++i) text += "<e>";
  for (int i = 0; i < levels; ++i) text += "</e>";
  return open + text + close;
}

const std::string kCurrentMajor = "<version><Player major=\"11\" majorBeta=\"12\">";
const std::string kVersion =
    "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/><SAUConfig "
    "checkFrequency=\"24\">";
const std::string kPatch = "<patch><Plugin hash32=\"x\" hash64=\"y\" path=\"p\">";

struct Outcome {
  bool accepted;
  std::vector<std::wstring> log;
};

std::unique_ptr<PlayerUpdate> PluginRecord() {
  return std::make_unique<PlayerUpdate>(PlayerType::Plugin, 11, 12, PlayerVersion{}, PlayerVersion{},
                                        PlayerVersion{11, 2, 202, 228, L""}, true);
}

Outcome ReadCurrentMajor(const std::string& body) {
  LogCapture log;
  PlayerRecords records;
  std::optional<int32_t> frequency;
  const bool accepted = ParseCurrentMajorDocument(body.c_str(), records, frequency,
                                                  CurrentMajorDocument::InstalledRecords(SystemRegistry()))
                            .Accepted();
  return {accepted, log.Messages()};
}
Outcome ReadVersion(const std::string& body) {
  LogCapture log;
  auto record = PluginRecord();
  std::optional<int32_t> frequency = 1;
  const bool accepted = ParseVersionDocument(frequency, record, body.c_str()).Accepted();
  return {accepted, log.Messages()};
}
Outcome ReadPatch(const std::string& body) {
  LogCapture log;
  auto record = PluginRecord();
  const bool accepted = ParsePatchDocument(record, body.c_str(), [](PlayerUpdate&) {}).Accepted();
  return {accepted, log.Messages()};
}

struct Reader {
  const char* name;
  Outcome (*read)(const std::string&);
  std::string open, close;
  const wchar_t* malformed;
  const wchar_t* noMemory;
} const kReaders[] = {
    {"currentmajor.xml", ReadCurrentMajor, kCurrentMajor, "</Player></version>", L"1457", L"1456"},
    {"version.xml", ReadVersion, kVersion, "</SAUConfig></version>", L"1431", L"1410"},
    {"patch.xml", ReadPatch, kPatch, "</Plugin></patch>", L"1444", L"1443"},
};

TEST(DocumentReadersOnTheRealStack, RefuseDeepNestingBeforeParsing) {
  for (const Reader& reader : kReaders) {
    // The documents' own two levels plus the nested ones.
    EXPECT_TRUE(reader.read(Deep(reader.open, reader.close, XmlDocument::kMaxDepth - 2)).accepted) << reader.name;
    for (int levels : {XmlDocument::kMaxDepth - 1, 300000}) {
      const Outcome outcome = reader.read(Deep(reader.open, reader.close, levels));
      EXPECT_FALSE(outcome.accepted) << reader.name << " " << levels;
      EXPECT_EQ(outcome.log, std::vector<std::wstring>{reader.malformed}) << reader.name << " " << levels;
    }
  }
}

TEST(DocumentReadersOnTheRealStack, MemoryRunningOutForTheDocumentIsAWarning) {
  for (const Reader& reader : kReaders) {
    const std::string body = reader.open + reader.close;
    ASSERT_TRUE(reader.read(body).accepted) << reader.name;
    g_failLargeAllocations = true;
    const Outcome outcome = reader.read(body);
    g_failLargeAllocations = false;
    EXPECT_FALSE(outcome.accepted) << reader.name;
    EXPECT_EQ(outcome.log, std::vector<std::wstring>{reader.noMemory}) << reader.name;
  }
}

}  // namespace
