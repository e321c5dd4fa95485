#include "app/Main.h"

#include "app/About.h"
#include "files/FileOps.h"
#include "panel/StartListing.h"
#include "panel/frFilePanelU.h"
#include "platform/Controls.h"
#include "platform/DriveBox.h"
#include "platform/Drives.h"
#include "platform/ImageList.h"
#include "platform/ListView.h"
#include "platform/MessageBox.h"
#include "platform/RunTime.h"
#include "platform/Shell.h"
#include "platform/Text.h"
#include "platform/Work.h"

#include <QAction>
#include <QCloseEvent>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLinearGradient>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <new>
#include <vector>

TfmMorvaleCommander* fmMorvaleCommander = nullptr;
bool FirstActivation = false;

namespace {

// Records that a panel takes and shows in a millisecond or two.
constexpr int32_t cSetUpBeforePaint = 2000;
// How long the first paint waits for the window manager's activation, ms;
// the paint after a late one costs about as much.
constexpr int cActivationWait = 2;

constexpr const char* cCaptionError = "Ошибка!";
constexpr const char* cNoTerminal = "Не найден терминал: задайте переменную TERMINAL или установите xterm";

// An entry's name as one word of the command line that names its real file:
// the native name, quoted when the line's splitting would change it, and
// never read as an option.
std::string CommandLineWord(const std::string& WinName) {
  std::string Native = WinNameToNative(WinName);
  if (!Native.empty() && Native[0] == '-') Native = "./" + Native;
  return QuoteCommandWord(Native);
}

}  // namespace

namespace {

// The program's picture in the sizes a desktop asks for, and twice them for a
// scaled screen. Images, not pixmaps: they may be drawn on any thread.
std::vector<QImage> DrawProgramPictures() {
  std::vector<QImage> Pictures;
  for (int Size : {16, 32, 48, 64, 96, 128}) {
    QImage Picture(Size, Size, QImage::Format_ARGB32_Premultiplied);
    Picture.fill(Qt::transparent);
    {  // the painter must end before the picture is taken
      QPainter P(&Picture);
      P.setRenderHint(QPainter::Antialiasing);
      const qreal U = Size / 16.0;
      P.setPen(QPen(QColor(0, 0, 90), U * 0.8));
      for (int Half = 0; Half < 2; ++Half) {
        QRectF Box(U * (1 + Half * 7.2), U * 2, U * 6.6, U * 12);
        QLinearGradient Fill(Box.topLeft(), Box.bottomRight());
        Fill.setColorAt(0, QColor(70, 110, 220));
        Fill.setColorAt(1, QColor(0, 0, 128));
        P.setBrush(Fill);
        P.drawRoundedRect(Box, U, U);
        P.setPen(QPen(QColor(255, 255, 255, 200), U * 0.7));
        for (int Line = 0; Line < 3; ++Line)
          P.drawLine(QPointF(Box.left() + U * 1.2, Box.top() + U * (3 + Line * 3)),
                     QPointF(Box.right() - U * 1.2, Box.top() + U * (3 + Line * 3)));
        P.setPen(QPen(QColor(0, 0, 90), U * 0.8));
      }
    }
    Pictures.push_back(std::move(Picture));
  }
  return Pictures;
}

const QIcon* MadeIcon = nullptr;

// Once; from the pictures already drawn, else drawn here.
void MakeProgramIcon(const std::vector<QImage>* Pictures) {
  if (MadeIcon != nullptr) return;
  auto* Icon = new QIcon;
  for (const QImage& Picture : Pictures != nullptr ? *Pictures : DrawProgramPictures())
    Icon->addPixmap(QPixmap::fromImage(Picture));
  MadeIcon = Icon;
}

// The design's size and place where they fit; a smaller screen, or one
// scaled up, gets the whole window as near that place as it goes. The
// window manager's frame is not known before the window is shown: room is
// kept for a usual one.
void FitOnScreen(QWidget* Window, const QRect& Design) {
  const QScreen* Screen = QGuiApplication::primaryScreen();
  if (Screen == nullptr) {
    Window->setGeometry(Design);
    return;
  }
  const QMargins Frame(4, 30, 4, 4);
  const QRect Area = Screen->availableGeometry();
  const QSize Size = Design.size().boundedTo(Area.marginsRemoved(Frame).size());
  const QSize Outer = Size.grownBy(Frame);
  Window->resize(Size);
  Window->move(std::clamp(Design.x(), Area.left(), std::max(Area.left(), Area.left() + Area.width() - Outer.width())),
               std::clamp(Design.y(), Area.top(), std::max(Area.top(), Area.top() + Area.height() - Outer.height())));
}

// The pictures of the rows a list shows first, looked up in the icon theme
// (the first look-up of a name the theme lacks reads the indexes of the
// themes it inherits: milliseconds for a large one) and made as its paint
// would make them, which then finds them made.
void MakeShownPictures(const TListView& List) {
  const QAbstractItemModel* Model = List.model();
  if (Model == nullptr) return;
  constexpr int cMostShown = 200;
  const int Last = List.rowAt(List.viewport()->height() - 1);
  const int Rows = std::min(Last < 0 ? Model->rowCount() : Last + 1, cMostShown);
  for (int Row = std::max(0, List.rowAt(0)); Row < Rows; ++Row)
    (void)Model->data(Model->index(Row, 0), Qt::DecorationRole);
}

}  // namespace

