#include "platform/Worker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cerrno>
#include <memory>
#include <new>
#include <mutex>

namespace {

constexpr int cBusyAfterMs = 300;
constexpr int cAbandonAfterMs = 500;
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

// What the job's end and the waiting thread share; it outlives either.
struct TWaitState {
  std::mutex Lock;
  bool Done = false;
  QEventLoop* Loop = nullptr;
};

// Waits for the submitted job with the windows painting; after a cancel,
// gives up a job that has stayed in a read-only stretch for half a second.
// True when the job was given up.
bool WaitWithWindows(const TJobPtr& Job, const std::shared_ptr<TWaitState>& State) {
  const TProgressPtr& Progress = Job->Progress();
  TBusyCursor Busy;
  QEventLoop Loop;
  {
    std::lock_guard<std::mutex> Lock(State->Lock);
    if (State->Done) return false;
    State->Loop = &Loop;
  }
  bool Abandoned = false;
  QElapsedTimer SinceCancel;
  QTimer Watch;
  Watch.setInterval(cWatchMs);
  QObject::connect(&Watch, &QTimer::timeout, &Loop, [&] {
    TBusyCursor::Check();
    if (!Progress || !Progress->Cancelled) return;
    if (!SinceCancel.isValid()) SinceCancel.start();
    else if (SinceCancel.elapsed() >= cAbandonAfterMs && Progress->TryAbandon()) {
      Abandoned = true;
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
  std::lock_guard<std::mutex> Lock(State->Lock);
  State->Loop = nullptr;
  return Abandoned && !State->Done;
}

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

int RunInWorker(const TJobPtr& Job) {
  std::shared_ptr<TWaitState> State;
  try {
    State = std::make_shared<TWaitState>();
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  TJob::Submit(Job, [State, Window = OnWindowThread()] {
    std::lock_guard<std::mutex> Lock(State->Lock);
    State->Done = true;
    if (Window && State->Loop) QMetaObject::invokeMethod(State->Loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  if (OnWindowThread() && WaitWithWindows(Job, State)) return ECANCELED;
  // The loop also ends when the application quits: the job still ends first.
  Job->Wait();
  return Job->Error();
}

int RunInWorker(std::function<void()> Work) {
  try {
    return RunInWorker(MakeJob([Work = std::move(Work)](TJob&) { Work(); }));
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}
