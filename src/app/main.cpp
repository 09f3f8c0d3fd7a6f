#include <string>
#include <vector>

#include "app/program.h"
#include "base/memory_reserve.h"
#include "platform/platform.h"

// The program sees its arguments in UTF-8, in the shape main received them.
int main(int argc, char** argv) {
  KeepMemoryReserve();
  std::vector<std::string> arguments = Platform::Native().ProgramArguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return RunProgram(static_cast<int>(arguments.size()), pointers.data());
}
