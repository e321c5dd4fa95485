#pragma once
// A window made on its first use rather than at start: the start shows
// only the main window, and a dialog most sessions never open costs
// nothing until it is asked for. Used through `->` as a plain pointer.

#include <QCoreApplication>
#include <QThread>

template <class T>
class TOnFirstUse {
public:
  constexpr TOnFirstUse() = default;
  TOnFirstUse(const TOnFirstUse&) = delete;
  TOnFirstUse& operator=(const TOnFirstUse&) = delete;
  // No destructor of its own: one left alive at exit goes with the
  // process, after the application object it would need to close it.

  T* get() {
    if (!FObject) {
      Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
      FObject = new T();
    }
    return FObject;
  }
  T* operator->() { return get(); }
  T& operator*() { return *get(); }
  // Whether it has been made; asks without making it.
  explicit operator bool() const { return FObject != nullptr; }
  void reset() {
    delete FObject;
    FObject = nullptr;
  }

private:
  T* FObject = nullptr;
};
