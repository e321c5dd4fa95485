/*
 * Drives the program's dialogs as a user would and checks what callers get back: the name query,
 * the drive question and the progress window. The first two block their caller, so a test hands
 * its answer to WhenModal first and then makes the call; the answer runs while the dialog is up.
 * The progress window does not block: a test writes to a TProgress it shares with the window,
 * waits in NextTick for the timer to read it, and then checks the labels, bar and button. The
 * dialogs are global objects that outlive a single test, so what one use leaves behind could show
 * in the next.
 */
#include "TestApp.h"

#include "dialogs/fmAnyMessageU.h"
#include "dialogs/fmErrorDriveU.h"
#include "dialogs/fmNameQueryU.h"
#include "platform/Controls.h"
#include "platform/DriveBox.h"
#include "platform/Drives.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <filesystem>

namespace {

// Waits for the progress window's next reading of the figures, a tick of
// its timer; its own handler has run when the spy hears it.
void NextTick() {
  auto* Timer = fmAnyMessage->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
  // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
  ASSERT_NE(Timer, nullptr);
  // Qt calls slots in the order they were connected, so the spy, connected last, hears the tick
  // after the window has updated. Values set before NextTick are therefore on show when it
  // returns.
  QSignalSpy Tick(Timer, &QTimer::timeout);
  ASSERT_TRUE(Tick.wait(5000)) << "the progress window's timer did not tick";
}

// Answers the name query: replaces the edit text (unless Typed is null), then
// ends it with the key or the button.
enum class TEnd { EnterKey, EscKey, OkButton, CancelButton };

// Call this before QueryName, which returns only once the dialog has ended. The lambda copies the
// pointers, not what they point to, so Typed, Prompt and Shown must stay valid until then.
void AnswerNameQuery(const char* Typed, TEnd End, QString* Prompt = nullptr, QString* Shown = nullptr) {
  WhenModal([=](QWidget* W) {
    auto* Query = qobject_cast<TfmNameQuery*>(W);
    ASSERT_NE(Query, nullptr);
    if (Prompt) *Prompt = Query->lbQueryText->text();
    if (Shown) *Shown = Query->edQueryData->text();
    EXPECT_EQ(Query->focusWidget(), Query->edQueryData);
    // The proposal comes up wholly selected, so a user's first key replaces it.
    EXPECT_EQ(Query->edQueryData->selectedText(), Query->edQueryData->text());
    if (Typed) {
      // Cleared explicitly because an empty Typed sends no keys, and the proposal would otherwise
      // stay in the edit.
      Query->edQueryData->clear();
      QTest::keyClicks(Query->edQueryData, QString::fromUtf8(Typed));
    }
    switch (End) {
      case TEnd::EnterKey: QTest::keyClick(Query->edQueryData, Qt::Key_Return); break;
      case TEnd::EscKey: QTest::keyClick(Query->edQueryData, Qt::Key_Escape); break;
      case TEnd::OkButton: QTest::mouseClick(Query->bbOk, Qt::LeftButton); break;
      case TEnd::CancelButton: QTest::mouseClick(Query->bbCancel, Qt::LeftButton); break;
    }
  });
}

// A confirmed query hands the edit's text, even empty or with outer blanks, to both Text and
// LastQueryName; a cancelled one changes neither, whatever was typed.
TEST(NameQuery, ConfirmedAndCancelled) {
  TestApp();
  struct TCase {
    const char* Name;
    const char* Typed;
    TEnd End;
    bool Confirmed;
    const char* Result;
  } Cases[] = {
      {"enter with the text emptied", "", TEnd::EnterKey, true, ""},
      {"ok button, typed text untrimmed", " new name ", TEnd::OkButton, true, " new name "},
      {"ok without edits", nullptr, TEnd::EnterKey, true, "proposal"},
      {"esc after editing", "typed", TEnd::EscKey, false, "proposal"},
      {"cancel button after editing", "typed", TEnd::CancelButton, false, "proposal"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Set afresh each round, so that a name left by the case before cannot pass for this one's
    // result. After "esc after editing", Text must still be "proposal" and this still "earlier".
    LastQueryName = "earlier";
    std::string Text = "proposal";
    AnswerNameQuery(C.Typed, C.End);
    EXPECT_EQ(QueryName("Копировать в:", Text), C.Confirmed);
    EXPECT_EQ(Text, C.Result);
    EXPECT_EQ(LastQueryName, C.Confirmed ? C.Result : "earlier");
    EXPECT_FALSE(fmNameQuery->isVisible());
  }
}

TEST(NameQuery, TheSecondQueryShowsItsOwnPromptAndText) {
  TestApp();
  std::string First = "one.txt";
  // Cancelled with other text typed, so the edit holds something stale that the second query has
  // to replace.
  AnswerNameQuery("left over", TEnd::CancelButton);
  QueryName("Переименовать в:", First);

  QString Prompt, Shown;
  std::string Second = "*.*";
  AnswerNameQuery(nullptr, TEnd::EnterKey, &Prompt, &Shown);
  EXPECT_TRUE(QueryName("Выделить файлы:", Second));
  EXPECT_EQ(Prompt, QStringLiteral("Выделить файлы:"));
  EXPECT_EQ(Shown, QStringLiteral("*.*"));
  EXPECT_EQ(LastQueryName, "*.*");
  EXPECT_EQ(fmNameQuery->size(), QSize(392, 96));   // a long prompt never widens it
}

TEST(ErrorDrive, ConfirmedGivesTheLowerCaseLetterAndEscDoesNotClose) {
  TestApp();
  const auto Base = std::filesystem::temp_directory_path() / ("errordrive-" + std::to_string(getpid()));
  std::filesystem::create_directories(Base / "d");
  SetDriveTable({{'C', "/"}, {'D', (Base / "d").native()}});

  // PickIndex counts the rows of the drive table set above: 0 is C, 1 is D. So {'C', 1, 'd'} opens
  // on C, picks D and expects 'd'. Q is not in the table, yet confirming as shown still gives 'q'.
  struct TCase {
    char Given;
    int PickIndex;   // -1: confirm as shown
    char Result;
  } Cases[] = {{'C', -1, 'c'}, {'C', 1, 'd'}, {'Q', -1, 'q'}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Given);
    bool StillShownAfterEsc = false;
    WhenModal([&](QWidget* W) {
      auto* Dialog = qobject_cast<TfmErrorDrive*>(W);
      ASSERT_NE(Dialog, nullptr);
      EXPECT_EQ(Dialog->focusWidget(), Dialog->dcbxDrive);
      QTest::keyClick(FocusIn(Dialog), Qt::Key_Escape);
      StillShownAfterEsc = Dialog->isVisible();
      // Emitted by hand to stand for a user's pick from the list.
      if (C.PickIndex >= 0) emit Dialog->dcbxDrive->activated(C.PickIndex);
      // Return is what ends the dialog, since the Esc before it must not.
      QTest::keyClick(FocusIn(Dialog), Qt::Key_Return);
    });
    char Letter = C.Given;
    EXPECT_TRUE(AskOtherDrive(Letter));
    EXPECT_EQ(Letter, C.Result);
    EXPECT_TRUE(StillShownAfterEsc);
  }
  // The drive table is shared by the whole process, so it is put back before the folder behind D
  // goes.
  SetDriveTable(DefaultDriveTable());
  std::filesystem::remove_all(Base);
}

TEST(AnyMessage, ShowReplacesBothTextsAndHideIsHarmlessTwice) {
  TestApp();
  HideAnyMessage();   // nothing shown yet
  ShowAnyMessage("Копирование...", "a.txt -> b.txt");
  ASSERT_TRUE(fmAnyMessage);
  EXPECT_TRUE(fmAnyMessage->isVisible());
  EXPECT_TRUE(fmAnyMessage->isModal()) << "the main window takes no input while it is up";
  // isVisibleTo asks whether the button itself is hidden, apart from whether its window is on
  // screen.
  EXPECT_FALSE(fmAnyMessage->bbCancel->isVisibleTo(fmAnyMessage.get())) << "no progress, no cancel";
  ShowAnyMessage("Перемещение...", "c.txt -> d.txt");
  EXPECT_EQ(fmAnyMessage->windowTitle(), QStringLiteral("Перемещение..."));
  EXPECT_EQ(fmAnyMessage->lbInformation->Caption(), "c.txt -> d.txt");
  HideAnyMessage();
  EXPECT_FALSE(fmAnyMessage->isVisible());
  HideAnyMessage();
  EXPECT_FALSE(fmAnyMessage->isVisible());
}

// What the window shows of each state of the work; the timer reads it a few
// times a second.
TEST(AnyMessage, ProgressFiguresBusyBarAndFlushStep) {
  TestApp();
  auto Progress = std::make_shared<TProgress>();
  ShowAnyMessage("Копирование...", "a -> b", Progress);
  EXPECT_TRUE(fmAnyMessage->bbCancel->isVisible());
  EXPECT_EQ(fmAnyMessage->bbCancel->Caption(), "Отмена");
  Progress->Step = TProgressStep::Copy;
  // 1 MiB of 3 MiB: 1048576 / 1024 gives the 1 024 in the label, and a third of a bar that runs to
  // 1000 gives 333, rounded down.
  Progress->BytesTotal = 3 << 20;
  Progress->BytesDone = 1 << 20;
  NextTick();
  EXPECT_EQ(fmAnyMessage->lbBytes->Caption(), "1 024 Кбайт из 3 072 Кбайт");
  EXPECT_EQ(fmAnyMessage->pbProgress->value(), 333);
  Progress->BytesTotal = -1;   // a source that reports no size
  NextTick();
  EXPECT_TRUE(fmAnyMessage->pbProgress->Busy());
  EXPECT_EQ(fmAnyMessage->lbBytes->Caption(), "1 024 Кбайт");
  // The total is known again, so the busy bar below can only come from the Flush step.
  Progress->BytesTotal = 3 << 20;
  Progress->Step = TProgressStep::Flush;
  NextTick();
  EXPECT_TRUE(fmAnyMessage->pbProgress->Busy());
  EXPECT_EQ(fmAnyMessage->lbBytes->Caption(), "Запись на диск...");
  QTest::keyClick(fmAnyMessage.get(), Qt::Key_Escape);
  EXPECT_TRUE(Progress->Cancelled);
  HideAnyMessage();
  EXPECT_FALSE(fmAnyMessage->isVisible());
}

// A step without figures says what the work does, and after a cancel what
// the cancel waits for: the window stays up until the work ends, never
// silent about a move that goes on. Each text fits its row.
TEST(AnyMessage, EachStepSaysWhatTheWorkDoesBeforeAndAfterACancel) {
  TestApp();
  struct TCase {
    TProgressStep Step;
    bool Finishing;   // what was copied before the cancel is still moved
    const char* Before;
    const char* After;
  };
  const TCase Cases[] = {
      {TProgressStep::Flush, false, "Запись на диск...", "Отмена после записи на диск..."},
      {TProgressStep::Remove, false, "Удаление исходных файлов...", "Отмена: удаление исходных файлов останавливается..."},
      {TProgressStep::Undo, false, "Удаляются сделанные копии...", "Отмена: удаляются сделанные копии..."},
      {TProgressStep::Flush, true, "Запись на диск...", "Отмена: завершается перемещение скопированного..."},
      {TProgressStep::Remove, true, "Удаление исходных файлов...", "Отмена: завершается перемещение скопированного..."},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.After);
    // A new object each round, so that Cancelled and Finishing start unset.
    auto Progress = std::make_shared<TProgress>();
    ShowAnyMessage("Перемещение...", "a -> b", Progress);
    // All bytes are done, so figures could be shown; the step's text has to take their place.
    Progress->BytesTotal = 3 << 20;
    Progress->BytesDone = 3 << 20;
    Progress->Step = C.Step;
    NextTick();
    EXPECT_EQ(fmAnyMessage->lbBytes->Caption(), C.Before);
    EXPECT_TRUE(fmAnyMessage->pbProgress->Busy());
    EXPECT_TRUE(fmAnyMessage->bbCancel->isEnabled());
    QTest::keyClick(fmAnyMessage.get(), Qt::Key_Escape);
    EXPECT_TRUE(Progress->Cancelled);
    // Set after the cancel and before the tick, so the window reads both together. With it, Flush
    // and Remove give the same text; without it, each has its own.
    Progress->Finishing = C.Finishing;
    NextTick();
    EXPECT_EQ(fmAnyMessage->lbBytes->Caption(), C.After);
    // The cancel has been taken, so the button offers no second one.
    EXPECT_FALSE(fmAnyMessage->bbCancel->isEnabled());
    EXPECT_LE(fmAnyMessage->lbBytes->sizeHint().width(), fmAnyMessage->lbBytes->width());
    HideAnyMessage();
  }
  // Back to figures, the row is as wide as ever.
  ShowAnyMessage("Копирование...", "a -> b", std::make_shared<TProgress>());
  NextTick();
  EXPECT_EQ(fmAnyMessage->lbBytes->width(), 200);
  HideAnyMessage();
}

