#pragma once

// orv-flash --station: a bench or a line plugs units in, and each one the file is for is
// flashed, its update applied and its version verified, once per run, without a keystroke.
#include "tools/FlashOptions.h"

namespace orv::tools::station
{
/** Runs the station until --count, --idle-exit or Ctrl-C; the exit code: 0 when every unit
    taken was done, 1 when one was not (or the log could not be written), 2 usage, 3 bad file. */
int runStation (const cli::Options& options);
} // namespace orv::tools::station
