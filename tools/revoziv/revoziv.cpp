// A stand-in for the outside flashing tool: answers its four command lines on
// the simulated adapters of the state file in the current folder, so the
// utility can be run, tested and shown without adapters. A test instrument,
// not a flashing tool: it checks what it is asked exactly and explains little.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_line_quoting.h"
#include "platform/platform.h"
#include "platform/test_harness.h"
#include "revoziv/simulator_state.h"
#include "xml/xml_parser.h"
#include "xml/xml_writer.h"

namespace {

// Exit codes of the simulator's own failures (5 is avoided: it means
// something to the utility after a report apply).
enum SimulatorExit : int {
  Success = 0,
  UnknownCommandLine = 2,
  StateUnreadable = 3,
  ImageUnreadable = 4,
  NoSuchAdapter = 6,
  ReportUnreadable = 7,
  OutputNotWritten = 8,
};

struct Request {
  ToolCommand command;
  std::string firmwareFile;
  std::string targetFile;  // discovery or report file written, report file read
  std::string busLocation;
};

// The command lines of the real tool, and nothing else.
std::optional<Request> RecognizeRequest(const std::vector<std::string>& a) {
  if (a.size() == 5 && a[0] == "-flashsupport" && a[1] == "-d" && a[4] == "-p3") {
    const ToolCommand command =
        a[3] == DiscoveryFileName ? ToolCommand::Discover : ToolCommand::WriteReport;
    return Request{command, a[2], a[3], ""};
  }
  if (a.size() == 6 && a[0] == "-flashsupport" && a[1] == "-u" && a[4] == DiscoveryFileName &&
      a[5] == "-p3") {
    return Request{ToolCommand::ApplyReport, a[2], a[3], ""};
  }
  if (a.size() == 5 && a[0] == "-flashsupport" && a[1] == "-i" && a[3] == "-a") {
    return Request{ToolCommand::Flash, a[4], "", a[2]};
  }
  return std::nullopt;
}

void AppendToJournal(const std::vector<std::string>& arguments) {
  const OwnedFile journal = CurrentPlatform().OpenShared(SimulatorJournalFileName, "ab", true);
  if (!journal) return;
  const std::string line = JoinCommandLine(arguments);
  std::fprintf(journal.get(), "revoziv%s%s\n", line.empty() ? "" : " ", line.c_str());
}

std::optional<std::string> LockPath() {
  const auto folder = CurrentPlatform().TempFolder();
  if (!folder) return std::nullopt;
  return *folder + ToolLockFileName;
}

void CreateLock(const std::string& path) { CurrentPlatform().OpenShared(path, "wb", true); }

XmlNode ValueElement(const char* name, const std::string& value) {
  XmlNode node = CreateRoot(name);
  AppendAttribute(node, "value", value.c_str());
  return node;
}

XmlNode DeviceElement(const SimulatedAdapter& adapter) {
  XmlNode device = CreateRoot("device");
  AppendChild(device, ValueElement("device_id", adapter.deviceId));
  AppendChild(device, ValueElement("venid", adapter.venid));
  AppendChild(device, ValueElement("devid", adapter.devid));
  AppendChild(device, ValueElement("subvenid", adapter.subvenid));
  AppendChild(device, ValueElement("subdevid", adapter.subdevid));
  AppendChild(device, ValueElement("macaddress", adapter.macAddress));
  AppendChild(device, ValueElement("product_id", adapter.productId));
  AppendChild(device, ValueElement("busnumber", adapter.bus));
  AppendChild(device, ValueElement("devicenumber", adapter.device));
  AppendChild(device, ValueElement("funcnumber", adapter.function));
  XmlNode item = AppendChild(device, CreateRoot("fw_item"));
  AppendChild(item, ValueElement("type", adapter.firmwareType));
  AppendChild(item, ValueElement("firmware_id", adapter.firmware));
  AppendChild(item, ValueElement("action", adapter.action));
  return device;
}

XmlNode DiscoveryDocument(const SimulatorState& state) {
  XmlNode root = CreateRoot("kalvo_rom_discovery");
  AppendChild(root, ValueElement("type", state.family));
  XmlNode devices = AppendChild(root, CreateRoot("devices"));
  for (const SimulatedAdapter& adapter : state.adapters) {
    AppendChild(devices, DeviceElement(adapter));
  }
  return root;
}

// A document cut off in the middle, as a tool that died while writing leaves it.
bool WriteMalformed(const XmlNode& document, const std::string& path) {
  const std::string text = ToXmlText(document, true);
  OwnedFile file = CurrentPlatform().OpenShared(path, "wb", false);
  if (!file) return false;
  const std::size_t half = text.size() / 2;
  const bool written = std::fwrite(text.data(), 1, half, file.get()) == half;
  return std::fclose(file.release()) == 0 && written;
}

int WriteDiscovery(const SimulatorState& state, const Request& request, OutputFault output) {
  const XmlNode document = DiscoveryDocument(state);
  bool written = true;
  if (output == OutputFault::None) {
    written = WriteXmlAt(document, request.targetFile);
  } else if (output == OutputFault::Malformed) {
    written = WriteMalformed(document, request.targetFile);
  } else if (output == OutputFault::Folder) {
    written = CurrentPlatform().CreateFolder(request.targetFile);
  }
  return written ? Success : OutputNotWritten;
}

// Writes the swapped image at path: 0, else the system's error code.
int WriteSwappedImage(const std::string& path) {
  Platform& platform = CurrentPlatform();
  OwnedFile file = platform.OpenShared(path, "wb", true);
  if (!file) return platform.LastError();
  const bool written =
      WriteXmlStream(ImageDocument(SwappedImageVersion), file.get(), true) == XmlOk;
  return std::fclose(file.release()) == 0 && written ? 0 : platform.LastError();
}

// Replaces the image after it was read, and notes whether the system let it,
// in the system's own words and code, so that a test can tell a sharing
// violation from any other refusal.
void SwapImage(const std::string& image, const std::string& how) {
  int error = 0;
  if (how == "rename") {
    const std::string replacement = image + ".swap";
    error = WriteSwappedImage(replacement);
    if (error == 0) error = TestHarness::Native().MoveFileOver(replacement, image);
  } else {
    error = WriteSwappedImage(image);
  }
  const OwnedFile notes = CurrentPlatform().OpenShared(SimulatorSwapFileName, "ab", true);
  if (!notes) return;
  if (error == 0) {
    std::fprintf(notes.get(), "swapped\n");
  } else {
    std::fprintf(notes.get(), "refused: %s (system error %d)\n",
                 CurrentPlatform().ErrorText(error).c_str(), error);
  }
}

// Installs the image on one adapter unless a fault is injected for it.
int FlashAdapter(SimulatedAdapter* adapter, const std::string& version, const std::string& image) {
  if (adapter == nullptr) return NoSuchAdapter;
  if (adapter->delayMilliseconds != 0) CurrentPlatform().Sleep(adapter->delayMilliseconds);
  if (adapter->exitCode != 0) return static_cast<int>(adapter->exitCode);
  if (!adapter->keepsVersion) adapter->firmware = version;
  if (!adapter->swapImage.empty()) SwapImage(image, adapter->swapImage);
  return Success;
}

std::string ValueOf(const XmlNode& parent, const char* name) {
  const char* value = AttributeValue(ChildByName(parent, name), "value");
  return value != nullptr ? value : "";
}

// Every adapter the report names is flashed; the first failure is the result.
int ApplyReport(SimulatorState& state, const Request& request, const std::string& version) {
  XmlResults results;
  const XmlNode report = ParseXmlAt(request.targetFile, "kalvo_rom_discovery", &results);
  if (results.error != XmlOk) return ReportUnreadable;
  const XmlNode devices = ChildByName(report, "devices");
  int result = Success;
  for (int i = 0; i < CountChildren(devices); ++i) {
    const XmlNode device = ChildAt(devices, i);
    const std::string location = ValueOf(device, "busnumber") + ":" +
                                 ValueOf(device, "devicenumber") + "." +
                                 ValueOf(device, "funcnumber");
    const int flashed = FlashAdapter(state.AdapterAt(location), version, request.firmwareFile);
    if (result == Success) result = flashed;
  }
  return result;
}

int Carry(const Request& request, SimulatorState& state, const CommandFault& fault) {
  if (fault.exitCode != 0) return static_cast<int>(fault.exitCode);
  if (request.command == ToolCommand::Discover || request.command == ToolCommand::WriteReport) {
    return WriteDiscovery(state, request, fault.output);
  }
  const auto version = ReadImageVersion(request.firmwareFile);
  if (!version) return ImageUnreadable;
  const int result =
      request.command == ToolCommand::Flash
          ? FlashAdapter(state.AdapterAt(request.busLocation), *version, request.firmwareFile)
          : ApplyReport(state, request, *version);
  return SaveSimulatorState(state, SimulatorStateFileName) ? result : StateUnreadable;
}

int Run(const Request& request) {
  const auto lockPath = LockPath();
  if (lockPath) CreateLock(*lockPath);
  auto state = LoadSimulatorState(SimulatorStateFileName);
  if (!state) {
    std::fprintf(stderr, "revoziv: cannot read %s\n", SimulatorStateFileName);
    if (lockPath) CurrentPlatform().DeleteFile(*lockPath);
    return StateUnreadable;
  }
  const CommandFault fault = state->FaultFor(request.command);
  if (fault.delayMilliseconds != 0) CurrentPlatform().Sleep(fault.delayMilliseconds);
  if (fault.crash) std::abort();
  const int result = Carry(request, *state, fault);
  if (lockPath && !fault.keepLock) CurrentPlatform().DeleteFile(*lockPath);
  return result;
}

}  // namespace

// The arguments come as the utility's own do, in UTF-8 from the wide
// command line on Windows, so the journal shows exactly what was asked.
int main(int argc, char** argv) {
  std::vector<std::string> arguments = CurrentPlatform().ProgramArguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  AppendToJournal(arguments);
  const auto request = RecognizeRequest(arguments);
  if (!request) {
    std::fprintf(stderr, "revoziv: unknown command line\n");
    return UnknownCommandLine;
  }
  return Run(*request);
}
