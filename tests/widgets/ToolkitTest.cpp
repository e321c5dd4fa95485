#include "TestApp.h"

#include "platform/DriveBox.h"
#include "platform/Drives.h"
#include "platform/ImageList.h"
#include "platform/Keys.h"
#include "platform/ListView.h"
#include "platform/MessageBox.h"
#include "platform/Background.h"
#include "platform/Worker.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QCursor>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <filesystem>
#include <set>
#include <thread>

namespace {

// A list in a shown window, with a line edit beside it to take the focus away.
struct TListFixture : ::testing::Test {
  QApplication& App = TestApp();
  std::set<int> Asked;   // before the window, which asks for rows until it is gone
  QWidget Window;
  TListView* List;
  QLineEdit* Other;

  void SetUp() override {
    TestApp();
    auto* Layout = new QVBoxLayout(&Window);
    List = new TListView;
    Other = new QLineEdit;
    Layout->addWidget(List);
    Layout->addWidget(Other);
    const int Widths[] = {150, 40, 80, 60, 50};
    const int Mins[] = {80, 32, 32, 32, 32};
    for (int C = 0; C < 5; ++C) List->AddColumn("Столбец•", Widths[C], Mins[C]);
    List->OnGetRow = [this](int Row, TListRow& Out) {
      Asked.insert(Row);
      Out.Caption = "row" + std::to_string(Row);
      Out.SubItems[0] = std::string(Row % 7 + 1, 'x');
      Out.ImageIndex = 19;
      Out.StateIndex = Row % 2 ? 9 : -1;
      Out.Checked = Row % 2;
    };
    Window.resize(400, 300);
    Window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
  }
};

TEST_F(TListFixture, ModelPassesTheModelTester) {
  QAbstractItemModelTester Tester(List->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  List->SetRowCount(50);
  List->RowChanged(3);
  List->SetColumnCaption(2, "Размер+");
  List->SetRowCount(0);
  List->SetRowCount(10);
  EXPECT_EQ(List->ColumnCaption(2), "Размер+");
  EXPECT_EQ(List->Row(3).Caption, "row3");
}

TEST_F(TListFixture, MillionRowsAreAskedForOnlyWhenPainted) {
  QElapsedTimer Clock;
  Clock.start();
  List->SetRowCount(1000000);
  List->SetItemFocused(0);
  List->SetSelected(0);
  List->viewport()->repaint();
  EXPECT_LT(Clock.elapsed(), 1000);
  EXPECT_EQ(List->RowCount(), 1000000);
  EXPECT_LE(Asked.size(), 40u);   // a 300-pixel window shows a score of rows
  EXPECT_TRUE(Asked.count(0));

  Asked.clear();
  List->SetItemFocused(999999);   // the cursor row is brought into view and painted
  List->viewport()->repaint();
  EXPECT_TRUE(Asked.count(999999));
  EXPECT_LE(Asked.size(), 40u);
}

// A screen reader asking for the focused row and the row count of a large
// list gets them without any other row being produced.
TEST_F(TListFixture, ScreenReaderAsksOnlyForTheFocusedRow) {
  List->SetRowCount(100000);
  List->SetItemFocused(77777);
  List->viewport()->repaint();
  Asked.clear();
  QAccessibleInterface* Iface = QAccessible::queryAccessibleInterface(List);
  ASSERT_NE(Iface->tableInterface(), nullptr);
  EXPECT_EQ(Iface->tableInterface()->rowCount(), 100000);
  QAccessibleInterface* Focused = Iface->focusChild();
  ASSERT_NE(Focused, nullptr);
  EXPECT_EQ(Focused->tableCellInterface()->rowIndex(), 77777);
  EXPECT_EQ(Focused->text(QAccessible::Name).toStdString(), "row77777");
  EXPECT_EQ(Focused->state().checked, true);   // odd rows carry the mark
  EXPECT_EQ(Asked, std::set<int>{77777});
}

TEST_F(TListFixture, FocusAndSelectionAreSeparateAndReported) {
  int Changes = 0;
  List->OnChange = [&] { ++Changes; };
  List->SetRowCount(20);
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(List->ItemFocused(), -1);
  EXPECT_EQ(List->Selected(), -1);
  List->SetItemFocused(5);
  EXPECT_EQ(List->ItemFocused(), 5);
  EXPECT_EQ(List->Selected(), -1);
  List->SetSelected(2);
  EXPECT_EQ(List->Selected(), 2);
  EXPECT_EQ(List->ItemFocused(), 5);
  EXPECT_EQ(Changes, 3);
  List->RowChanged(2);
  EXPECT_EQ(Changes, 4);
  // The selection keeps the focus colour when the list loses focus.
  EXPECT_EQ(List->palette().color(QPalette::Inactive, QPalette::Highlight),
            List->palette().color(QPalette::Active, QPalette::Highlight));
}

// Switching the active panel changes the list's highlight only: the header
// and the scroll bars keep their palette, so the style's cache of their
// pictures does not gain a set at every switch.
TEST_F(TListFixture, ActiveLookSwitchesKeepTheStylesPictures) {
  List->SetRowCount(200);
  auto Keys = [this] {
    return std::vector<qint64>{List->header()->palette().cacheKey(), List->verticalScrollBar()->palette().cacheKey(),
                               List->horizontalScrollBar()->palette().cacheKey()};
  };
  auto Switch = [this](int Times) {
    for (int I = 0; I < Times; ++I) {
      List->SetActiveLook(I % 2 != 0);
      Window.grab();
    }
  };
  Switch(20);
  const auto Before = Keys();
  const QColor Highlight = List->palette().color(QPalette::Active, QPalette::Highlight);
  const size_t Heap = mallinfo2().uordblks;
  Switch(301);
  EXPECT_EQ(Keys(), Before);
  EXPECT_NE(List->palette().color(QPalette::Active, QPalette::Highlight), Highlight);
  EXPECT_LT(mallinfo2().uordblks, Heap + 100 * 1024) << "the heap grew with the switches";
}

TEST_F(TListFixture, EnterIsRaisedOnlyWhenTheFocusMovesIn) {
  int Enters = 0;
  // The owner asks for the focus again from inside the notification.
  List->OnEnter = [&] {
    ++Enters;
    List->SetFocus();
  };
  Other->setFocus();
  ASSERT_TRUE(Other->hasFocus());
  List->SetFocus();
  EXPECT_EQ(Enters, 1);
  List->SetFocus();
  EXPECT_EQ(Enters, 1);
  QTest::keyClick(List, Qt::Key_Tab);   // Tab leaves the list for the next widget
  EXPECT_TRUE(Other->hasFocus());
  QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(Enters, 2);
}

TEST_F(TListFixture, KeysReachTheOwnerFirstWithTheirVirtualCodes) {
  struct TCase {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    uint16_t Code;
    TShiftState Shift;
  } Cases[] = {
      {Qt::Key_Plus, Qt::KeypadModifier, VK_ADD, 0},
      {Qt::Key_Plus, Qt::ShiftModifier, VK_OEM_PLUS, ssShift},
      {Qt::Key_Minus, Qt::KeypadModifier, VK_SUBTRACT, 0},
      {Qt::Key_Minus, Qt::NoModifier, VK_OEM_MINUS, 0},
      {Qt::Key_Enter, Qt::KeypadModifier, VK_RETURN, 0},
      {Qt::Key_Backspace, Qt::ControlModifier, VK_BACK, ssCtrl},
      {Qt::Key_F4, Qt::ShiftModifier, VK_F4, ssShift},
      {Qt::Key_F8, Qt::ControlModifier | Qt::AltModifier, VK_F8, ssCtrl | ssAlt},
      {Qt::Key_Insert, Qt::NoModifier, VK_INSERT, 0},
  };
  List->SetRowCount(5);
  List->SetFocus();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Code);
    uint16_t Seen = 0;
    TShiftState SeenShift = 0xFF;
    List->OnKeyDown = [&](uint16_t& Key, TShiftState Shift) {
      Seen = Key;
      SeenShift = Shift;
    };
    QTest::keyClick(List, C.Key, C.Modifiers);
    EXPECT_EQ(Seen, C.Code);
    EXPECT_EQ(SeenShift, C.Shift);
  }
}

