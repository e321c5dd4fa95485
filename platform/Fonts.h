#pragma once
// The system's font configuration, read at start off the window's thread
// while the toolkit connects to the display.
//
// Failure contract: nothing here throws. A reading that could not start or
// failed leaves the toolkit to read the configuration itself, as it would
// without this.

#include "platform/Work.h"

// Starts reading the configuration and the fonts it lists, as a job of the
// pool; null when no job could be made. Wait for the job before the
// toolkit's first use of a font: the toolkit then takes what was read
// instead of reading it a second time.
TJobPtr StartReadingFonts();
