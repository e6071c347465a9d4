#include "log/install_log.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "common/log_capture.h"

namespace {

TEST(InstallLogNumber, DecimalTextWithoutPaddingOrGrouping) {
  struct Row {
    int32_t value;
    const wchar_t* text;
  } rows[] = {{0, L"0"},
              {7, L"7"},
              {1220, L"1220"},
              {-1, L"-1"},
              {INT32_MAX, L"2147483647"},
              {INT32_MIN, L"-2147483648"},
              {static_cast<int32_t>(0x80090006u), L"-2146893818"}};
  for (const Row& row : rows) EXPECT_EQ(InstallLog::Number(row.value), row.text) << row.value;
}

TEST(InstallLogFormat, TimestampIsUnpaddedAndLevelWordsAreExact) {
  EXPECT_EQ(InstallLog::FormatEntry({2000, 4, 9, 7, 5, 3, 42}, LogLevel::Error, L"1220 5"),
            L"2000-4-9+7-5-3.42 [error] 1220 5\r\n");
  EXPECT_EQ(InstallLog::FormatEntry({2026, 12, 31, 0, 0, 0, 0}, LogLevel::Info, L"1617"),
            L"2026-12-31+0-0-0.0 [info] 1617\r\n");
  EXPECT_EQ(InstallLog::FormatEntry({2026, 1, 1, 23, 59, 59, 999}, LogLevel::Warning, L""),
            L"2026-1-1+23-59-59.999 [warning] \r\n");
}

TEST(InstallLogFormat, BytesAreUtf16LittleEndianWithoutMark) {
  EXPECT_EQ(InstallLog::Utf16LeBytes(L"A\u00e9\u20ac"), std::string("A\0\xe9\0\xac\x20", 6));
  EXPECT_EQ(InstallLog::Utf16LeBytes(L""), "");
}

TEST(InstallLogLevels, ErrorsAlwaysPassInfoAndWarningOnlyWhenVerbose) {
  {
    LogCapture quiet(false);
    InstallLog::Code(LogLevel::Info, 1617);
    InstallLog::Code(LogLevel::Warning, 1403);
    InstallLog::CodeAndError(LogLevel::Error, 1220, 5);
    EXPECT_EQ(quiet.Messages(), (std::vector<std::wstring>{L"1220 5"}));
  }
  {
    LogCapture verbose(true);
    InstallLog::Code(LogLevel::Info, 1617);
    InstallLog::CodeAndText(LogLevel::Warning, 1403, L"12029");
    InstallLog::CodeAndError(LogLevel::Error, 1302, 0x80070005u);
    EXPECT_EQ(verbose.Messages(), (std::vector<std::wstring>{L"1617", L"1403 12029", L"1302 -2147024891"}));
  }
}

// Scopes nest: an inner capture's entries reach the outer one too, and when it ends the
// outer observer and verbose switch are back, so the outer capture sees every entry.
TEST(InstallLogObserver, NestedScopesPassEntriesOutAndRestoreObserverAndSwitch) {
  InstallLog::SetVerbose(false);
  {
    LogCapture outer(false);
    InstallLog::Code(LogLevel::Error, 1220);
    {
      LogCapture inner(true);
      EXPECT_TRUE(InstallLog::IsVerbose());
      InstallLog::Code(LogLevel::Info, 1617);
      {
        LogCapture innermost(false);
        EXPECT_FALSE(InstallLog::IsVerbose());
        InstallLog::Code(LogLevel::Info, 1618);  // below the level of this scope
        InstallLog::Code(LogLevel::Error, 1302);
        EXPECT_EQ(innermost.Messages(), (std::vector<std::wstring>{L"1302"}));
      }
      EXPECT_TRUE(InstallLog::IsVerbose());
      InstallLog::Code(LogLevel::Warning, 1403);
      EXPECT_EQ(inner.Messages(), (std::vector<std::wstring>{L"1617", L"1302", L"1403"}));
    }
    EXPECT_FALSE(InstallLog::IsVerbose());
    InstallLog::Code(LogLevel::Info, 1619);  // dropped again: the switch is the outer one's
    InstallLog::Code(LogLevel::Error, 1221);
    EXPECT_EQ(outer.Entries(), (std::vector<std::pair<LogLevel, std::wstring>>{{LogLevel::Error, L"1220"},
                                                                               {LogLevel::Info, L"1617"},
                                                                               {LogLevel::Error, L"1302"},
                                                                               {LogLevel::Warning, L"1403"},
                                                                               {LogLevel::Error, L"1221"}}));
  }
  // After the last scope no observer is left: a new capture starts empty and alone.
  LogCapture after(true);
  EXPECT_TRUE(after.Messages().empty());
  InstallLog::Code(LogLevel::Info, 1608);
  EXPECT_EQ(after.Messages(), (std::vector<std::wstring>{L"1608"}));
}

TEST(InstallLogObserver, ScopeWithoutObserverOnlySetsTheSwitchAndStillPassesEntriesOut) {
  LogCapture outer(false);
  {
    const InstallLog::ScopedObserver verboseOnly(nullptr, nullptr, true);
    InstallLog::Code(LogLevel::Info, 1608);
  }
  InstallLog::Code(LogLevel::Info, 1612);
  EXPECT_EQ(outer.Messages(), (std::vector<std::wstring>{L"1608"}));
}

// The entries of one thread, as the service's cycle keeps its own while the control
// handler's thread logs too.
class ThreadEntries {
 public:
  ThreadEntries() : scope_(&ThreadEntries::Record, this) {}
  const std::vector<std::wstring>& Messages() const { return messages_; }

