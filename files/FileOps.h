#pragma once
// Operations on one entry each, with signed result codes, and program
// launching. No routine shows anything or raises; the caller shows the text
// of a failure. Paths are Windows paths, passed through unchanged.

#include "platform/Progress.h"

#include <cstdint>
#include <string>

// Result codes.
constexpr int32_t foOk = 0;
constexpr int32_t foSameFile = -1;
constexpr int32_t foExists = -2;
constexpr int32_t foMissing = -3;
constexpr int32_t foFolderExists = -4;
constexpr int32_t foCopyFailed = -128;
// The user cancelled: nothing was done, and there is nothing to report.
constexpr int32_t foCancelled = -129;
constexpr int32_t foFileFailed = -255;

// The path of the panel that was deactivated last, read by the one activated.
extern std::string OtherPanelPath;

void GetDiskSpace(char Letter, int64_t& Size, int64_t& Free);
// With a progress, the work runs off the caller's thread and can be
// cancelled (foCancelled, everything left as it was).
int32_t CopyOneFile(const std::string& Source, const std::string& Destination, bool Check,
                    const TProgressPtr& Progress = nullptr);
int32_t MoveOneFile(const std::string& Source, const std::string& Destination, const TProgressPtr& Progress = nullptr);
int32_t DeleteOneFile(const std::string& FileName);
int32_t RemoveFolder(const std::string& Path);
int32_t CreateFolder(const std::string& Path);
std::string FileErrorText(int32_t Code);

// Launch result: above 32 started; 32 or less a failure code.
int32_t RunProgram(const std::string& Directory, const std::string& FileName, const std::string& Parameters);
std::string RunErrorText(int32_t Code);