// Drawn once: the main window and the about window both show it. Kept to the
// end of the process, past the application's own end.
QIcon ProgramIcon() {
  MakeProgramIcon(nullptr);
  return *MadeIcon;
}

TfmMorvaleCommander::TfmMorvaleCommander(QWidget* Parent) : QMainWindow(Parent) {
  // Drawn on a thread of the pool while the widgets are made.
  std::shared_ptr<TJobOf<std::vector<QImage>>> Pictures;
  if (MadeIcon == nullptr) {
    try {
      Pictures = MakeJob<std::vector<QImage>>([](auto& Self) { Self.Outcome = DrawProgramPictures(); });
      TJob::Submit(Pictures);
    } catch (const std::bad_alloc&) {
      Pictures = nullptr;
    }
  }
  setWindowTitle("Morvale Commander v0.95");
  SetControlFont(this, "MS Sans Serif", 11);
  ImageList1 = std::make_unique<TImageList>();

  // The menu bar is the window's own, as its size is reckoned with it; a
  // desktop's shared menu would also be asked for over the session bus.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
  miFile = menuBar()->addMenu("&Файл");
  miExit = miFile->addAction("Вы&ход");
  miHelp = menuBar()->addMenu("&Справка");
  miAbout = miHelp->addAction("&О программе...");
  connect(miExit, &QAction::triggered, this, [this] { miExitClick(); });
  connect(miAbout, &QAction::triggered, this, [this] { miAboutClick(); });

  auto* Client = new QWidget(this);
  setCentralWidget(Client);
  auto* Column = new QVBoxLayout(Client);
  Column->setContentsMargins(0, 0, 0, 0);
  Column->setSpacing(0);

  pnTop = new TPanel(Client);
  pnTop->setFixedHeight(33);
  struct TButtonPlace { TButton** Button; const char* Caption; int X; int Width; void (TfmMorvaleCommander::*Click)(); };
  const TButtonPlace Buttons[] = {
      {&btEdit, "F4 - Правка", 4, 81, &TfmMorvaleCommander::btEditClick},
      {&btCopy, "F5 - Копия", 84, 75, &TfmMorvaleCommander::btCopyClick},
      {&btMove, "F6 - Move It", 158, 75, &TfmMorvaleCommander::btMoveClick},
      {&btFolder, "F7 - Каталог", 232, 75, &TfmMorvaleCommander::btFolderClick},
      {&btDelete, "F8 - Удалить", 306, 75, &TfmMorvaleCommander::btDeleteClick},
  };
  for (const TButtonPlace& B : Buttons) {
    *B.Button = new TButton(B.Caption, pnTop);
    (*B.Button)->setGeometry(B.X, 4, B.Width, 25);
    (*B.Button)->setFocusPolicy(Qt::NoFocus);
    auto Click = B.Click;
    (*B.Button)->OnClick = [this, Click] { (this->*Click)(); };
  }
  SetHint(btMove, "Переместить или переименовать файл или папку");

  splPanelsSplitter = new QSplitter(Qt::Horizontal, Client);
  splPanelsSplitter->setHandleWidth(3);
  splPanelsSplitter->setChildrenCollapsible(false);
  frFilePanelLeft = new TfrFilePanel(splPanelsSplitter);
  frFilePanelRight = new TfrFilePanel(splPanelsSplitter);
  frFilePanelLeft->SetPanelName("Левая панель");
  frFilePanelRight->SetPanelName("Правая панель");
  splPanelsSplitter->addWidget(frFilePanelLeft);
  splPanelsSplitter->addWidget(frFilePanelRight);
  // A screen reader meets the children in this order: left, then right.
  frFilePanelLeft->stackUnder(frFilePanelRight);
  splPanelsSplitter->setStretchFactor(0, 0);
  splPanelsSplitter->setStretchFactor(1, 1);
  splPanelsSplitter->setSizes({305, 548 - 305 - 3});

  pnBottom = new TPanel(Client);
  pnBottom->setFixedHeight(30);
  pnBottom->setFrameShape(QFrame::StyledPanel);
  pnBottom->setFrameShadow(QFrame::Sunken);
  lbPath = new TLabel(pnBottom);
  lbPath->setGeometry(8, 8, 270, 13);
  lbPath->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lbItem = new TLabel(pnBottom);
  lbItem->setGeometry(0, 0, 0, 0);
  lbItem->hide();
  cmbxCommand = new TCommandBox(pnBottom);
  cmbxCommand->setFocusPolicy(Qt::ClickFocus);
  SetAccessibleName(cmbxCommand, "Командная строка");
  SetAccessibleName(cmbxCommand->lineEdit(), "Командная строка");
  cmbxCommand->OnKeyDown = [this](uint16_t& Key, TShiftState Shift) { cmbxCommandKeyDown(Key, Shift); };
  cmbxCommand->OnEnter = [this] { cmbxCommandEnter(); };
  auto* Bottom = new QHBoxLayout(pnBottom);
  Bottom->setContentsMargins(8, 4, 5, 5);
  Bottom->setSpacing(2);
  lbPath->setFixedSize(270, 13);
  Bottom->addWidget(lbPath, 0, Qt::AlignVCenter);
  Bottom->addWidget(cmbxCommand, 1);
  cmbxCommand->setFixedHeight(21);

  Column->addWidget(pnTop);
  Column->addWidget(splPanelsSplitter, 1);
  Column->addWidget(pnBottom);

  setTabOrder(frFilePanelLeft->lvFiles, frFilePanelRight->lvFiles);
  for (TfrFilePanel* P : {frFilePanelLeft, frFilePanelRight})
    P->OnTyped = [this](const std::string& Text) { cmbxCommand->TypeText(Text); };
  // Keys of the window, whichever control has the focus.
  const struct { QKeySequence Keys; TfrFilePanel* Panel; } DriveKeys[] = {
      {QKeySequence(Qt::ALT | Qt::Key_F1), frFilePanelLeft},
      {QKeySequence(Qt::ALT | Qt::Key_F2), frFilePanelRight},
  };
  for (const auto& K : DriveKeys) {
    auto* Action = new QAction(this);
    Action->setShortcut(K.Keys);
    Action->setShortcutContext(Qt::WindowShortcut);
    addAction(Action);
    TfrFilePanel* Panel = K.Panel;
    connect(Action, &QAction::triggered, this, [this, Panel] {
      if (!FirstActivation) Panel->OpenDriveList();
    });
  }
  if (Pictures) {
    Pictures->Wait();
    MakeProgramIcon(Pictures->Error() == 0 ? &Pictures->Outcome : nullptr);
  }
  setWindowIcon(ProgramIcon());
  FitOnScreen(this, QRect(240, 99, 548, 375 + menuBar()->sizeHint().height()));
  FormCreate();
}