TEST_F(TListFixture, CursorKeysMoveAfterTheOwnerAndOtherKeysDoNothingOfTheirOwn) {
  List->SetColumnWidth(0, 2000);   // wide enough to scroll sideways
  List->SetRowCount(100);
  List->SetItemFocused(3);
  List->SetSelected(3);
  List->SetFocus();
  int FocusedWhenAsked = -2;
  List->OnKeyDown = [&](uint16_t&, TShiftState) { FocusedWhenAsked = List->ItemFocused(); };
  QTest::keyClick(List, Qt::Key_Down);
  EXPECT_EQ(FocusedWhenAsked, 3);
  EXPECT_EQ(List->ItemFocused(), 4);
  EXPECT_EQ(List->Selected(), 4);
  QTest::keyClick(List, Qt::Key_End);
  EXPECT_EQ(List->ItemFocused(), 99);

  for (Qt::Key Key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Space, Qt::Key_F2, Qt::Key_A}) {
    QTest::keyClick(List, Key);
    EXPECT_EQ(List->ItemFocused(), 99);
    EXPECT_EQ(List->Selected(), 99);
    EXPECT_EQ(List->horizontalScrollBar()->value(), 0);
  }
}

// The cursor keys on a list far taller than its view, the view's height not
// a whole number of rows: where the cursor goes, that it is the selected row,
// and the view's top row, which scrolls only as far as the cursor needs.
TEST_F(TListFixture, CursorKeysPageAndScrollAsTheViewShowsRows) {
  List->SetRowCount(1000);
  const int Height = List->visualRect(List->model()->index(1, 0)).top() - List->visualRect(List->model()->index(0, 0)).top();
  ASSERT_GT(Height, 0);
  // Nine whole rows and a part of the tenth.
  Window.resize(400, Window.height() - List->viewport()->height() + 9 * Height + Height / 2);
  QCoreApplication::processEvents();
  ASSERT_EQ(List->viewport()->height(), 9 * Height + Height / 2);
  List->SetItemFocused(500);
  List->SetSelected(500);
  List->MakeVisible(500);
  List->SetFocus();
  ASSERT_EQ(List->verticalScrollBar()->value(), 492);   // the row made visible at the bottom
  struct TCase {
    Qt::Key Key;
    int Row, Top;
  };
  const TCase Cases[] = {
      {Qt::Key_Down, 501, 493},       {Qt::Key_Up, 500, 493},        {Qt::Key_Up, 499, 493},
      {Qt::Key_PageDown, 508, 500},   {Qt::Key_PageDown, 517, 509},  {Qt::Key_PageUp, 507, 507},
      {Qt::Key_PageUp, 497, 497},     {Qt::Key_End, 999, 991},       {Qt::Key_PageDown, 999, 991},
      {Qt::Key_Down, 999, 991},       {Qt::Key_PageUp, 989, 989},    {Qt::Key_Home, 0, 0},
      {Qt::Key_Up, 0, 0},             {Qt::Key_PageUp, 0, 0},        {Qt::Key_PageDown, 9, 1},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(QKeySequence(C.Key).toString().toStdString() + " to " + std::to_string(C.Row));
    QTest::keyClick(List, C.Key);
    EXPECT_EQ(List->ItemFocused(), C.Row);
    EXPECT_EQ(List->Selected(), C.Row);
    EXPECT_EQ(List->verticalScrollBar()->value(), C.Top);
    const QRect Cursor = List->visualRect(List->model()->index(C.Row, 0));
    EXPECT_EQ(Cursor.top(), (C.Row - C.Top) * Height);
    EXPECT_EQ(Cursor.height(), Height);
  }
}

