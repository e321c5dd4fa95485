#include "platform/Text.h"

#include "platform/Drives.h"
#include "platform/Work.h"
#include "platform/linux/WordSort.h"

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <pthread.h>
#include <time.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// The collation locale of the user's environment, as the C library would
// choose it; "C" and "POSIX" collate by the root rules.
std::string CollationLocale() {
  for (const char* Var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* Value = std::getenv(Var);
    if (Value == nullptr || *Value == 0) continue;
    std::string Name(Value);
    size_t Cut = Name.find_first_of(".@");
    if (Cut != std::string::npos) Name.resize(Cut);
    if (Name == "C" || Name == "POSIX") return "";
    return Name;
  }
  return "";
}

// Opened once, then cloned per thread.
const UCollator* MasterCollator() {
  static UCollator* Master = [] {
    std::u16string Rules;
    UCollator* C = nullptr;
    if (LocaleRules(CollationLocale().c_str(), Rules)) {
      C = OpenReadyWordSort(Rules);
      if (C == nullptr) C = OpenWordSortFromRules(Rules);
    }
    return C != nullptr ? C : OpenWordSortFromRules(u"");
  }();
  return Master;
}

struct TThreadCollator {
  UCollator* FCollator = nullptr;
  std::vector<UChar> FBuffer;
  ~TThreadCollator() {
    if (FCollator != nullptr) ucol_close(FCollator);
  }
};

// Each thread's clone sits in a thread-specific slot that is freed when the
// thread ends. Not a thread_local object: the C library allocates to register
// its destructor and ends the program when that allocation fails.
struct TCollatorKey {
  pthread_key_t Key;
  bool Made;
};

const TCollatorKey& CollatorKey() {
  static const TCollatorKey Key = [] {
    TCollatorKey K;
    K.Made = pthread_key_create(&K.Key, [](void* State) { delete static_cast<TThreadCollator*>(State); }) == 0;
    return K;
  }();
  return Key;
}

// The calling thread's collator; null when no collator could be opened at
// all. Throws std::bad_alloc when there is no room for the thread's clone:
// keys of another kind would not order with the other threads' keys.
TThreadCollator* ThreadState() {
  const UCollator* Master = MasterCollator();
  if (Master == nullptr) return nullptr;
  const TCollatorKey& Key = CollatorKey();
  if (!Key.Made) throw std::bad_alloc();
  auto* State = static_cast<TThreadCollator*>(pthread_getspecific(Key.Key));
  if (State != nullptr) return State;
  auto Made = std::make_unique<TThreadCollator>();
  UErrorCode Error = U_ZERO_ERROR;
  Made->FCollator = ucol_clone(Master, &Error);
  if (U_FAILURE(Error) || Made->FCollator == nullptr) throw std::bad_alloc();
  if (pthread_setspecific(Key.Key, Made.get()) != 0) throw std::bad_alloc();
  return Made.release();
}

// UTF-8 to UTF-16 with U+FFFD for every byte that is not valid UTF-8.
int32_t ToUtf16(std::string_view Text, std::vector<UChar>& Buffer) {
  if (Buffer.size() < Text.size() + 1) Buffer.resize(Text.size() + 1);
  UErrorCode Error = U_ZERO_ERROR;
  int32_t Length = 0;
  u_strFromUTF8WithSub(Buffer.data(), static_cast<int32_t>(Buffer.size()), &Length, Text.data(),
                       static_cast<int32_t>(Text.size()), 0xFFFD, nullptr, &Error);
  if (U_FAILURE(Error)) return 0;
  return Length;
}

// The next code point of a text, case-folded; a byte that does not start a
// valid sequence stands for itself above the Unicode range.
int32_t NextFolded(std::string_view Text, int32_t& I) {
  auto Byte = static_cast<uint8_t>(Text[I]);
  if (Byte < 0x80) {
    ++I;
    return (Byte >= 'A' && Byte <= 'Z') ? Byte + 32 : Byte;
  }
  int32_t Start = I;
  UChar32 C;
  U8_NEXT(Text.data(), I, static_cast<int32_t>(Text.size()), C);
  if (C < 0) {
    I = Start + 1;
    return 0x110000 + Byte;
  }
  return static_cast<int32_t>(u_foldCase(C, U_FOLD_CASE_DEFAULT));
}

constexpr int64_t cUnixEpochDays = 25569;  // 30 Dec 1899 to 1 Jan 1970
constexpr int64_t cFirstSecond = -62135596800;   // 1 Jan 0001
constexpr int64_t cLastSecond = 253402300799;    // 31 Dec 9999 23:59:59

int64_t FloorDiv(int64_t A, int64_t B) {
  int64_t Q = A / B;
  return (A % B != 0 && (A < 0) != (B < 0)) ? Q - 1 : Q;
}

