/*
 * Gives the run's flags and path buffers their storage, initially empty.
 */
#include "model/run_flags.h"

std::uint32_t RunFlags = 0;
char OptionPath[OptionPathBytes + 1] = "";
char RunRecordPath[OptionPathBytes + 1] = "";