// Every row is as tall as the tallest cell of row 0, and stays placed where
// the view finds it when that height changes on a listing already shown:
// the pictures come, the font grows, a long listing is told of anew.
TEST_F(TListFixture, RowsTakeRowZerosHeightAndStayWhereTheyAreFound) {
  TImageList Images;
  List->SetRowCount(1000000);
  const auto Height = [this] {
    return List->visualRect(List->model()->index(1, 0)).top() - List->visualRect(List->model()->index(0, 0)).top();
  };
  const int Plain = Height();
  ASSERT_GE(Plain, List->fontMetrics().height());
  QFont Large = List->font();
  Large.setPixelSize(QFontInfo(Large).pixelSize() * 2);
  struct TCase {
    const char* Name;
    std::function<void()> Change;
    bool Grows;
  } Cases[] = {
      {"pictures", [&] { List->SetImages(&Images); }, true},
      {"font", [&] { List->setFont(Large); }, true},
      {"listing", [&] { List->SetRowCount(999999); }, false},
  };
  int Was = Plain;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    C.Change();
    QCoreApplication::processEvents();
    const int H = Height();
    if (C.Grows) EXPECT_GT(H, Was);
    else EXPECT_EQ(H, Was);
    EXPECT_GE(H, 16);
    Was = H;
    List->SetItemFocused(List->RowCount() - 1);
    List->MakeVisible(List->RowCount() - 1);
    const int Top = List->verticalScrollBar()->value();
    for (int Row : {Top, Top + 1, List->RowCount() - 1}) {
      const QRect Cell = List->visualRect(List->model()->index(Row, 0));
      EXPECT_EQ(Cell.top(), (Row - Top) * H);
      EXPECT_EQ(Cell.height(), H);
      EXPECT_EQ(List->indexAt(Cell.center()).row(), Row);
    }
    EXPECT_LE(List->visualRect(List->model()->index(List->RowCount() - 1, 0)).bottom(), List->viewport()->height());
  }
}