// A delete names its entries and counts files, no bytes: the bar goes by
// files, and no byte figure stays from the moment before the count.
TEST(AnyMessage, ADeleteGoesByFiles) {
  TestApp();
  auto Progress = std::make_shared<TProgress>();
  ShowAnyMessage("Удаление...", "Удаляются отмеченные (2)", Progress);
  // One tick before any count is set, so the window has already shown its starting state when the
  // figures arrive.
  NextTick();
  Progress->Step = TProgressStep::Copy;
  // With no bytes to go by, the bar takes the files: 5 of 10 is 500 of 1000.
  Progress->BytesTotal = 0;
  Progress->FilesTotal = 10;
  Progress->FilesDone = 5;
  Progress->SetEntry("dir\\x");
  NextTick();
  EXPECT_EQ(fmAnyMessage->lbEntry->Caption(), "dir\\x");
  EXPECT_EQ(fmAnyMessage->lbFiles->Caption(), "файлов: 5 из 10");
  EXPECT_EQ(fmAnyMessage->pbProgress->value(), 500);
  EXPECT_EQ(fmAnyMessage->lbBytes->Caption(), "");
  // A million files still fit their row.
  Progress->FilesTotal = Progress->FilesDone = 1000000;
  NextTick();
  const QString Files = QString::fromStdString(fmAnyMessage->lbFiles->Caption());
  EXPECT_LE(fmAnyMessage->lbFiles->fontMetrics().horizontalAdvance(Files), fmAnyMessage->lbFiles->width());
  HideAnyMessage();
}

// Each pointer is dereferenced unchecked, so all three dialogs must exist by the time this runs.
TEST(Dialogs, NoTitleBarButtons) {
  TestApp();
  for (QWidget* W : {static_cast<QWidget*>(fmNameQuery.get()), static_cast<QWidget*>(fmErrorDrive.get()),
                     static_cast<QWidget*>(fmAnyMessage.get())}) {
    const Qt::WindowFlags F = W->windowFlags();
    // With this flag Qt adds no title bar buttons by default; the next check makes sure that none
    // of them was asked for by its own flag.
    EXPECT_TRUE(F & Qt::CustomizeWindowHint);
    EXPECT_FALSE(F & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint));
  }
}

}  // namespace
