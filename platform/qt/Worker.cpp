#include "platform/Worker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

constexpr int cBusyAfterMs = 300;
constexpr int cLeaveAfterMs = 500;
constexpr int cWatchMs = 50;

int BusyDepth = 0;
bool BusyShown = false;
QElapsedTimer BusySince;
int Waiting = 0;

// Windows exist only with a widget application; without one (tools, tests
// of the layer) work simply runs where it is called.
bool OnWindowThread() {
  auto* App = qobject_cast<QApplication*>(QCoreApplication::instance());
  return App && QThread::currentThread() == App->thread();
}

bool IsUserInput(QEvent::Type Type) {
  switch (Type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

// Keeps the windows from acting while work runs: input goes only to the
// modal window that is up, and no window closes.
class TInputGate : public QObject {
 public:
  TInputGate() { qApp->installEventFilter(this); }
  ~TInputGate() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* Target, QEvent* Event) override {
    if (Event->type() == QEvent::Close && Event->spontaneous()) {
      Event->ignore();
      return true;
    }
    if (!IsUserInput(Event->type())) return false;
    if (QWidget* Modal = QApplication::activeModalWidget()) {
      if (auto* Widget = qobject_cast<QWidget*>(Target); Widget && (Widget == Modal || Modal->isAncestorOf(Widget)))
        return false;
      if (Target == Modal->windowHandle()) return false;
    }
    // An override left unaccepted would let a shortcut run.
    if (Event->type() == QEvent::ShortcutOverride) Event->accept();
    return true;
  }
};

// What the worker and the waiting thread share; it outlives either.
struct TShared {
  std::mutex Lock;
  bool Done = false;
  QEventLoop* Loop = nullptr;
};

}  // namespace

TBusyCursor::TBusyCursor() {
  if (!OnWindowThread()) return;
  if (BusyDepth++ == 0) BusySince.start();
}

TBusyCursor::~TBusyCursor() {
  if (!OnWindowThread() || BusyDepth == 0) return;
  if (--BusyDepth == 0 && BusyShown) {
    BusyShown = false;
    QApplication::restoreOverrideCursor();
  }
}

void TBusyCursor::Check() {
  if (!OnWindowThread() || BusyDepth == 0 || BusyShown || BusySince.elapsed() < cBusyAfterMs) return;
  BusyShown = true;
  QApplication::setOverrideCursor(Qt::BusyCursor);
}

bool WorkerRunning() { return Waiting > 0; }

bool ModalWindowOpen() { return OnWindowThread() && QApplication::activeModalWidget() != nullptr; }

bool RunInWorker(std::function<void()> Work, const TProgressPtr& Progress) {
  if (!OnWindowThread()) {
    Work();
    return true;
  }
  TBusyCursor Busy;
  QEventLoop Loop;
  auto Shared = std::make_shared<TShared>();
  Shared->Loop = &Loop;
  auto Job = std::make_shared<std::function<void()>>(std::move(Work));
  std::thread Thread;
  try {
    Thread = std::thread([Shared, Job] {
      (*Job)();
      *Job = nullptr;   // what it holds goes before the waiting thread goes on
      std::lock_guard<std::mutex> Lock(Shared->Lock);
      Shared->Done = true;
      if (Shared->Loop) QMetaObject::invokeMethod(Shared->Loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    // No thread to be had (no room for its stack, say): the work runs here,
    // and the windows wait for it.
    (*Job)();
    return true;
  }

  bool Left = false;
  QElapsedTimer SinceCancel;
  QTimer Watch;
  Watch.setInterval(cWatchMs);
  QObject::connect(&Watch, &QTimer::timeout, &Loop, [&] {
    TBusyCursor::Check();
    if (!Progress || !Progress->Cancelled) return;
    if (!SinceCancel.isValid()) SinceCancel.start();
    else if (SinceCancel.elapsed() >= cLeaveAfterMs) {
      Left = true;
      Loop.quit();
    }
  });
  Watch.start();
  {
    TInputGate Gate;
    ++Waiting;
    Loop.exec(Progress ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    --Waiting;
  }
  bool Done;
  {
    std::lock_guard<std::mutex> Lock(Shared->Lock);
    Shared->Loop = nullptr;
    Done = Shared->Done;
  }
  // The loop also ends when the application quits: the work still ends
  // first, unless a cancel gave it up.
  if (Done || !Left) {
    Thread.join();
    return true;
  }
  Thread.detach();
  return false;
}