// Days since 1 Jan 1970 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t Y, int M, int D) {
  Y -= M <= 2;
  int64_t Era = FloorDiv(Y, 400);
  int64_t Yoe = Y - Era * 400;
  int64_t Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  int64_t Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + Doe - 719468;
}

void CivilFromDays(int64_t Z, int64_t& Y, int& M, int& D) {
  Z += 719468;
  int64_t Era = FloorDiv(Z, 146097);
  int64_t Doe = Z - Era * 146097;
  int64_t Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  int64_t Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  int64_t Mp = (5 * Doy + 2) / 153;
  D = static_cast<int>(Doy - (153 * Mp + 2) / 5 + 1);
  M = static_cast<int>(Mp < 10 ? Mp + 3 : Mp - 9);
  Y = Yoe + Era * 400 + (M <= 2);
}

// The date-time form keeps the time of day as a positive fraction even
// before its epoch: -1.25 is 29 Dec 1899, 6:00.
TDateTime MakeDateTime(int64_t Days, int64_t Seconds) {
  double Fraction = static_cast<double>(Seconds) / 86400.0;
  return Days >= 0 ? static_cast<double>(Days) + Fraction : static_cast<double>(Days) - Fraction;
}

int32_t OffsetAt(int64_t T) {
  time_t Value = static_cast<time_t>(T);
  struct tm Local;
  if (localtime_r(&Value, &Local) == nullptr) return 0;
  return static_cast<int32_t>(Local.tm_gmtoff);
}

// localtime_r takes a lock and reads the zone rules on every call; offsets
// change at most at hour boundaries in practice, so one per hour is kept.
int32_t LocalOffset(int64_t T) {
  struct TSlot {
    int64_t Hour = INT64_MIN;
    int32_t Offset = 0;
  };
  thread_local std::array<TSlot, 256> Cache;
  int64_t Hour = FloorDiv(T, 3600);
  TSlot& Slot = Cache[static_cast<uint64_t>(Hour) & 255];
  if (Slot.Hour == Hour) return Slot.Offset;
  int32_t First = OffsetAt(Hour * 3600);
  int32_t Last = OffsetAt(Hour * 3600 + 3599);
  if (First != Last) return OffsetAt(T);
  Slot.Hour = Hour;
  Slot.Offset = First;
  return First;
}

const QLocale& SystemLocale() {
  static const QLocale Locale = QLocale::system();
  return Locale;
}

// The long time format without the zone: the system's time of a file has none.
QString LongTimeFormat() {
  QString Format = SystemLocale().timeFormat(QLocale::LongFormat);
  QString Result;
  bool Quoted = false;
  for (QChar C : Format) {
    if (C == u'\'') Quoted = !Quoted;
    if (!Quoted && C == u't') continue;
    Result += C;
  }
  return Result.trimmed();
}

// A name sorts as the user reads it: its stand-ins for "\\" and ":" as those
// characters. Only a text that may hold one (a character from U+F000 to
// U+F07F) is copied.
std::string_view ReadableText(std::string_view Text, std::string& Buffer) {
  for (size_t I = Text.find('\xEF'); I != std::string_view::npos; I = Text.find('\xEF', I + 1))
    if (I + 1 < Text.size() && (Text[I + 1] == '\x80' || Text[I + 1] == '\x81')) {
      Buffer = WinNameToNative(Text);
      return Buffer;
    }
  return Text;
}

}  // namespace

// A job of the pool, which the process's end waits for. Opening a collator
// reads ICU's default locale (its locale cache is made of default locales
// first), and ICU takes that from setlocale, which the toolkit's start calls
// at the same time on the window's thread: so the default is read here,
// before any job can, and stays read.
void PrepareCollation() {
  static bool Started = false;
  if (Started) return;
  Started = true;
  uloc_getDefault();
  try {
    TJob::Submit(MakeJob([](TJob&) { MasterCollator(); }));
  } catch (const std::bad_alloc&) {
    // No room for the job: the first listing opens it.
  }
}

int CompareText(std::string_view A, std::string_view B) {
  std::string BufferA, BufferB;
  A = ReadableText(A, BufferA);
  B = ReadableText(B, BufferB);
  TThreadCollator* State = nullptr;
  try {
    State = ThreadState();
  } catch (const std::bad_alloc&) {
  }
  if (State == nullptr) return CompareTextFolded(A, B);
  UErrorCode Error = U_ZERO_ERROR;
  UCollationResult R = ucol_strcollUTF8(State->FCollator, A.data(), static_cast<int32_t>(A.size()), B.data(),
                                        static_cast<int32_t>(B.size()), &Error);
  if (U_FAILURE(Error)) return CompareTextFolded(A, B);
  return R == UCOL_LESS ? -1 : (R == UCOL_GREATER ? 1 : 0);
}

