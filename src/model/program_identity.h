// Who the program is: its title, its own version and the package file it
// reads, shared by the banner, the configuration reader and the version file.
#pragma once

#include <string>

inline constexpr const char* ProgramTitle = KALVO_PRODUCT_TITLE;
inline constexpr const char* ConfigurationFileName = "NICFWData.xml";

// "major.minor.build.revision" of the running executable, "0.0.0.0" when it
// carries no version data.
std::string OwnFileVersion();
