#include "codes/log_codes.h"

#include <gtest/gtest.h>

#include "security/certificate_policy.h"
#include "security/signature_verifier.h"
#include "update/installer_launch.h"

#include <cctype>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The program's source folders: every message code the service writes is in one of them,
// the code table's own header included (its source is the table the scan holds them to).
const char* const kProductFolders[] = {"app",    "codes",  "log",  "platform", "update",
                                       "server", "config", "sasm", "task",     "security"};

// Numbers in the code range that the product uses for something other than a message code.
const std::set<std::pair<std::string, int>> kNotMessageCodes = {
    {"task/legacy_scheduler_win.cpp", 1440},  // minutes in a day of the legacy trigger
    {"update/installer_version.h", 1638},     // ERROR_PRODUCT_VERSION, the Windows error of a refused older installer
};

// The text with comments, string literals and character literals blanked out, so that
// only numbers in code remain.
std::string CodeOnly(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '/' && next == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && next == '*') {
      i += 2;
      while (i + 1 < text.size() && !(text[i] == '*' && text[i + 1] == '/')) ++i;
      i += 2;
      out.push_back(' ');
    } else if (c == '"' || c == '\'') {
      ++i;
      while (i < text.size() && text[i] != c) i += text[i] == '\\' ? 2 : 1;
      ++i;
      out.push_back(' ');
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// Every decimal literal from 1100 to 1699 standing on its own (not part of a name, a
// hexadecimal or a longer number).
std::vector<int> CodeRangeNumbers(const std::string& code) {
  std::vector<int> numbers;
  auto isWordChar = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.'; };
  for (size_t i = 0; i < code.size();) {
    if (!std::isdigit(static_cast<unsigned char>(code[i])) || (i > 0 && isWordChar(code[i - 1]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < code.size() && isWordChar(code[end])) ++end;
    const std::string token = code.substr(i, end - i);
    if (token.size() == 4 && token.find_first_not_of("0123456789") == std::string::npos) {
      const int value = std::stoi(token);
      if (value >= 1100 && value <= 1699) numbers.push_back(value);
    }
    i = end;
  }
  return numbers;
}

TEST(LogCodeTable, EveryCodeInTheProductSourcesHasAMeaning) {
  const std::filesystem::path root = PLUVO_SOURCE_DIR;
  std::map<int, std::string> missing;
  size_t filesScanned = 0;
  for (const char* folder : kProductFolders) {
    for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".h" && extension != ".cpp") continue;
      const std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
      if (relative == "codes/log_codes.cpp") continue;
      std::ifstream file(entry.path(), std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      ++filesScanned;
      for (int number : CodeRangeNumbers(CodeOnly(text.str()))) {
        if (kNotMessageCodes.count({relative, number})) continue;
        if (!LogCodes::Find(number)) missing.emplace(number, relative);
      }
    }
  }
  EXPECT_GT(filesScanned, 50u);
  for (const auto& [code, file] : missing) ADD_FAILURE() << "code " << code << " in " << file << " has no meaning";
}

std::string ReadSource(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The code-range numbers of the product's sources other than the table, per file.
std::map<std::string, std::vector<int>> ProductNumbers() {
  const std::filesystem::path root = PLUVO_SOURCE_DIR;
  std::map<std::string, std::vector<int>> numbers;
  for (const char* folder : kProductFolders) {
    for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".h" && extension != ".cpp") continue;
      const std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
      if (relative == "codes/log_codes.cpp") continue;
      numbers[relative] = CodeRangeNumbers(CodeOnly(ReadSource(entry.path())));
    }
  }
  return numbers;
}

// "constexpr int kName = 1234;": the codes a module gives a name.
std::set<int> NamedCodes(const std::string& code) {
  std::set<int> named;
  const std::string marker = "constexpr int k";
  for (size_t at = code.find(marker); at != std::string::npos; at = code.find(marker, at + 1)) {
    const size_t equals = code.find('=', at);
    const size_t end = code.find(';', at);
    if (equals == std::string::npos || end == std::string::npos || equals > end) continue;
    for (int number : CodeRangeNumbers(code.substr(equals + 1, end - equals - 1))) named.insert(number);
  }
  return named;
}

// The table refers to a named code by its module's constant, so the two cannot drift
// apart; a bare number is left only for a code its module writes without a name, and
// every such row is a code the program writes.
TEST(LogCodeTable, RowsNameTheModulesConstantsAndBareRowsAreWritten) {
  std::set<int> named;
  std::set<int> written;
  for (const auto& [file, numbers] : ProductNumbers()) {
    written.insert(numbers.begin(), numbers.end());
    const std::string source = CodeOnly(ReadSource(std::filesystem::path(PLUVO_SOURCE_DIR) / file));
    if (file.size() > 2 && file.substr(file.size() - 2) == ".h") {
      const std::set<int> inHeader = NamedCodes(source);
      named.insert(inHeader.begin(), inHeader.end());
    }
  }
  ASSERT_GT(named.size(), 150u);
  const std::vector<int> bare =
      CodeRangeNumbers(CodeOnly(ReadSource(std::filesystem::path(PLUVO_SOURCE_DIR) / "codes/log_codes.cpp")));
  for (int code : bare) {
    EXPECT_FALSE(named.count(code)) << "row " << code << " is a bare number, but a module header names the code";
    EXPECT_TRUE(written.count(code)) << "row " << code << " is a code no module writes";
  }
  // The named rows are there under their numbers.
  for (int code : named) EXPECT_NE(LogCodes::Find(code), nullptr) << code;
}

TEST(LogCodeTable, TheNamedCodeScanReadsDefinitionsOnly) {
  EXPECT_EQ(NamedCodes("inline constexpr int kA = 1608;  constexpr int kB = 1234; int c = 1400; "
                       "static constexpr int kC = 1632; constexpr int kDepth = 64;"),
            (std::set<int>{1234, 1608, 1632}));
}

TEST(LogCodeTable, TheScanSeesCodesInEveryFormTheModulesUse) {
  const std::string sample =
      "constexpr int kA = 1608;  // 1609 in a comment\n"
      "inline constexpr LogCodes k{1400, 1630};\n"
      "return {1234, 1300};\n"
      "InstallLog::Code(LogLevel::Info, 1612); L\"1613\" 0x1614 k1615 11616 1.617\n"
      "/* 1618 */";
  EXPECT_EQ(CodeRangeNumbers(CodeOnly(sample)), (std::vector<int>{1608, 1400, 1630, 1234, 1300, 1612}));
}

// The rows are in order, each found under its number, each with a text.
TEST(LogCodeTable, RowsAreOrderedAndEachHasItsText) {
  size_t count = 0;
  const LogCodes::Meaning* rows = LogCodes::All(count);
  ASSERT_GT(count, 150u);
  for (size_t i = 0; i < count; ++i) {
    const LogCodes::Meaning& row = rows[i];
    if (i > 0) {
      EXPECT_LT(rows[i - 1].code, row.code);
    }
    EXPECT_EQ(LogCodes::Find(row.code), &row);
    ASSERT_NE(row.text, nullptr);
    EXPECT_NE(std::wstring(row.text), L"") << row.code;
  }
  EXPECT_EQ(LogCodes::Find(1099), nullptr);
  EXPECT_EQ(LogCodes::Find(1700), nullptr);
}

// "constexpr int kName = 1234;": each name a module gives a code, with every value it is
// given anywhere (a name two modules give different codes is ambiguous).
std::map<std::string, std::set<int>> CodeNames() {
  std::map<std::string, std::set<int>> names;
  const std::regex definition(R"(constexpr\s+int\s+(k\w+)\s*=\s*(\d{4})\s*;)");
  for (const auto& [file, numbers] : ProductNumbers()) {
    const std::string source = CodeOnly(ReadSource(std::filesystem::path(PLUVO_SOURCE_DIR) / file));
    for (std::sregex_iterator it(source.begin(), source.end(), definition), end; it != end; ++it) {
      names[(*it)[1]].insert(std::stoi((*it)[2]));
    }
  }
  return names;
}

// The logging wrappers a source defines, "bool Fail(int code, ...) { InstallLog::...(LogLevel::X, code",
// each with the level it writes at; FailWith writes as Fail does.
std::map<std::string, std::string> WrapperLevels(const std::string& source) {
  std::map<std::string, std::string> levels;
  const std::regex wrapper(
      R"((?:bool|void)\s+(Fail|FailWith|Warn)\(int code[^)]*\)\s*\{\s*InstallLog::\w+\(\s*LogLevel::(\w+)\s*,\s*code)");
  for (std::sregex_iterator it(source.begin(), source.end(), wrapper), end; it != end; ++it) {
    levels[(*it)[1]] = (*it)[2];
  }
  if (levels.count("Fail") && !levels.count("FailWith")) levels["FailWith"] = levels["Fail"];
  return levels;
}

// The level each call site writes a code at is the level the table gives it: the log's
// reader is told "error" for what the program logs as an error. Call sites read: the log's
// own calls with their level, and the wrappers' (Fail, FailWith, Warn) with the code first,
// at the level their definition writes (in the file itself, or for update/ in the launch's
// header); a code given by a name is resolved through the modules' definitions.
TEST(LogCodeTable, EachCallSiteWritesItsCodeAtTheTablesLevel) {
  const std::map<std::string, std::set<int>> names = CodeNames();
  const std::regex logCall(
      R"(InstallLog::(?:Code|CodeAndError|CodeAndText|CodeAndNumber)\(\s*LogLevel::(\w+)\s*,\s*([\w:]+))");
  const std::regex wrapperCall(R"((?:^|[^\w:.>])(Fail|FailWith|Warn)\(\s*((?:\w+::)*k\w+|\d{4})\s*[,)])");
  const std::map<std::string, LogLevel> levels = {
      {"Error", LogLevel::Error}, {"Warning", LogLevel::Warning}, {"Info", LogLevel::Info}};
  const std::map<std::string, std::string> launchWrappers =
      WrapperLevels(CodeOnly(ReadSource(std::filesystem::path(PLUVO_SOURCE_DIR) / "update/installer_launch_win.h")));
  ASSERT_EQ(launchWrappers.size(), 3u);
  size_t checked = 0;
  const auto check = [&](const std::string& file, const std::string& level, std::string code) {
    int value = 0;
    if (std::isdigit(static_cast<unsigned char>(code[0]))) {
      value = std::stoi(code);
    } else {
      const size_t colons = code.rfind("::");
      if (colons != std::string::npos) code = code.substr(colons + 2);
      const auto named = names.find(code);
      if (named == names.end() || named->second.size() != 1) return;  // a variable, or ambiguous
      value = *named->second.begin();
    }
    const LogCodes::Meaning* meaning = LogCodes::Find(value);
    ASSERT_NE(meaning, nullptr) << file << ": " << value;
    EXPECT_EQ(static_cast<int>(meaning->level), static_cast<int>(levels.at(level)))
        << file << " writes " << value << " at " << level;
    ++checked;
  };
  for (const auto& [file, numbers] : ProductNumbers()) {
    const std::string source = CodeOnly(ReadSource(std::filesystem::path(PLUVO_SOURCE_DIR) / file));
    for (std::sregex_iterator it(source.begin(), source.end(), logCall), end; it != end; ++it) {
      if (levels.count((*it)[1])) check(file, (*it)[1], (*it)[2]);
    }
    std::map<std::string, std::string> wrappers = WrapperLevels(source);
    if (wrappers.empty() && file.rfind("update/", 0) == 0) wrappers = launchWrappers;
    for (std::sregex_iterator it(source.begin(), source.end(), wrapperCall), end; it != end; ++it) {
      const auto wrapper = wrappers.find((*it)[1]);
      if (wrapper != wrappers.end()) check(file, wrapper->second, (*it)[2]);
    }
  }
  EXPECT_GT(checked, 100u) << "the scan no longer finds the call sites";
}

}  // namespace

