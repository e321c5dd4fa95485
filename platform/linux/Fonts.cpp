#include "platform/Fonts.h"

#include <fontconfig/fontconfig.h>

#include <new>

TJobPtr StartReadingFonts() {
  try {
    // The configuration is set once for the process: the toolkit's own
    // first call finds it set and reads nothing.
    TJobPtr Job = MakeJob([](TJobOf<TNoOutcome>&) { FcInit(); });
    TJob::Submit(Job);
    return Job;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