size_t AppendSortKey(std::string_view Text, std::string& Out) {
  std::string Buffer;
  Text = ReadableText(Text, Buffer);
  TThreadCollator* State = ThreadState();
  size_t Start = Out.size();
  if (State == nullptr) {
    for (int32_t I = 0; I < static_cast<int32_t>(Text.size());) {
      int32_t C = NextFolded(Text, I);
      Out.push_back(static_cast<char>(C >> 16));
      Out.push_back(static_cast<char>(C >> 8));
      Out.push_back(static_cast<char>(C));
    }
    return Out.size() - Start;
  }
  int32_t Length = ToUtf16(Text, State->FBuffer);
  size_t Room = static_cast<size_t>(Length) * 4 + 16;
  Out.resize(Start + Room);
  int32_t Needed = ucol_getSortKey(State->FCollator, State->FBuffer.data(), Length,
                                   reinterpret_cast<uint8_t*>(Out.data() + Start), static_cast<int32_t>(Room));
  if (static_cast<size_t>(Needed) > Room) {
    Out.resize(Start + static_cast<size_t>(Needed));
    Needed = ucol_getSortKey(State->FCollator, State->FBuffer.data(), Length,
                             reinterpret_cast<uint8_t*>(Out.data() + Start), Needed);
  }
  // The key ends in a zero byte that no key holds elsewhere; without it a
  // shorter key that is a prefix still orders first.
  size_t KeyLength = Needed > 0 ? static_cast<size_t>(Needed) - 1 : 0;
  Out.resize(Start + KeyLength);
  return KeyLength;
}

std::string SortKey(std::string_view Text) {
  std::string Key;
  AppendSortKey(Text, Key);
  return Key;
}

int CompareTextFolded(std::string_view A, std::string_view B) {
  int32_t I = 0, J = 0;
  const auto LengthA = static_cast<int32_t>(A.size());
  const auto LengthB = static_cast<int32_t>(B.size());
  while (I < LengthA && J < LengthB) {
    int32_t CA = NextFolded(A, I);
    int32_t CB = NextFolded(B, J);
    if (CA != CB) return CA < CB ? -1 : 1;
  }
  if (I < LengthA) return 1;
  if (J < LengthB) return -1;
  return 0;
}

std::u32string FoldedCodePoints(std::string_view Text) {
  std::u32string Out;
  Out.reserve(Text.size());
  for (int32_t I = 0; I < static_cast<int32_t>(Text.size());) Out.push_back(static_cast<char32_t>(NextFolded(Text, I)));
  return Out;
}

// Few keyboards have ё, and many texts write е for it.
bool StartsTextFolded(std::string_view Text, std::string_view Start) {
  auto Letter = [](int32_t C) { return C == 0x451 ? 0x435 : C; };
  int32_t I = 0, J = 0;
  const auto LengthText = static_cast<int32_t>(Text.size());
  const auto LengthStart = static_cast<int32_t>(Start.size());
  while (J < LengthStart) {
    if (I >= LengthText) return false;
    if (Letter(NextFolded(Text, I)) != Letter(NextFolded(Start, J))) return false;
  }
  return true;
}

TDateTime FileTimeToDateTime(int64_t UnixSeconds) {
  if (UnixSeconds < cFirstSecond) UnixSeconds = cFirstSecond;
  if (UnixSeconds > cLastSecond) UnixSeconds = cLastSecond;
  int64_t Local = UnixSeconds + LocalOffset(UnixSeconds);
  Local -= Local - FloorDiv(Local, 2) * 2;
  int64_t Days = FloorDiv(Local, 86400);
  return MakeDateTime(Days + cUnixEpochDays, Local - Days * 86400);
}

void DecodeDateTime(TDateTime Value, int& Year, int& Month, int& Day, int& Hour, int& Minute, int& Second) {
  double Whole = std::trunc(Value);
  auto Days = static_cast<int64_t>(Whole);
  auto Seconds = static_cast<int64_t>(std::llround(std::fabs(Value - Whole) * 86400.0));
  if (Seconds >= 86400) {
    Seconds -= 86400;
    ++Days;
  }
  int64_t Y;
  CivilFromDays(Days - cUnixEpochDays, Y, Month, Day);
  Year = static_cast<int>(Y);
  Hour = static_cast<int>(Seconds / 3600);
  Minute = static_cast<int>(Seconds / 60 % 60);
  Second = static_cast<int>(Seconds % 60);
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  int64_t Days = DaysFromCivil(Year, Month, Day) + cUnixEpochDays;
  return MakeDateTime(Days, int64_t{Hour} * 3600 + Minute * 60 + Second);
}

std::string FormatShortDate(int Year, int Month, int Day) {
  const QLocale& Locale = SystemLocale();
  static const QString Format = Locale.dateFormat(QLocale::ShortFormat);
  return Locale.toString(QDate(Year, Month, Day), Format).toStdString();
}

std::string FormatLongTime(int Hour, int Minute, int Second) {
  static const QString Format = LongTimeFormat();
  return SystemLocale().toString(QTime(Hour, Minute, Second), Format).toStdString();
}