namespace {

// Every reason the package check gives for a refusal has its meaning for the log's
// reader.
TEST(LogCodes, EveryPackageCheckErrorHasItsMeaning) {
  namespace SV = SignatureVerifier;
  for (const uint32_t error :
       {SV::kErrorNotOneDerMessage, SV::kErrorMalformed, SV::kErrorTruncated, SV::kErrorUnexpectedTag,
        SV::kErrorNotSignedData, SV::kErrorNoContent, SV::kErrorNoSignedDigest, SV::kErrorDigestMismatch,
        SV::kErrorIssuerNotCa, SV::kErrorChainTooLong, SV::kErrorBadCertificateSignature, SV::kErrorOutsideValidity,
        SV::kErrorWrongUsage, SV::kErrorIssuerPurpose, SV::kErrorPathLength, SV::kErrorUnknownCritical,
        SV::kErrorWeakAlgorithm, SV::kErrorWeakKey, SV::kErrorRevoked}) {
    const wchar_t* text = LogCodes::PackageCheckError(error);
    ASSERT_NE(text, nullptr) << std::hex << error;
    EXPECT_EQ(std::wstring(text).rfind(L"package check: ", 0), 0u) << std::hex << error;
  }
  EXPECT_EQ(LogCodes::PackageCheckError(5), nullptr);  // ERROR_ACCESS_DENIED is the system's
  EXPECT_EQ(LogCodes::PackageCheckError(0), nullptr);
}

}  // namespace

