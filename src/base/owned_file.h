// Ownership of a C stream, shared by the platform, which opens the program's
// files, and the XML library, which opens the files given to it by name.
#pragma once

#include <cstdio>
#include <memory>

// A C stream that is closed when its owner goes.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;
