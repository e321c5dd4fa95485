#include "platform/Application.h"

#include "platform/Controls.h"
#include "platform/Fonts.h"
#include "platform/Shell.h"
#include "platform/Text.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QPointer>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {

std::string Title;
const char* const cProgram = "morvale-commander";
// In the form other command-line programs of the system give.
const char* const cVersionText =
    "morvale-commander " MC_PACKAGE_VERSION "\n"
    "Copyright (C) 2026 Morvale Commander developers\n"
    "License MIT: <https://spdx.org/licenses/MIT.html>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.";
QPointer<QWidget> MainWindow;

void SetNames() {
  QCoreApplication::setApplicationName(QStringLiteral("Morvale Commander"));
  QCoreApplication::setApplicationVersion(QStringLiteral("0.9.5.0"));
}

// The toolkit's own texts (context menus, standard buttons) in the language
// of the interface, whatever the user's locale.
void LoadToolkitTranslations() {
  auto* Translator = new QTranslator(QCoreApplication::instance());
  if (Translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(Translator);
  else
    delete Translator;
}

// An edit box holds a name's backslash and colon as the private-use
// characters that stand in for them, which no installed font draws: the
// program's own font draws look-alike signs for them, and the toolkit's
// fallback finds it for those two characters alone.
void AddSignsFont() { QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MorvaleSigns.ttf")); }

// After the options: the keys, which no other place lists for a user at a
// terminal.
const char* const cKeysHelp =
    "\n"
    "Клавиши в панели:\n"
    "  Enter              войти в папку или открыть файл\n"
    "  Backspace          на уровень вверх; Ctrl+Backspace - в корень диска\n"
    "  Вверх, Вниз, Home, End, PgUp, PgDn  курсор\n"
    "  Влево, Вправо      первая, последняя строка\n"
    "  Пробел, Insert     отметить файл или снять отметку\n"
    "  + и - цифровой клавиатуры  отметить или снять отметку по маске\n"
    "  F2                 переименовать\n"
    "  F3, F4             править; Shift+F4 - править файл по имени\n"
    "  F5, F6             копировать, переместить\n"
    "  F7                 создать папку\n"
    "  F8, Delete         удалить в корзину\n"
    "  Shift+Delete       удалить безвозвратно\n"
    "  Tab                другая панель\n"
    "  Alt+F1, Alt+F2     список дисков левой, правой панели\n"
    "  Ctrl+R             прочитать папку заново\n"
    "  Ctrl+S             быстрый поиск по началу имени\n"
    "  Shift+F10, клавиша меню  меню панели: сортировка, обновление\n"
    "  другие буквы и знаки  набираются в командной строке\n"
    "\n"
    "Клавиши в командной строке:\n"
    "  Enter              выполнить строку в папке активной панели\n"
    "  Shift+Enter        выполнить строку в окне терминала\n"
    "  Ctrl+Enter         вставить имя файла под курсором\n"
    "  Esc                вернуться в панель\n";

void PrintLine(FILE* To, const QString& Text) {
  std::fputs((Text.trimmed() + QLatin1Char('\n')).toLocal8Bit().constData(), To);
  std::fflush(To);
}

// While the application is made, the toolkit's messages are held back: when
// it cannot reach the display it ends the program with a core dump after
// several lines, and a user should read one line and get exit code 1.
std::vector<std::pair<QtMsgType, QString>> HeldMessages;
QtMessageHandler PreviousHandler = nullptr;

void HoldMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
  (void)Context;
  if (Type == QtFatalMsg) {
    std::fprintf(stderr, "%s: не удаётся открыть дисплей (cannot open the display)\n", cProgram);
    std::fflush(stderr);
    std::_Exit(1);
  }
  HeldMessages.emplace_back(Type, Text);
}

// The first argument that is not an option, as its bytes: a folder's name
// need not be text, and a QString would change what is not. No option takes
// a value, and after "--" every argument is positional.
std::string FirstPositional(const std::vector<std::string>& Arguments) {
  bool Options = true;
  for (size_t I = 1; I < Arguments.size(); ++I) {
    const std::string& Argument = Arguments[I];
    if (Options && Argument == "--") Options = false;
    else if (!Options || Argument.size() < 2 || Argument[0] != '-') return Argument;
  }
  return {};
}

}  // namespace

