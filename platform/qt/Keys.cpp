/*
 * Translates Qt key events into Windows virtual key codes and a set of shift flags. VirtualKeyOf
 * tests the letter, digit and function key ranges first, then single keys; ShiftStateOf reads the
 * modifiers separately. Neither keeps any state.
 */
#include "platform/Keys.h"

#include <QKeyEvent>

uint16_t VirtualKeyOf(const QKeyEvent& Event) {
  const int Key = Event.key();
  // Qt gives keypad digits and operators the same key values as the main ones; only this modifier
  // tells them apart.
  const bool Keypad = Event.modifiers() & Qt::KeypadModifier;
  if (Key >= Qt::Key_A && Key <= Qt::Key_Z) return uint16_t(Key);   // same codes
  // A 7 gives 55 on the main keyboard and 96 + 7 = 103 on the keypad.
  if (Key >= Qt::Key_0 && Key <= Qt::Key_9) return uint16_t(Keypad ? 96 + (Key - Qt::Key_0) : Key);
  if (Key >= Qt::Key_F1 && Key <= Qt::Key_F24) return uint16_t(VK_F1 + (Key - Qt::Key_F1));
  switch (Key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    // Shift+Tab arrives as Backtab; the shift itself is reported by ShiftStateOf.
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_Menu: return VK_APPS;
    case Qt::Key_Asterisk: return Keypad ? VK_MULTIPLY : 56;   // or Shift+8
    // The keypad's + and - have codes of their own; the main keyboard's keys
    // share theirs with = and _.
    case Qt::Key_Plus: return Keypad ? VK_ADD : VK_OEM_PLUS;
    case Qt::Key_Equal: return VK_OEM_PLUS;
    case Qt::Key_Minus: return Keypad ? VK_SUBTRACT : VK_OEM_MINUS;
    case Qt::Key_Underscore: return VK_OEM_MINUS;
    case Qt::Key_Slash: return Keypad ? VK_DIVIDE : 191;
    case Qt::Key_Period: return Keypad ? 110 : 190;
    case Qt::Key_Comma: return 188;
    case Qt::Key_Semicolon:
    // Qt names the symbol typed, not the key, so the plain and shifted symbols of one US key are
    // listed together.
    case Qt::Key_Colon: return 186;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return 192;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return 219;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return 220;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return 221;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return 222;
    // Zero means the key has no code here.
    default: return 0;
  }
}

TShiftState ShiftStateOf(const QKeyEvent& Event) {
  const Qt::KeyboardModifiers M = Event.modifiers();
  // Flags add up: Ctrl+Shift gives ssCtrl and ssShift. The Meta and keypad modifiers are left out.
  TShiftState S = 0;
  if (M & Qt::ShiftModifier) S |= ssShift;
  if (M & Qt::AltModifier) S |= ssAlt;
  if (M & Qt::ControlModifier) S |= ssCtrl;
  return S;
}