namespace {

// The meanings are what an administrator reads: plain words, not the program's own
// function, class or Windows entry-point names. Quoted names (registry values, pps.cfg
// keys, document attributes) are the administrator's words and stay.
TEST(LogCodes, MeaningsAreInPlainWords) {
  const std::vector<std::wstring> internalWords = {L"::",
                                                   L"ServiceController",
                                                   L"ServiceContext",
                                                   L"ServiceHost",
                                                   L"LoadServiceSettings",
                                                   L"CoInitialize",
                                                   L"WinHttp",
                                                   L"ITask",
                                                   L"CreateService",
                                                   L"DeleteService",
                                                   L"ChangeServiceConfig",
                                                   L"installerHost",
                                                   L"documentHost"};
  size_t count = 0;
  const LogCodes::Meaning* rows = LogCodes::All(count);
  for (size_t i = 0; i < count; ++i) {
    std::wstring text = rows[i].text;
    // Leave out the quoted names.
    for (size_t open = text.find(L'"'); open != std::wstring::npos; open = text.find(L'"')) {
      const size_t close = text.find(L'"', open + 1);
      text.erase(open, close == std::wstring::npos ? std::wstring::npos : close - open + 1);
    }
    for (const std::wstring& word : internalWords)
      EXPECT_EQ(text.find(word), std::wstring::npos) << rows[i].code << ": " << std::string(word.begin(), word.end());
    // A name in brackets at the end, "(IsSilentAutoUpdateEnabled)", names a function.
    const size_t bracket = text.rfind(L'(');
    if (bracket != std::wstring::npos) {
      const std::wstring inside = text.substr(bracket + 1);
      bool camel = false;
      for (size_t k = 1; k + 1 < inside.size(); ++k)
        camel |= iswlower(inside[k - 1]) && iswupper(inside[k]) && iswlower(inside[k + 1]);
      EXPECT_FALSE(camel) << rows[i].code;
    }
  }
  // The package check's own refusal says why through its error, not "or out of memory".
  const std::wstring rejected = LogCodes::Find(InstallerLaunch::kLogPackageRejected)->text;
  EXPECT_EQ(rejected.find(L"memory"), std::wstring::npos);
}

}  // namespace