TEST_F(TListFixture, HeaderClicksAndMinimumWidthAfterADrag) {
  int Left = -1, Right = -1;
  List->OnColumnClick = [&](int C) { Left = C; };
  List->OnColumnRightClick = [&](int C) { Right = C; };
  QHeaderView* Header = List->header();
  const int Y = Header->height() / 2;
  QTest::mouseClick(Header->viewport(), Qt::LeftButton, {}, QPoint(Header->sectionPosition(1) + 10, Y));
  QTest::mouseClick(Header->viewport(), Qt::RightButton, {}, QPoint(Header->sectionPosition(2) + 10, Y));
  EXPECT_EQ(Left, 1);
  EXPECT_EQ(Right, 2);

  // Drag the name column's right border to 20 pixels, then let go.
  const QPoint Border(Header->sectionSize(0) - 1, Y);
  QWidget* Port = Header->viewport();
  QMouseEvent Press(QEvent::MouseButtonPress, Border, Port->mapToGlobal(Border), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(Port, &Press);
  const QPoint To(20, Y);
  QMouseEvent Move(QEvent::MouseMove, To, Port->mapToGlobal(To), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(Port, &Move);
  EXPECT_EQ(List->ColumnWidth(0), 21);
  QMouseEvent Release(QEvent::MouseButtonRelease, To, Port->mapToGlobal(To), Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(Port, &Release);
  QCoreApplication::processEvents();
  EXPECT_EQ(List->ColumnWidth(0), 80);
  EXPECT_EQ(Left, 1);   // the drag was no click
}

// The list draws its cells' texts itself for the styles it knows; a proxy
// over the same style leaves every cell to the style. Both give the same
// pixels: names that elide, Cyrillic, hostile bytes and an empty name, a
// marked row, the cursor row active and inactive, with and without the
// focus, a disabled list, on a plain and a doubled pixel ratio.
TEST_F(TListFixture, RowsLookAsTheStyleItselfDrawsThem) {
  const std::vector<std::string> Names = {
      "a-long-name-that-does-not-fit-in-its-column.txt", "Очень длинное имя файла по-русски.документ", "\xff\xfe",
      "a\\b:c.txt", "-lead", "trail.", " space", "", "Ёж", "НетПробеловИМестаТожеНетСовсемНисколько"};
  List->OnGetRow = [&Names](int Row, TListRow& Out) {
    Out.Caption = Names[Row % Names.size()];
    Out.SubItems[0] = Row % 2 ? "txt" : "документ";
    Out.SubItems[1] = std::to_string(int64_t(Row) * 987654321);
    Out.SubItems[2] = "25.12.2026 21:40";
    Out.SubItems[3] = "-a--";
    Out.ImageIndex = Row % 3 ? 19 : 20;
    Out.StateIndex = Row % 4 == 1 ? 9 : -1;
  };
  TImageList Images;
  List->SetImages(&Images);
  List->SetRowCount(int(Names.size()) + 3);
  List->SetItemFocused(1);
  List->SetSelected(1);
  auto Picture = [this](qreal Ratio) {
    QImage Image(List->viewport()->size() * Ratio, QImage::Format_RGB32);
    Image.setDevicePixelRatio(Ratio);
    List->viewport()->render(&Image);
    return Image;
  };
  struct TLook {
    const char* Name;
    bool Active, Focus, Enabled;
  } Looks[] = {{"active, focused", true, true, true},
               {"active, unfocused", true, false, true},
               {"inactive", false, false, true},
               {"disabled", true, false, false}};
  for (const char* StyleName : {"Fusion", "Windows"}) {
    std::unique_ptr<QStyle> Own(QStyleFactory::create(QString::fromLatin1(StyleName)));
    ASSERT_TRUE(Own) << StyleName;
    QProxyStyle Itself(QStyleFactory::create(QString::fromLatin1(StyleName)));
    for (const TLook& L : Looks) {
      List->SetActiveLook(L.Active);
      List->setEnabled(L.Enabled);
      if (L.Focus) List->setFocus();
      else Other->setFocus();
      for (qreal Ratio : {1.0, 2.0}) {
        SCOPED_TRACE(std::string(StyleName) + ", " + L.Name + ", ratio " + std::to_string(Ratio));
        List->setStyle(Own.get());
        const QImage Drawn = Picture(Ratio);
        List->setStyle(&Itself);
        const QImage Styled = Picture(Ratio);
        ASSERT_EQ(Drawn.size(), Styled.size());
        int Differing = 0;
        for (int Y = 0; Y < Drawn.height(); ++Y)
          for (int X = 0; X < Drawn.width(); ++X) Differing += Drawn.pixel(X, Y) != Styled.pixel(X, Y);
        EXPECT_EQ(Differing, 0);
      }
    }
  }
  List->setStyle(nullptr);
  List->setEnabled(true);
}

TEST_F(TListFixture, WidthMinusOneFitsTheWidestRowText) {
  List->SetRowCount(30);   // type texts of 1 to 7 letters
  List->SetColumnWidth(1, -1);
  const int Widest = List->fontMetrics().horizontalAdvance(QStringLiteral("xxxxxxx"));
  EXPECT_GE(List->ColumnWidth(1), Widest);
  EXPECT_LE(List->ColumnWidth(1), Widest + 20);
  List->SetRowCount(3);    // now at most 3 letters
  List->SetColumnWidth(1, -1);
  EXPECT_LT(List->ColumnWidth(1), Widest);
}

TEST_F(TListFixture, AClickOnTheSelectedRowAsksForAnEditAndOpensNoEditor) {
  std::vector<int> Edits;
  List->OnEditing = [&](int Row, bool& Allow) {
    EXPECT_FALSE(Allow);
    Edits.push_back(Row);
  };
  int DoubleClicks = 0;
  List->OnDblClick = [&] { ++DoubleClicks; };
  List->SetRowCount(10);
  const QPoint Row2 = List->visualRect(List->model()->index(2, 1)).center();
  // The edit is asked for once a double click can no longer come: the
  // pauses below that are longer than a double click are part of what is
  // clicked, and those before a check that no edit came are bounded waits
  // for something that must not happen.
  const int Pause = QApplication::doubleClickInterval() + 100;
  QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, Row2);   // selects
  QTest::qWait(Pause);
  EXPECT_TRUE(Edits.empty());
  QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, Row2);   // asks, after a pause
  RunEventsUntil([&] { return !Edits.empty(); }, Pause + 5000);
  EXPECT_EQ(Edits, std::vector<int>{2});
  EXPECT_EQ(List->viewport()->findChild<QLineEdit*>(), nullptr);

  QTest::mouseDClick(List->viewport(), Qt::LeftButton, {}, Row2);  // a double click is no edit
  QTest::qWait(Pause);
  EXPECT_EQ(DoubleClicks, 1);
  EXPECT_EQ(Edits.size(), 1u);

  // A key (F5 and its question) right after the click is the next command:
  // no rename comes up inside it, nor after it.
  QTest::qWait(Pause);
  QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, Row2);
  QTest::keyClick(List, Qt::Key_F5);
  QTest::qWait(Pause);
  QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, Row2);
  QWidget Question;
  Question.setWindowModality(Qt::ApplicationModal);
  Question.show();
  QTest::qWait(Pause);
  EXPECT_EQ(Edits.size(), 1u);
}