int ParseCommandLine(int Argc, char** Argv, std::string& Folder) {
  Folder.clear();
  SetNames();
  int Result = -1;
  // Nothing to read: the toolkit's start for the parser is spared.
  if (Argc <= 1) return Result;
  // Taken before the toolkit, which may reorder them.
  const std::vector<std::string> Arguments(Argv, Argv + Argc);
  {
    QCoreApplication Reader(Argc, Argv);
    LoadToolkitTranslations();
    QCommandLineParser Parser;
    Parser.setApplicationDescription(QStringLiteral("Morvale Commander: двухпанельная файловая оболочка."));
    // Not the toolkit's help option: its --help-all offers options of the
    // toolkit that this program does not take.
    const QCommandLineOption Help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Вывод справки по параметрам командной строки."));
    Parser.addOption(Help);
    const QCommandLineOption Version = Parser.addVersionOption();
    Parser.addPositionalArgument(QStringLiteral("папка"),
                                 QStringLiteral("Папка, открываемая в обеих панелях: /home/ann или C:\\home\\ann."),
                                 QStringLiteral("[папка]"));
    if (!Parser.parse(QCoreApplication::arguments())) {
      PrintLine(stderr, QString::fromUtf8(cProgram) + QStringLiteral(": ") + Parser.errorText());
      Result = 2;
    } else if (Parser.isSet(Help)) {
      PrintLine(stdout, Parser.helpText() + QString::fromUtf8(cKeysHelp));
      Result = 0;
    } else if (Parser.isSet(Version)) {
      PrintLine(stdout, QString::fromUtf8(cVersionText));
      Result = 0;
    } else if (Parser.positionalArguments().size() > 1) {
      PrintLine(stderr, QString::fromUtf8(cProgram) + QStringLiteral(": лишний аргумент: ") +
                            Parser.positionalArguments().at(1));
      Result = 2;
    } else if (!Parser.positionalArguments().isEmpty()) {
      Folder = FirstPositional(Arguments);
    }
  }
  return Result;
}

namespace {

// The toolkit fills large areas on threads of its global pool and waits for
// them; a thread that cannot be started (no room left for its stack) is
// waited for forever. So the pool starts its one thread now, while there is
// room, keeps it for good and starts no other.
void KeepPaintThread() {
  QThreadPool* Pool = QThreadPool::globalInstance();
  Pool->setExpiryTimeout(-1);
  Pool->setMaxThreadCount(1);
  Pool->start([] {});
}

// The toolkit opens the session bus for a screen reader's bridge at the
// first widget a screen reader could be told of, and the window's thread
// waits for it: a few milliseconds, more where no bus runs and the launch of
// one is tried and fails. Opened by a job of the pool at once, it is open, or
// nearly, when the window's first widgets are made. Platforms without such
// a bridge never open it.
void StartOpeningSessionBus() {
  const QString Platform = QGuiApplication::platformName();
  if (Platform == QLatin1String("offscreen") || Platform == QLatin1String("minimal")) return;
  try {
    TJobPtr Job = MakeJob([](TJobOf<TNoOutcome>&) { (void)QDBusConnection::sessionBus(); });
    TJob::Submit(Job);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

namespace {

constexpr size_t cFocusHistory = 8;

// Under a window manager the focus may reach a window after it was hidden:
// the manager answers a short-lived window's activation late, and the
// toolkit then takes that hidden window for the focused one and sends it
// every key, while the main window, which the manager has already given
// the focus, is never activated again. So when one of the program's
// windows closes with the focus, or the focus lands on a hidden one, the
// window that had the focus before gets it back; a key that reaches a
// hidden window meanwhile goes to that window too.
class TFocusKeeper : public QObject {
 public:
  TFocusKeeper() : QObject(qApp) {
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* Window) { Focused(Window); });
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* Target, QEvent* Event) override {
    switch (Event->type()) {
      case QEvent::Hide:
        // Closed by the program, not minimised by the user.
        if (auto* Widget = qobject_cast<QWidget*>(Target);
            !Event->spontaneous() && Widget && Widget->isWindow() && Widget->windowHandle() != nullptr &&
            Widget->windowHandle() == QGuiApplication::focusWindow())
          Schedule();
        return false;
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        auto* Window = qobject_cast<QWindow*>(Target);
        if (Window == nullptr || Window->isVisible()) return false;
        QWindow* To = Home();
        if (To == nullptr) return false;
        Schedule();
        const std::unique_ptr<QEvent> Copy(Event->clone());
        QCoreApplication::sendEvent(To, Copy.get());
        return true;
      }
      default:
        return false;
    }
  }

 private:
  void Focused(QWindow* Window) {
    if (Window == nullptr) return;
    if (!Window->isVisible()) {
      Schedule();
      return;
    }
    std::erase_if(FFocused, [Window](const QPointer<QWindow>& W) { return W.isNull() || W == Window; });
    if (FFocused.size() >= cFocusHistory) FFocused.erase(FFocused.begin());
    FFocused.emplace_back(Window);
  }

  // A modal window that is up, else the latest window that had the focus
  // and is still on screen.
  QWindow* Home() const {
    auto OnScreen = [](const QWindow* W) { return W->isVisible() && W->visibility() != QWindow::Minimized; };
    if (QWindow* Modal = QGuiApplication::modalWindow(); Modal != nullptr && OnScreen(Modal)) return Modal;
    for (auto It = FFocused.rbegin(); It != FFocused.rend(); ++It)
      if (!It->isNull() && OnScreen(*It)) return *It;
    return nullptr;
  }

  // After the events already queued: the manager's own answer may be among them.
  void Schedule() {
    if (FPending) return;
    FPending = true;
    QTimer::singleShot(0, this, [this] {
      FPending = false;
      QWindow* To = Home();
      if (To != nullptr && To != QGuiApplication::focusWindow()) To->requestActivate();
    });
  }

  std::vector<QPointer<QWindow>> FFocused;   // the latest last
  bool FPending = false;
};

}  // namespace

