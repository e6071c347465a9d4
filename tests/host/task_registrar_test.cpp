/*
 * Checks how a Windows platform and major version select a scheduler generation, how drawn numbers
 * become a start minute, and in what order the default task's state steps and its task operation
 * run. The minute tests script their draws through one static queue, which has to be refilled
 * before each call and is expected to be empty after it. The chain tests pass in lambdas that
 * record their own calls, so the order and the number of calls can be compared with a table.
 */
#include "task/task_registrar.h"
#include "app/commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Both numbers count: only platform 2 with a major of 6 or more gives TaskService. Rows such as
// 5.1 and 5.2 pass the same pair because the minor version is not an argument. The row with
// 0xFFFFFFFF would turn negative, and so Legacy, if the major were compared as a signed number.
TEST(SchedulerGeneration, TaskServiceFromNtSixOnLegacyBeforeAndOffNt) {
  struct Row {
    const char* name;
    uint32_t platform, major;
    SchedulerGeneration expected;
  } rows[] = {
      {"NT 5.1 (XP)", 2, 5, SchedulerGeneration::Legacy},
      {"NT 5.2 (XP x64, Server 2003)", 2, 5, SchedulerGeneration::Legacy},
      {"NT 4.0", 2, 4, SchedulerGeneration::Legacy},
      {"NT 6.0 (Vista)", 2, 6, SchedulerGeneration::TaskService},
      {"NT 6.1, 6.2, 6.3", 2, 6, SchedulerGeneration::TaskService},
      {"NT 10.0", 2, 10, SchedulerGeneration::TaskService},
      {"a far later NT", 2, 0xFFFFFFFFu, SchedulerGeneration::TaskService},
      {"Windows 98 (platform 1)", 1, 4, SchedulerGeneration::Legacy},
      {"platform 1 claiming major 6", 1, 6, SchedulerGeneration::Legacy},
      {"Win32s (platform 0)", 0, 10, SchedulerGeneration::Legacy},
      {"platform 3 (CE) major 6", 3, 6, SchedulerGeneration::Legacy},
      {"a zeroed record (the version call failed)", 0, 0, SchedulerGeneration::Legacy},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(GenerationForVersion(r.platform, r.major), r.expected);
  }
}

// Hands out the queued draws in order; an empty slot is a failed draw.
struct Draws {
  // Static, so that &Draws::Next is a plain function pointer with no object behind it. The queue
  // therefore outlives a test, and each use assigns it afresh.
  static std::vector<std::pair<bool, uint32_t>> queue;
  static bool Next(uint32_t& value) {
    // Calling front() on an empty vector is undefined, so a surplus draw is reported as a test
    // failure and answered as a failed draw.
    if (queue.empty()) {
      ADD_FAILURE() << "more draws than expected";
      return false;
    }
    const auto draw = queue.front();
    queue.erase(queue.begin());
    // A failed draw leaves value as it was, so a caller that ignores the result would compute with
    // whatever the variable held before.
    if (draw.first) value = draw.second;
    return draw.first;
  }
};
std::vector<std::pair<bool, uint32_t>> Draws::queue;