TfmMorvaleCommander::~TfmMorvaleCommander() = default;

TfrFilePanel* TfmMorvaleCommander::ActivePanel() const {
  return frFilePanelLeft->Active() ? frFilePanelLeft : frFilePanelRight;
}

// The first activation sets the panels up, and reads their folders, only
// once the window is on screen: a start in a huge folder shows the frames,
// path strips and headers at once, not a black rectangle.
bool TfmMorvaleCommander::event(QEvent* Event) {
  bool Result = QMainWindow::event(Event);
  if (Event->type() == QEvent::WindowActivate && FPainted) FormActivate();
  // After the focus has reached the list too.
  if (Event->type() == QEvent::WindowActivate && FPaintHeld) QTimer::singleShot(0, this, [this] { ReleasePaint(); });
  return Result;
}

// A window manager activates a new window a moment after it has mapped it,
// and the lists then paint again with the focus. The first paint waits for
// that moment, a little at most, so that one paint shows the active window.
bool TfmMorvaleCommander::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() != QEvent::Expose || Watched != windowHandle() || FPainted || isActiveWindow() ||
      !windowHandle()->isExposed())
    return QMainWindow::eventFilter(Watched, Event);
  if (!FPaintHeld) {
    FPaintHeld = true;
    QTimer::singleShot(cActivationWait, this, [this] { ReleasePaint(); });
  }
  return true;
}