void ApplicationInitialize(int& Argc, char** Argv) {
  if (QCoreApplication::instance()) return;
  // Read while the toolkit connects to the display; the signs font is its first font.
  const TJobPtr Fonts = StartReadingFonts();
  PrepareProcessSignals();
  PrepareCollation();
  SetNames();
  QGuiApplication::setDesktopFileName(QStringLiteral("morvale-commander"));
  // The designs name the fonts of another system; these are metric-compatible.
  QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
  QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
  PreviousHandler = qInstallMessageHandler(HoldMessage);
  new QApplication(Argc, Argv);
  StartOpeningSessionBus();
  qInstallMessageHandler(PreviousHandler);
  for (const auto& [Type, Text] : HeldMessages) {
    if (PreviousHandler) PreviousHandler(Type, QMessageLogContext(), Text);
    else PrintLine(stderr, Text);
  }
  HeldMessages.clear();
  LoadToolkitTranslations();
  if (Fonts) Fonts->Wait();
  AddSignsFont();
  qApp->setProperty("ApplicationDescription", QStringLiteral("Файловая оболочка"));
  QFont Default(InstalledFamily("MS Sans Serif"));
  Default.setPixelSize(11);
  QApplication::setFont(Default);
  KeepPaintThread();
  new TFocusKeeper;
}

// Not the toolkit's display name: that would be appended to every window's
// title, the dialogs' included.
void SetApplicationTitle(const std::string& NewTitle) {
  Title = NewTitle;
  if (qApp) qApp->setProperty("ApplicationTitle", QString::fromUtf8(Title));
}

std::string ApplicationTitle() { return Title; }

int ApplicationRun(QWidget* MainForm) {
  MainWindow = MainForm;
  if (MainForm) MainForm->show();
  return QApplication::exec();
}

namespace {

// A window manager keeps a dialog above the window it belongs to and
// minimises the two together; one that belongs to no window of the program
// can be minimised alone while it still holds the input, and the program
// then looks dead.
void BelongToMainWindow(QWidget* Window) {
  QWidget* Owner = MainWindow ? MainWindow.data() : QApplication::activeWindow();
  if (Owner == nullptr || Owner == Window || Owner->windowHandle() == nullptr) return;
  if (Window->windowHandle() == nullptr) Window->createWinId();
  if (QWindow* Handle = Window->windowHandle(); Handle && Handle->transientParent() != Owner->windowHandle())
    Handle->setTransientParent(Owner->windowHandle());
}

}  // namespace

// The window itself is placed, not its frame: a window manager's frame is
// known only once the window has been shown, so a place reckoned with it
// would differ between the first showing and the next.
void CenterOnScreen(QWidget* Window) {
  if (!Window) return;
  BelongToMainWindow(Window);
  QScreen* Screen = Window->screen() ? Window->screen() : QGuiApplication::primaryScreen();
  if (!Screen) return;
  const QRect Area = Screen->availableGeometry();
  const QSize Size = Window->size();
  Window->setGeometry(QRect(QPoint(Area.x() + (Area.width() - Size.width()) / 2,
                                   Area.y() + (Area.height() - Size.height()) / 2),
                            Size));
}
