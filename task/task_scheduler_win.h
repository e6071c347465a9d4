#pragma once

// What the Task Scheduler 2.0 and 1.0 operations share: the published class and
// interface identifiers, the COM security call and the connection to the root folder.

#include "platform/com_api.h"
#include "platform/scoped_handle.h"
#include "platform/win.h"
#include <mstask.h>
#include <taskschd.h>

namespace SchedulerCom {

// Task Scheduler 2.0
inline constexpr CLSID kClsidTaskScheduler = {
    0x0F87369F, 0xA4E5, 0x4CFC, {0xBD, 0x3E, 0x73, 0xE6, 0x15, 0x45, 0x72, 0xDD}};
inline constexpr IID kIidTaskService = {0x2FABA4C7, 0x4DA9, 0x4013, {0x96, 0x97, 0x20, 0xCC, 0x3F, 0xD4, 0x0F, 0x85}};
inline constexpr IID kIidDailyTrigger = {0x126C5CD8, 0xB288, 0x41D5, {0x8D, 0xBF, 0xE4, 0x91, 0x44, 0x6A, 0xDC, 0x5C}};
inline constexpr IID kIidExecAction = {0x4C3D624D, 0xFD6B, 0x49A3, {0xB9, 0xB7, 0x09, 0xCB, 0x3C, 0xD3, 0xF0, 0x47}};
// Task Scheduler 1.0
inline constexpr CLSID kClsidCTaskScheduler = {
    0x148BD52A, 0xA2AB, 0x11CE, {0xB1, 0x1F, 0x00, 0xAA, 0x00, 0x53, 0x05, 0x03}};
inline constexpr IID kIidTaskScheduler = {0x148BD527, 0xA2AB, 0x11CE, {0xB1, 0x1F, 0x00, 0xAA, 0x00, 0x53, 0x05, 0x03}};
inline constexpr CLSID kClsidCTask = {0x148BD520, 0xA2AB, 0x11CE, {0xB1, 0x1F, 0x00, 0xAA, 0x00, 0x53, 0x05, 0x03}};
inline constexpr IID kIidTask = {0x148BD524, 0xA2AB, 0x11CE, {0xB1, 0x1F, 0x00, 0xAA, 0x00, 0x53, 0x05, 0x03}};
inline constexpr IID kIidPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The path of the task store's root folder.
inline constexpr wchar_t kRootFolder[] = L"\\";

// An error entry "CODE LASTERROR", the thread's last error read at this moment.
void LogFailure(int code);

// The process-wide COM security of the Task Scheduler 2.0 operations: packet privacy,
// impersonation, no capabilities, everything else left to COM.
HRESULT InitializeSecurity(const ComApi& com);

// Connects service to the local scheduler as the calling user (four empty VARIANTs) and
// opens the root folder. Logs connectCode or folderCode and returns false on failure.
[[nodiscard]] bool OpenRootFolder(ITaskService* service, ScopedComPtr<ITaskFolder>& folder, int connectCode,
                                  int folderCode);

}  // namespace SchedulerCom