 private:
  static void Record(void* self, LogLevel, const std::wstring& message) {
    static_cast<ThreadEntries*>(self)->messages_.push_back(message);
  }
  std::vector<std::wstring> messages_;
  InstallLog::ScopedThreadObserver scope_;
};

// A thread's scope sees that thread's entries that pass the level test, and never
// another thread's, even one that logs while the scope lives; it leaves the process's
// observer and verbose switch alone, and nested scopes each see the entries of their
// lifetime.
TEST(InstallLogThreadObserver, SeesOnlyItsThreadsEntriesAndLeavesTheProcessObserverAlone) {
  InstallLog::SetVerbose(false);
  LogCapture process(false);
  std::vector<std::wstring> innerSeen;
  {
    ThreadEntries outer;
    EXPECT_FALSE(InstallLog::IsVerbose());
    InstallLog::Code(LogLevel::Error, 1217);
    InstallLog::Code(LogLevel::Info, 1608);  // below the level
    std::thread other([] { InstallLog::Code(LogLevel::Error, 1234); });
    other.join();
    {
      ThreadEntries inner;
      InstallLog::CodeAndError(LogLevel::Error, 1300, 1638);
      innerSeen = inner.Messages();
    }
    InstallLog::Code(LogLevel::Error, 1306);
    EXPECT_EQ(outer.Messages(), (std::vector<std::wstring>{L"1217", L"1300 1638", L"1306"}));
  }
  EXPECT_EQ(innerSeen, std::vector<std::wstring>{L"1300 1638"});
  // Every entry still reached the process's observer, the other thread's too.
  EXPECT_EQ(process.Messages(), (std::vector<std::wstring>{L"1217", L"1234", L"1300 1638", L"1306"}));
  // Once the scopes ended nothing refers to them: a new one starts empty.
  ThreadEntries after;
  InstallLog::Code(LogLevel::Error, 1221);
  EXPECT_EQ(after.Messages(), std::vector<std::wstring>{L"1221"});
}

TEST(InstallLogThreadObserver, ASilencedThreadReachesNoScope) {
  ThreadEntries seen;
  {
    const InstallLog::ScopedSilence silence;
    InstallLog::Code(LogLevel::Error, 1300);
  }
  EXPECT_TRUE(seen.Messages().empty());
}

// A thread error of its own and a sink whose write overwrites it, as the file's open does
// on Windows: the entry leaves the error as the caller had it, for a written entry, one
// the observer alone sees and one below the level.
TEST(InstallLogThreadError, AnEntryLeavesTheThreadsErrorAsItFoundIt) {
  struct FakeError : InstallLog::ThreadError {
    mutable uint32_t value = 0;
    uint32_t Get() const override { return value; }
    void Set(uint32_t error) const override { value = error; }
  } error;
  struct OverwritingSink : InstallLog::Sink {
    explicit OverwritingSink(const FakeError& e) : error(e) {}
    void Append(const std::string& bytes) override {
      error.Set(183);
      appended += bytes.size();
    }
    const FakeError& error;
    size_t appended = 0;
  } sink(error);
  struct FixedClock : Clock {
    uint64_t NowFileTime() const override { return 0; }
    Time NowUtc() const override { return {2000, 4, 9, 7, 5, 3, 42}; }
  } clock;

  InstallLog::SetOutput(&clock, &sink, &error);
  error.value = 1460;
  InstallLog::CodeAndError(LogLevel::Error, 1234, error.Get());
  EXPECT_EQ(error.value, 1460u);
  EXPECT_GT(sink.appended, 0u) << "the sink ran";
  {
    // The observer overwrites it too.
    struct Overwriting {
      static void Observe(void* context, LogLevel, const std::wstring&) { static_cast<FakeError*>(context)->Set(5); }
    };
    const InstallLog::ScopedObserver overwriting(&Overwriting::Observe, &error, false);
    InstallLog::Code(LogLevel::Error, 1300);
    EXPECT_EQ(error.value, 1460u);
  }
  InstallLog::Code(LogLevel::Info, 1609);
  EXPECT_EQ(error.value, 1460u);
  InstallLog::SetOutput(nullptr, nullptr, nullptr);
}

// A silenced thread's entries, errors too, reach neither the observer nor the sink, and
// leave the thread's error alone; other threads, and the same thread once its scopes
// have ended, log as before.
TEST(InstallLogSilence, ASilencedThreadWritesNothingAndOthersGoOn) {
  struct CountingSink : InstallLog::Sink {
    void Append(const std::string&) override { ++appended; }
    int appended = 0;
  } sink;
  struct TouchedError : InstallLog::ThreadError {
    uint32_t Get() const override { return ++reads, 0; }
    void Set(uint32_t) const override {}
    mutable int reads = 0;
  } error;
  struct FixedClock : Clock {
    uint64_t NowFileTime() const override { return 0; }
    Time NowUtc() const override { return {2000, 4, 9, 7, 5, 3, 42}; }
  } clock;
  InstallLog::SetOutput(&clock, &sink, &error);
  LogCapture capture(true);
  {
    const InstallLog::ScopedSilence silence;
    {
      const InstallLog::ScopedSilence nested;
      InstallLog::CodeAndError(LogLevel::Error, 1300, 5);
    }
    InstallLog::Code(LogLevel::Info, 1608);
    // Another thread meanwhile logs as it always does.
    std::thread other([] { InstallLog::Code(LogLevel::Error, 1234); });
    other.join();
  }
  EXPECT_EQ(capture.Messages(), (std::vector<std::wstring>{L"1234"}));
  EXPECT_EQ(sink.appended, 1);
  EXPECT_EQ(error.reads, 1);
  InstallLog::Code(LogLevel::Error, 1306);
  EXPECT_EQ(capture.Messages(), (std::vector<std::wstring>{L"1234", L"1306"}));
  EXPECT_EQ(sink.appended, 2);
  InstallLog::SetOutput(nullptr, nullptr, nullptr);
}

}  // namespace