void TfmMorvaleCommander::ReleasePaint() {
  if (!FPaintHeld) return;
  FPaintHeld = false;
  QWindow* Window = windowHandle();
  if (Window == nullptr) return;
  Window->removeEventFilter(this);
  if (!Window->isExposed()) return;
  QExposeEvent Expose(QRegion(QRect(QPoint(0, 0), Window->size())));
  QCoreApplication::sendEvent(Window, &Expose);
}

void TfmMorvaleCommander::paintEvent(QPaintEvent* Event) {
  QMainWindow::paintEvent(Event);
  if (FPainted) return;
  FPainted = true;
  if (QWindow* Window = windowHandle()) Window->removeEventFilter(this);
  // After this paint has reached the screen.
  QTimer::singleShot(0, this, [this] { FormActivate(); });
}

// Without a window manager the window may never be activated; the first
// paint then stands in for the first activation, and a window that is not
// painted soon (shown minimised) is set up all the same.
void TfmMorvaleCommander::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  QTimer::singleShot(500, this, [this] { FormActivate(); });
}

// A small start folder that has already been read is set up before the
// first paint, which then shows the rows too: nothing is left to read that
// could keep the window from the screen. It is set up once the window has
// been asked for, as the window manager takes some milliseconds to put a
// new window on screen, and the first paint waits for it anyway; still
// within show, before any event is handled.
void TfmMorvaleCommander::setVisible(bool Visible) {
  const bool WasVisible = isVisible();
  QMainWindow::setVisible(Visible);
  if (!Visible || WasVisible) return;
  if (!FPainted && windowHandle() != nullptr) windowHandle()->installEventFilter(this);
  if (FStartListing != nullptr && FStartListing->ReadAtMost(cSetUpBeforePaint)) FormActivate();
  // The drives' and the rows' pictures are made meanwhile too, not by the
  // first paint.
  for (const TfrFilePanel* Panel : {frFilePanelLeft, frFilePanelRight}) {
    Panel->dcbxDrive->MakePictures();
    MakeShownPictures(*Panel->lvFiles);
  }
}

void TfmMorvaleCommander::closeEvent(QCloseEvent* Event) {
  FormClose();
  Event->accept();
}

void TfmMorvaleCommander::FormCreate() { FirstActivation = true; }