// The drive table of a test: C: and D: are temporary folders.
struct TDriveFixture : ::testing::Test {
  std::filesystem::path C, D, Saved;
  void SetUp() override {
    TestApp();
    const auto Base = std::filesystem::temp_directory_path() / ("drivebox-" + std::to_string(getpid()));
    C = Base / "c";
    D = Base / "d";
    std::filesystem::create_directories(C);
    std::filesystem::create_directories(D);
    Saved = std::filesystem::current_path();
    SetDriveTable({{'C', C.native()}, {'D', D.native()}});
  }
  void TearDown() override {
    std::filesystem::current_path(Saved);
    std::filesystem::remove_all(C.parent_path());
    SetDriveTable(DefaultDriveTable());
  }
};

TEST_F(TDriveFixture, DriveContract) {
  std::filesystem::current_path(D);
  TDriveComboBox Box;
  int Changes = 0;
  char DuringChange = 0;
  Box.OnChange = [&] {
    ++Changes;
    DuringChange = Box.Drive();
  };
  EXPECT_EQ(Box.Drive(), 'd');   // the working directory's drive, announced to nobody
  EXPECT_EQ(Box.count(), 2);
  EXPECT_TRUE(Box.currentText().startsWith(QStringLiteral("d:")));

  Box.SetDrive('D');
  EXPECT_EQ(Changes, 0);
  Box.SetDrive('C');
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(DuringChange, 'c');
  EXPECT_TRUE(Box.currentText().startsWith(QStringLiteral("c:")));
  Box.SetDrive('c');
  EXPECT_EQ(Changes, 1);

  Box.SetDrive('Q');   // not listed: the letter is taken and no other drive is shown
  EXPECT_EQ(Changes, 2);
  EXPECT_EQ(Box.Drive(), 'q');
  EXPECT_EQ(Box.currentIndex(), -1);
  Box.RefreshDrives();
  EXPECT_EQ(Box.currentIndex(), -1);

  emit Box.activated(1);   // a pick in the list
  EXPECT_EQ(Box.Drive(), 'd');
  EXPECT_EQ(Changes, 3);
}

