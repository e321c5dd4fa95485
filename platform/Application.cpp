#include "platform/Application.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>

namespace {
std::string Title;
}

void ApplicationInitialize(int& Argc, char** Argv) {
  if (QCoreApplication::instance()) return;
  QCoreApplication::setApplicationName(QStringLiteral("Morvale Commander"));
  QCoreApplication::setApplicationVersion(QStringLiteral("0.9.5.0"));
  QGuiApplication::setDesktopFileName(QStringLiteral("morvale-commander"));
  // The designs name the fonts of another system; these are metric-compatible.
  QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
  QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
  new QApplication(Argc, Argv);
  qApp->setProperty("ApplicationDescription", QStringLiteral("Файловая оболочка"));
  QFont Default(QStringLiteral("MS Sans Serif"));
  Default.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
  Default.setPixelSize(11);
  QApplication::setFont(Default);
}

// Not the toolkit's display name: that would be appended to every window's
// title, the dialogs' included.
void SetApplicationTitle(const std::string& NewTitle) {
  Title = NewTitle;
  if (qApp) qApp->setProperty("ApplicationTitle", QString::fromUtf8(Title));
}

std::string ApplicationTitle() { return Title; }

int ApplicationRun(QWidget* MainForm) {
  if (MainForm) MainForm->show();
  return QApplication::exec();
}

void ProcessMessages() {
  QCoreApplication::processEvents();
  // A window shown just before is painted only once the display has mapped
  // it; wait for that briefly, then paint every shown window now.
  QElapsedTimer Waited;
  Waited.start();
  for (;;) {
    bool AllExposed = true;
    for (QWidget* W : QApplication::topLevelWidgets())
      if (W->isVisible() && !W->isMinimized() && W->windowHandle() && !W->windowHandle()->isExposed())
        AllExposed = false;
    if (AllExposed || Waited.elapsed() > 300) break;
    QThread::msleep(2);
    QCoreApplication::processEvents();
  }
  for (QWidget* W : QApplication::topLevelWidgets())
    if (W->isVisible() && W->windowHandle() && W->windowHandle()->isExposed()) W->repaint();
  QCoreApplication::processEvents();
}

void CenterOnScreen(QWidget* Window) {
  if (!Window) return;
  QScreen* Screen = Window->screen() ? Window->screen() : QGuiApplication::primaryScreen();
  if (!Screen) return;
  const QRect Area = Screen->availableGeometry();
  const QSize Frame = Window->frameGeometry().size();
  Window->move(Area.x() + (Area.width() - Frame.width()) / 2, Area.y() + (Area.height() - Frame.height()) / 2);
}