void TfmMorvaleCommander::FormActivate() {
  if (!FirstActivation) return;
  FirstActivation = false;
  frFilePanelRight->Init(
      &FileListBox1, ImageList1.get(), [this] { frFilePanelLeft->Deactivate(); }, lbPath, lbItem,
      [this](const std::string& Path, TFolderState& ReadFrom) {
        const TFiles* Files = frFilePanelLeft->ListingOf(Path, ReadFrom);
        return Files == nullptr && FStartListing != nullptr ? FStartListing->Take(Path, ReadFrom) : Files;
      },
      FStartDrive,
      [this](const std::string& Folder, const std::string& Entry) { frFilePanelLeft->FollowChange(Folder, Entry); });
  frFilePanelLeft->Init(
      &FileListBox1, ImageList1.get(), [this] { frFilePanelRight->Deactivate(); }, lbPath, lbItem,
      [this](const std::string& Path, TFolderState& ReadFrom) { return frFilePanelRight->ListingOf(Path, ReadFrom); },
      FStartDrive,
      [this](const std::string& Folder, const std::string& Entry) { frFilePanelRight->FollowChange(Folder, Entry); });
  // Both panels hold the records now, or read the folder themselves.
  if (FStartListing != nullptr) FStartListing->Release();
  FStartListing = nullptr;
}

void TfmMorvaleCommander::FormClose() {
  // Set up on the first activation only; a window closed before has nothing to tear down.
  if (FClosed || FirstActivation) return;
  FClosed = true;
  frFilePanelLeft->Done();
  frFilePanelRight->Done();
}

void TfmMorvaleCommander::miExitClick() { close(); }

void TfmMorvaleCommander::miAboutClick() {
  fmAbout->exec();
}

void TfmMorvaleCommander::btEditClick() { ActivePanel()->EditCurrent(); }
void TfmMorvaleCommander::btCopyClick() { ActivePanel()->CopyCurrent(); }
void TfmMorvaleCommander::btMoveClick() { ActivePanel()->MoveCurrent(); }
void TfmMorvaleCommander::btFolderClick() { ActivePanel()->MakeFolder(); }
void TfmMorvaleCommander::btDeleteClick() { ActivePanel()->DeleteCurrent(); }

void TfmMorvaleCommander::cmbxCommandKeyDown(uint16_t& Key, TShiftState Shift) {
  // Esc goes back to the panel, and the line stays as it is.
  if (Key == VK_ESCAPE && !FirstActivation) {
    ActivePanel()->Activate();
    Key = 0;
    return;
  }
  if (Key != VK_RETURN) return;
  const std::string Line = Trim(cmbxCommand->Text());
  cmbxCommand->SetText(Line);
  if (Shift & ssCtrl) {
    cmbxCommand->SetText(" " + Line + CommandLineWord(lbItem->Caption()) + " ");
    return;
  }
  bool Known = false;
  for (int i = 0; i < cmbxCommand->HistoryCount() && !Known; ++i)
    Known = CompareTextFolded(cmbxCommand->HistoryItem(i), Line) == 0;
  if (!Known) cmbxCommand->AddHistory(Line);
  std::string Parameters;
  const std::string Program = FirstCommandWord(Line, Parameters);
  if (!(Shift & ssShift)) {
    RunProgram(lbPath->Caption(), Program, Parameters);
    return;
  }
  // With Shift, in a terminal; a failed start is told, as the user asked for
  // a window and would otherwise see none.
  const int Result = RunInTerminal(lbPath->Caption(), Program, Parameters);
  if (Result == 2) ApplicationMessageBox(cNoTerminal, cCaptionError, MB_ICONERROR);
  else if (Result <= 32) ApplicationMessageBox(RunErrorText(Result), cCaptionError, MB_ICONERROR);
}

void TfmMorvaleCommander::cmbxCommandEnter() {
  if (QLineEdit* Edit = cmbxCommand->lineEdit()) Edit->selectAll();
}
