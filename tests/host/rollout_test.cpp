// A machine's number in a staged rollout, its spread over many machines, and the
// MachineGuid as the registry gives it.
#include "server/rollout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fakes/fake_registry.h"

namespace {

PlayerVersion V(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return PlayerVersion{a, b, c, d, L""}; }

const PlayerVersion kOffered = V(11, 2, 202, 233);
const std::wstring kKey = L"SOFTWARE\\Microsoft\\Cryptography";

// The i-th of many distinct GUIDs, written as Windows writes MachineGuid.
std::wstring Guid(unsigned i) {
  wchar_t text[40];
  std::swprintf(text, 40, L"%08x-0000-4000-8000-%012llx", i, static_cast<unsigned long long>(i) * 7919u);
  return text;
}

// Each number computed independently of this code, for example for the first row:
//   python3 -c "import hashlib; d = hashlib.sha256(b'f72ee73e-07f0-4da7-afc9-7e9ade0dd491:Plugin:11.2.202.233')
//   .digest(); print(int.from_bytes(d[:8], 'big') % 100)"
// prints 5.
TEST(RolloutMachineNumber, KnownNumbers) {
  struct Row {
    const wchar_t* guid;
    PlayerType type;
    PlayerVersion offered;
    uint32_t number;
  } rows[] = {
      {L"f72ee73e-07f0-4da7-afc9-7e9ade0dd491", PlayerType::Plugin, kOffered, 5},
      {L"f72ee73e-07f0-4da7-afc9-7e9ade0dd491", PlayerType::ActiveX, kOffered, 2},
      {L"f72ee73e-07f0-4da7-afc9-7e9ade0dd491", PlayerType::Pepper, kOffered, 57},
      {L"f72ee73e-07f0-4da7-afc9-7e9ade0dd491", PlayerType::Plugin, V(11, 2, 202, 234), 46},
      {L"f72ee73e-07f0-4da7-afc9-7e9ade0dd491", PlayerType::Plugin, V(12, 0, 0, 0), 78},
      {L"f72ee73e-07f0-4da7-afc9-7e9ade0dd491", PlayerType::Plugin, V(4294967295u, 0, 0, 1), 17},
      // The GUID as stored: another spelling of the same GUID is another machine.
      {L"{F72EE73E-07F0-4DA7-AFC9-7E9ADE0DD491}", PlayerType::Plugin, kOffered, 64},
      {L"3f2504e0-4f89-11d3-9a0c-0305e82c3301", PlayerType::Plugin, kOffered, 88},
      {L"3f2504e0-4f89-11d3-9a0c-0305e82c3301", PlayerType::Pepper, kOffered, 2},
      {L"c0ffee00-1234-4abc-8def-000000000001", PlayerType::Plugin, kOffered, 25},
      {L"00000000-0000-4000-8000-000000000237", PlayerType::Plugin, kOffered, 0},
      {L"00000000-0000-4000-8000-000000000189", PlayerType::Plugin, kOffered, 99},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(row.guid)) + " " + PlayerTypeElementName(row.type) + " " +
                 ::testing::PrintToString(row.offered.Dotted()));
    EXPECT_EQ(Rollout::MachineNumber(row.guid, row.type, row.offered), row.number);
  }
}

TEST(RolloutMachineNumber, VersionTextIsNotPartOfIt) {
  // The number comes from the four numbers the document gave, however it wrote them.
  PlayerVersion written = kOffered;
  written.text = L"11.02.202.0233";
  EXPECT_EQ(Rollout::MachineNumber(L"f72ee73e-07f0-4da7-afc9-7e9ade0dd491", PlayerType::Plugin, written), 5u);
}

TEST(RolloutMachineNumber, TenThousandMachinesSpreadEvenly) {
  std::vector<int> perNumber(100);
  for (unsigned i = 0; i < 10000; ++i) {
    const uint32_t number = Rollout::MachineNumber(Guid(i), PlayerType::Plugin, kOffered);
    ASSERT_LT(number, 100u);
    ++perNumber[number];
  }
  // About 100 each; 60 to 140 is four standard deviations either way.
  for (size_t number = 0; number < perNumber.size(); ++number) {
    SCOPED_TRACE(number);
    EXPECT_GE(perNumber[number], 60);
    EXPECT_LE(perNumber[number], 140);
  }
}

