/*
 * Holds display strings, size thresholds, picture numbers and colours as inline constants, so the
 * sources that include it share one definition of each.
 */
#pragma once
// Fixed texts and values used across the program.

#include <cstdint>

inline constexpr const char* cFolderSize = "<ПАПКА>";
// AttrToText takes just the first character of each attribute text, so none of these four may be
// empty.
inline constexpr const char* cAttrReadOnly = "r";
inline constexpr const char* cAttrArchive = "a";
inline constexpr const char* cAttrHidden = "h";
inline constexpr const char* cAttrSystem = "s";
inline constexpr int64_t cBytesLimit = 99999;
// Equals 100000 * 1024, so the largest size shown in Кбайт reads 100 000.
inline constexpr int64_t cKBytesLimit = 102400000;
inline constexpr const char* cBytes = "байт";
inline constexpr const char* cKBytes = "Кбайт";
inline constexpr const char* cMBytes = "Мбайт";
inline constexpr const char* cSpace = " ";
inline constexpr const char* cSortNone = "\u2022";   // "•"
inline constexpr const char* cSortAsc = "+";
inline constexpr const char* cSortDesc = "-";
inline constexpr const char* cFolderOpen = "[";
inline constexpr const char* cFolderClose = "]";
inline constexpr int cNoMarkImage = -1;
inline constexpr int cMarkImage = 9;
inline constexpr uint32_t cActiveColor = 0x800000;    // navy, $00BBGGRR
inline constexpr uint32_t cInactiveColor = 0x808080;  // grey
inline constexpr const char* cEditor = "notepad.exe";
