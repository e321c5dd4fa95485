// Loaded into a started program by the start benchmarks: each time a window's
// picture is handed to the display, the time is written to the file that
// MC_PAINT_PROBE names, so that the last one is the start's last paint. Every
// toolkit program puts its windows on screen through this one routine.

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

const char* const cFlush = "_ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint";
using TFlush = void (*)(void*, const void*, void*, const void*);

}  // namespace

// QBackingStore::flush(const QRegion&, QWindow*, const QPoint&), taken over by name.
extern "C" __attribute__((visibility("default"))) void
_ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint(void* Self, const void* Region, void* Window,
                                                      const void* Offset) {
  static const TFlush Next = reinterpret_cast<TFlush>(dlsym(RTLD_NEXT, cFlush));
  static const int Fd = [] {
    const char* Path = std::getenv("MC_PAINT_PROBE");
    return Path != nullptr ? open(Path, O_WRONLY | O_CLOEXEC) : -1;
  }();
  if (Next != nullptr) Next(Self, Region, Window, Offset);
  timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  const uint64_t Ns = static_cast<uint64_t>(Now.tv_sec) * 1000000000u + static_cast<uint64_t>(Now.tv_nsec);
  if (Fd >= 0 && pwrite(Fd, &Ns, sizeof Ns, 0) != sizeof Ns) return;
}