// A box whose pictures come later shows, by its first paint at the latest,
// the same pictures as one that made them at once, and keeps them when the
// drives are listed again.
TEST_F(TDriveFixture, PicturesMadeLaterAreTheSameByTheFirstPaint) {
  TDriveComboBox Now;
  TDriveComboBox Later(nullptr, true);
  Later.setFixedSize(130, 19);
  ASSERT_EQ(Later.count(), Now.count());
  EXPECT_TRUE(Later.itemIcon(0).isNull());
  const auto Same = [&] {
    for (int I = 0; I < Now.count(); ++I) {
      ASSERT_FALSE(Later.itemIcon(I).isNull()) << I;
      EXPECT_EQ(Later.itemIcon(I).pixmap(16).toImage(), Now.itemIcon(I).pixmap(16).toImage()) << I;
    }
  };
  (void)Later.grab();
  Same();
  Later.RefreshDrives();
  Same();
}

// A stretch of work (a reload) that lasts past about 0.3 s shows the busy
// cursor until it ends, whether it waits for a worker or works on the
// window's thread; a short one never does.
TEST(Worker, TheBusyCursorComesOnlyForWorkPastAMoment) {
  TestApp();
  const auto Busy = [] { return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor; };
  struct TCase {
    int WorkMs;
    bool InWorker;
    bool Busy;
  };
  for (const TCase C : {TCase{100, true, false}, TCase{700, true, true}, TCase{100, false, false}, TCase{400, false, true}}) {
    SCOPED_TRACE(C.WorkMs);
    bool SeenBusy = false;
    QTimer Look;
    QObject::connect(&Look, &QTimer::timeout, [&] { SeenBusy = SeenBusy || Busy(); });
    Look.start(20);
    {
      TBusyCursor Stretch;
      const auto Work = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(C.WorkMs)); };
      if (C.InWorker) {
        EXPECT_EQ(RunInWorker(Work), 0);
      } else {
        Work();
        TBusyCursor::Check();
        SeenBusy = SeenBusy || Busy();
      }
    }
    EXPECT_EQ(SeenBusy, C.Busy);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

TEST(ImageList, EveryIndexHasASixteenPixelPicture) {
  TestApp();
  TImageList Images;
  for (int I = 0; I < Images.Count(); ++I) {
    SCOPED_TRACE(I);
    const QPixmap P = Images.Icon(I).pixmap(16, 16);
    ASSERT_FALSE(P.isNull());
    EXPECT_EQ(P.size(), QSize(16, 16));
  }
  EXPECT_TRUE(Images.Icon(-1).isNull());
  EXPECT_TRUE(Images.Icon(36).isNull());
  EXPECT_NE(Images.Icon(9).pixmap(16, 16).toImage(), Images.Icon(11).pixmap(16, 16).toImage());
}

