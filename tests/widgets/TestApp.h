#pragma once
// The one application object of a widget test program, and answers to modal
// windows: a test schedules the answer, then calls what shows the window.

#include "platform/Application.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

inline QApplication& TestApp() {
  static int Argc = 1;
  static char Name[] = "widget_tests";
  static char* Argv[] = {Name, nullptr};
  if (!QCoreApplication::instance()) ApplicationInitialize(Argc, Argv);
  return *qApp;
}

// Calls Answer with the modal window as soon as one is shown. A window that
// never comes is a failure, reported after TimeoutMs.
inline void WhenModal(std::function<void(QWidget*)> Answer, int TimeoutMs = 10000) {
  TestApp();
  auto* Poll = new QTimer(qApp);
  auto Waited = std::make_shared<int>(0);
  QObject::connect(Poll, &QTimer::timeout, qApp, [Poll, Waited, Answer, TimeoutMs] {
    QWidget* Modal = QApplication::activeModalWidget();
    if (Modal && Modal->isVisible()) {
      Poll->stop();
      Poll->deleteLater();
      Answer(Modal);
      return;
    }
    *Waited += Poll->interval();
    if (*Waited >= TimeoutMs) {
      Poll->stop();
      Poll->deleteLater();
      ADD_FAILURE() << "no modal window was shown";
    }
  });
  Poll->start(10);
}

// Runs the events until Done holds or TimeoutMs has passed: a wait for an
// event, whose outcome the checks after it assert.
inline void RunEventsUntil(const std::function<bool()>& Done, int TimeoutMs) {
  static_cast<void>(QTest::qWaitFor(Done, TimeoutMs));
}

// The widget of the window that has the keyboard focus, or the window itself.
inline QWidget* FocusIn(QWidget* Window) {
  QWidget* F = Window->focusWidget();
  return F ? F : Window;
}
