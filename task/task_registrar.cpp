/*
 * Turns plain numbers into decisions, without a Windows call of its own: version numbers select
 * the scheduler generation, and draws from a passed-in function become the minute a task starts.
 */
#include "task/task_registrar.h"

namespace {

constexpr uint32_t kPlatformNt = 2;  // VER_PLATFORM_WIN32_NT
constexpr uint32_t kFirstTaskServiceMajor = 6;

}  // namespace

SchedulerGeneration GenerationForVersion(uint32_t platformId, uint32_t majorVersion) {
  return platformId == kPlatformNt && majorVersion >= kFirstTaskServiceMajor ? SchedulerGeneration::TaskService
                                                                             : SchedulerGeneration::Legacy;
}

std::wstring TaskRegistrar::MakeStartBoundary(RandomDraw draw) {
  uint32_t tens = 0;
  uint32_t units = 0;
  uint32_t value = 0;
  if (draw(value)) tens = value % 6;
  if (draw(value)) units = value % 10;
  // Positions 14 and 15 are the minute digits: draws of 27 and 134 give 3 and 4, so 00:34.
  std::wstring text = L"2000-01-01T00:00:00Z";
  text[12] = L'0';
  text[14] = static_cast<wchar_t>(L'0' + tens);
  text[15] = static_cast<wchar_t>(L'0' + units);
  return text;
}

uint16_t TaskRegistrar::MakeStartMinute(RandomDraw draw) {
  uint32_t value = 0;
  return draw(value) ? static_cast<uint16_t>(value % 60) : 0;
}