TEST(RolloutMachineNumber, EachReleaseAndVariantHasAGroupOfItsOwn) {
  // The machines in a 50% rollout of one release are no more likely to be in the 50%
  // of the next release, or of another variant, than any others: about half of them.
  int first = 0, nextRelease = 0, otherVariant = 0;
  for (unsigned i = 0; i < 2000; ++i) {
    if (Rollout::MachineNumber(Guid(i), PlayerType::Plugin, kOffered) >= 50) continue;
    ++first;
    nextRelease += Rollout::MachineNumber(Guid(i), PlayerType::Plugin, V(11, 2, 202, 234)) < 50;
    otherVariant += Rollout::MachineNumber(Guid(i), PlayerType::Pepper, kOffered) < 50;
  }
  ASSERT_GT(first, 800);
  EXPECT_GT(nextRelease, first * 2 / 5);
  EXPECT_LT(nextRelease, first * 3 / 5);
  EXPECT_GT(otherVariant, first * 2 / 5);
  EXPECT_LT(otherVariant, first * 3 / 5);
}

TEST(RolloutDecide, NumberOnlyWhereAPercentageBelowAllAsksForIt) {
  const std::wstring guid = L"f72ee73e-07f0-4da7-afc9-7e9ade0dd491";  // Plugin 11.2.202.233: 5
  struct Row {
    const char* name;
    std::optional<std::wstring> guid;
    std::optional<uint32_t> percent;
    std::optional<uint32_t> number;
    bool inRollout;
  } rows[] = {
      {"no rollout", guid, std::nullopt, std::nullopt, true},
      {"no rollout, no GUID", std::nullopt, std::nullopt, std::nullopt, true},
      {"every machine", guid, 100u, std::nullopt, true},
      {"every machine, no GUID", std::nullopt, 100u, std::nullopt, true},
      {"number below", guid, 6u, 5u, true},
      {"number at", guid, 5u, 5u, false},
      {"none", guid, 0u, 5u, false},
      {"no GUID", std::nullopt, 99u, std::nullopt, false},
      {"empty GUID", std::wstring(), 99u, std::nullopt, false},
      {"GUID with a blank", std::wstring(L"f72ee73e 07f0"), 99u, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Rollout::Verdict verdict = Rollout::Decide(row.guid, PlayerType::Plugin, kOffered, row.percent);
    EXPECT_EQ(verdict.number, row.number);
    EXPECT_EQ(verdict.inRollout, row.inRollout);
  }
}

TEST(RolloutMachineGuid, ReadFromTheSixtyFourBitViewAsStored) {
  const std::wstring guid = L"f72ee73e-07f0-4da7-afc9-7e9ade0dd491";
  struct Row {
    const char* name;
    std::wstring stored;
    RegistryView view;
    std::optional<std::wstring> read;
  } rows[] = {
      {"as Windows writes it", guid, RegistryView::Bits64, guid},
      {"braces and capitals kept", L"{F72EE73E-07F0-4DA7-AFC9-7E9ADE0DD491}", RegistryView::Bits64,
       std::wstring(L"{F72EE73E-07F0-4DA7-AFC9-7E9ADE0DD491}")},
      {"64 characters", std::wstring(64, L'a'), RegistryView::Bits64, std::wstring(64, L'a')},
      {"65 characters", std::wstring(65, L'a'), RegistryView::Bits64, std::nullopt},
      {"empty", L"", RegistryView::Bits64, std::nullopt},
      {"a blank", L"f72ee73e 07f0", RegistryView::Bits64, std::nullopt},
      {"a control character", L"f72ee73e\t07f0", RegistryView::Bits64, std::nullopt},
      {"not ASCII", L"f72ee73e-07f0-\u00e9", RegistryView::Bits64, std::nullopt},
      // A 32-bit program's own view: below Wow6432Node on 64-bit Windows, where
      // Windows keeps no MachineGuid. A value there is not the machine's.
      {"only in the 32-bit view", guid, RegistryView::Bits32, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeRegistry registry;
    registry.SetString(kKey, L"MachineGuid", row.stored, row.view);
    EXPECT_EQ(Rollout::ReadMachineGuid(registry), row.read);
    EXPECT_EQ(registry.OpenKeys(), 0);
  }
}

TEST(RolloutMachineGuid, UnreadableIsNone) {
  const std::wstring guid = L"f72ee73e-07f0-4da7-afc9-7e9ade0dd491";
  {
    FakeRegistry registry;
    registry.AddKey(kKey, RegistryView::Bits64);
    EXPECT_EQ(Rollout::ReadMachineGuid(registry), std::nullopt) << "no value";
  }
  {
    FakeRegistry registry;
    EXPECT_EQ(Rollout::ReadMachineGuid(registry), std::nullopt) << "no key";
  }
  for (FakeRegistry::Call call : {FakeRegistry::Call::OpenKey, FakeRegistry::Call::QueryValue}) {
    FakeRegistry registry;
    registry.SetString(kKey, L"MachineGuid", guid, RegistryView::Bits64);
    registry.Fail(call, FakeRegistry::kAccessDenied);
    EXPECT_EQ(Rollout::ReadMachineGuid(registry), std::nullopt);
    EXPECT_EQ(registry.OpenKeys(), 0);
  }
}

}  // namespace
