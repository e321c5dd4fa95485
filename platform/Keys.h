#pragma once
// Key codes and modifier states as the handlers see them: the Windows
// virtual-key codes, translated from the toolkit's keys by the layer.

#include <cstdint>

constexpr uint16_t VK_BACK = 8;
constexpr uint16_t VK_TAB = 9;
constexpr uint16_t VK_RETURN = 13;
constexpr uint16_t VK_ESCAPE = 27;
constexpr uint16_t VK_SHIFT = 16;
constexpr uint16_t VK_CONTROL = 17;
constexpr uint16_t VK_MENU = 18;        // Alt
constexpr uint16_t VK_CAPITAL = 20;     // Caps Lock
constexpr uint16_t VK_SPACE = 32;
constexpr uint16_t VK_PRIOR = 33;
constexpr uint16_t VK_NEXT = 34;
constexpr uint16_t VK_END = 35;
constexpr uint16_t VK_HOME = 36;
constexpr uint16_t VK_LEFT = 37;
constexpr uint16_t VK_UP = 38;
constexpr uint16_t VK_RIGHT = 39;
constexpr uint16_t VK_DOWN = 40;
constexpr uint16_t VK_INSERT = 45;
constexpr uint16_t VK_DELETE = 46;
constexpr uint16_t VK_APPS = 93;        // the menu key
constexpr uint16_t VK_MULTIPLY = 106;   // numeric keypad *
constexpr uint16_t VK_ADD = 107;        // numeric keypad +
constexpr uint16_t VK_SUBTRACT = 109;   // numeric keypad -
constexpr uint16_t VK_DIVIDE = 111;     // numeric keypad /
constexpr uint16_t VK_F1 = 112;
constexpr uint16_t VK_F2 = 113;
constexpr uint16_t VK_F3 = 114;
constexpr uint16_t VK_F4 = 115;
constexpr uint16_t VK_F5 = 116;
constexpr uint16_t VK_F6 = 117;
constexpr uint16_t VK_F7 = 118;
constexpr uint16_t VK_F8 = 119;
constexpr uint16_t VK_F10 = 121;
constexpr uint16_t VK_OEM_PLUS = 187;   // main keyboard = and +
constexpr uint16_t VK_OEM_MINUS = 189;  // main keyboard - and _

enum TShiftFlag : uint8_t { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = uint8_t;

class QKeyEvent;
// 0 for a key that has no code here.
uint16_t VirtualKeyOf(const QKeyEvent& Event);
TShiftState ShiftStateOf(const QKeyEvent& Event);