// The first draw modulo 6 gives the tens and the second modulo 10 the units: 0xFFFFFFFF leaves 3
// and 5, hence minute 35. In the last row 23 gives tens 5 and the failed second draw must give 0.
// Reusing the 23 would show as minute 53.
TEST(StartBoundary, MinuteDigitsFromTwoDrawsAndZeroForAFailedOne) {
  struct Row {
    const char* name;
    std::vector<std::pair<bool, uint32_t>> draws;
    const wchar_t* expected;
  } rows[] = {
      {"both fail", {{false, 0}, {false, 0}}, L"2000-01-01T00:00:00Z"},
      {"first fails", {{false, 0}, {true, 7}}, L"2000-01-01T00:07:00Z"},
      {"second fails", {{true, 5}, {false, 0}}, L"2000-01-01T00:50:00Z"},
      {"largest minute", {{true, 5}, {true, 9}}, L"2000-01-01T00:59:00Z"},
      {"values wrap by modulo", {{true, 6}, {true, 10}}, L"2000-01-01T00:00:00Z"},
      {"the largest values", {{true, 0xFFFFFFFFu}, {true, 0xFFFFFFFFu}}, L"2000-01-01T00:35:00Z"},
      {"a failed draw leaves no trace of a value", {{true, 23}, {false, 0}}, L"2000-01-01T00:50:00Z"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Draws::queue = r.draws;
    EXPECT_EQ(TaskRegistrar::MakeStartBoundary(&Draws::Next), r.expected);
    // Next reports a third draw and this line a missing one, so a failed first draw must not skip
    // the second.
    EXPECT_TRUE(Draws::queue.empty()) << "exactly two draws";
  }
}

// 1000003 leaves 1 modulo 6, so the tens digit follows the loop. 7919 leaves 9 modulo 10, so units
// 3 gives 23757 and digit 7, and ten successive units still cover the ten digits. The 240 pairs
// thus reach each of the 60 minutes four times.
TEST(StartBoundary, EveryMinuteIsReachableAndNothingElseChanges) {
  std::set<std::wstring> seen;
  for (uint32_t tens = 0; tens < 12; ++tens) {
    for (uint32_t units = 0; units < 20; ++units) {
      Draws::queue = {{true, tens * 1000003u}, {true, units * 7919u}};
      const std::wstring text = TaskRegistrar::MakeStartBoundary(&Draws::Next);
      // Fatal on a mismatch, because the substr and index calls below need the full length.
      ASSERT_EQ(text.size(), 20u);
      EXPECT_EQ(text.substr(0, 14), L"2000-01-01T00:");
      EXPECT_EQ(text.substr(16), L":00Z");
      const int minute = (text[14] - L'0') * 10 + (text[15] - L'0');
      EXPECT_GE(minute, 0);
      EXPECT_LE(minute, 59);
      seen.insert(text);
    }
  }
  EXPECT_EQ(seen.size(), 60u);
}

// One draw covers the whole range here, unlike the two digits of the boundary text: 0xFFFFFFFF
// modulo 60 is 15.
TEST(LegacyStartMinute, OneDrawModuloSixtyOrZero) {
  const std::pair<std::vector<std::pair<bool, uint32_t>>, uint16_t> rows[] = {
      {{{false, 0}}, 0}, {{{true, 0}}, 0},  {{{true, 59}}, 59},
      {{{true, 60}}, 0}, {{{true, 61}}, 1}, {{{true, 0xFFFFFFFFu}}, 15},
  };
  for (const auto& row : rows) {
    Draws::queue = row.first;
    EXPECT_EQ(TaskRegistrar::MakeStartMinute(&Draws::Next), row.second);
    EXPECT_TRUE(Draws::queue.empty());
  }
}

// The schedule-state chains with one step failing: later steps are skipped, the task
// operation runs regardless, and the creation's result is the task's.
class DefaultTaskChains : public ::testing::Test {
 protected:
  // Builds three steps that note their index before they answer, so the failing step is itself in
  // ran. A failing of -1 matches no step. The lambdas hold this, so a chain must not outlive its
  // fixture.
  ScheduleChain Steps(int failing) {
    ScheduleChain chain;
    for (int i = 0; i < 3; ++i) {
      chain[static_cast<size_t>(i)] = [this, i, failing] {
        ran.push_back(i);
        return i != failing;
      };
    }
    return chain;
  }

  std::vector<int> ran;
};

TEST_F(DefaultTaskChains, StopAtTheFirstFailedStepAndStillReachTheTask) {
  struct Row {
    const char* name;
    int failing;
    std::vector<int> ran;
  } rows[] = {
      {"all succeed", -1, {0, 1, 2}},
      {"first fails", 0, {0}},
      {"second fails", 1, {0, 1}},
      {"third fails", 2, {0, 1, 2}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Both outcomes are tried against each chain: a failed step with a successful registration
    // must give true, which a result combined from the two would not.
    for (bool registered : {true, false}) {
      ran.clear();
      int taskCalls = 0;
      const bool result = Commands::CreateDefaultTaskWith(Steps(r.failing), [&] {
        ++taskCalls;
        return registered;
      });
      EXPECT_EQ(ran, r.ran);
      EXPECT_EQ(taskCalls, 1);
      EXPECT_EQ(result, registered) << "the result is the registration's, not the state's";
    }
    ran.clear();
    int removals = 0;
    Commands::DeleteDefaultTaskWith(Steps(r.failing), [&] {
      ++removals;
      return false;
    });
    EXPECT_EQ(ran, r.ran);
    EXPECT_EQ(removals, 1);
  }
}

// The recorded calls of the other test cannot show whether the task came first, so state and task
// write into one list here.
TEST_F(DefaultTaskChains, TheTaskRunsAfterTheState) {
  std::vector<std::string> order;
  ScheduleChain chain = {[&] { return order.push_back("state 1"), true; },
                         [&] { return order.push_back("state 2"), true; },
                         [&] { return order.push_back("state 3"), true; }};
  static_cast<void>(Commands::CreateDefaultTaskWith(chain, [&] { return order.push_back("task"), true; }));
  EXPECT_EQ(order, (std::vector<std::string>{"state 1", "state 2", "state 3", "task"}));
}

}  // namespace
