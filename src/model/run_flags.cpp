#include "model/run_flags.h"

std::uint32_t RunFlags = 0;
char OptionPath[OptionPathLimit + 1] = "";
char RunRecordPath[OptionPathLimit + 1] = "";