TEST(MessageBox, HookAnswersAndTheRealBoxDefaultsToYes) {
  TestApp();
  std::string Seen;
  SetMessageBoxHook([&](const std::string& Text, const std::string& Caption, unsigned Flags) {
    Seen = Text + "|" + Caption + "|" + std::to_string(Flags);
    return IDNO;
  });
  EXPECT_EQ(ApplicationMessageBox("Удалить?", "Предупреждение", MB_ICONQUESTION | MB_YESNO), IDNO);
  EXPECT_EQ(Seen, "Удалить?|Предупреждение|36");
  SetMessageBoxHook(nullptr);

  struct TCase {
    unsigned Flags;
    Qt::Key Key;
    int Result;
    QMessageBox::Icon Icon;
  } Cases[] = {
      {MB_ICONQUESTION | MB_YESNO, Qt::Key_Return, IDYES, QMessageBox::Question},
      {MB_ICONQUESTION | MB_YESNO, Qt::Key_Escape, IDNO, QMessageBox::Question},
      {MB_ICONERROR, Qt::Key_Return, IDOK, QMessageBox::Critical},
      {MB_ICONWARNING, Qt::Key_Escape, IDOK, QMessageBox::Warning},
  };
  for (const TCase& C : Cases) {
    QString Title;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    WhenModal([&, Key = C.Key](QWidget* W) {
      Title = W->windowTitle();
      if (auto* Box = qobject_cast<QMessageBox*>(W)) Icon = Box->icon();
      QTest::keyClick(FocusIn(W), Key);
    });
    EXPECT_EQ(ApplicationMessageBox("Текст", "Ошибка!", C.Flags), C.Result);
    EXPECT_EQ(Title, QStringLiteral("Ошибка!"));
    EXPECT_EQ(Icon, C.Icon);
  }
}

}  // namespace

// On the window's thread too, work that throws ends as an error for its
// caller: RunInWorker returns it, and a background task's end still comes,
// with the error to ask for. The program goes on.
TEST(Worker, AnExceptionInWorkReachesTheWindowAsAnError) {
  TestApp();
  struct TCase {
    const char* Name;
    std::function<void()> Throw;
    int Error;
  };
  const TCase Cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, ENOMEM},
      {"system_error", [] { throw std::system_error(ENOSPC, std::generic_category()); }, ENOSPC},
      {"other", [] { throw 1; }, EIO},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(RunInWorker(C.Throw), C.Error);
    EXPECT_EQ(RunInWorker(MakeJob([Throw = C.Throw](TJob&) { Throw(); }, std::make_shared<TProgress>())), C.Error);
    TBackgroundTask Task;
    bool Done = false;
    ASSERT_TRUE(Task.Run(C.Throw, [&] { Done = true; }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Done; }, 2000));
    EXPECT_FALSE(Task.Running());
    EXPECT_EQ(Task.Error(), C.Error);
    ASSERT_TRUE(Task.Run([] {}, {}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Task.Running(); }, 2000));
    EXPECT_EQ(Task.Error(), 0);
  }
}

// After a cancel, a job is given up only in a stretch it declared
// read-only; any other is waited for to its end, the windows painting.
TEST(Worker, ACancelledJobIsWaitedForUnlessItOnlyReads) {
  TestApp();
  for (const bool ReadOnly : {false, true}) {
    SCOPED_TRACE(ReadOnly);
    auto Progress = std::make_shared<TProgress>();
    auto Ended = std::make_shared<std::atomic<bool>>(false);
    auto Job = MakeJob(
        [ReadOnly, Ended](TJob& Self) {
          if (ReadOnly) Self.Progress()->BeginReadOnly();
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          if (ReadOnly) Self.Progress()->EndReadOnly();
          *Ended = true;
        },
        Progress);
    QTimer::singleShot(100, [Progress] { Progress->Cancel(); });
    QElapsedTimer Took;
    Took.start();
    const int Error = RunInWorker(Job);
    EXPECT_EQ(Error, ReadOnly ? ECANCELED : 0);
    EXPECT_EQ(Ended->load(), !ReadOnly);
    if (ReadOnly) {
      EXPECT_LT(Took.elapsed(), 1200);
    }
    Job->Wait();
  }
}
