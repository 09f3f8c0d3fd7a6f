/*
 * Keeps the simulator's state and firmware images as small XML files and converts them to and from
 * plain structs. LoadSimulatorState parses the file and passes each fault and adapter element
 * through an AttributeReader; SaveSimulatorState builds the same elements again from the structs.
 * The two directions must agree on attribute names and defaults, or a value changes when a run
 * loads and saves the state. Images take the same route through ImageDocument and
 * ReadImageVersion, and all file access goes through ParseXmlAt, WriteXmlAt or the platform's
 * OpenShared.
 */
#include "revoziv/simulator_state.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "xml/xml_writer.h"

namespace {

// ReadCommand searches this list, so a command left out of it cannot be read from a state file
// even if CommandName knows it.
constexpr ToolCommand AllCommands[] = {ToolCommand::Discover, ToolCommand::WriteReport,
                                       ToolCommand::ApplyReport, ToolCommand::Flash};

// The position of a name is the numeric value of its OutputFault. ReadOutput and FaultElement cast
// in opposite directions, so the order here must follow the enum.
constexpr const char* OutputNames[] = {"normal", "missing", "malformed", "folder"};

// The fallback serves an absent attribute or one without a value; an attribute set to "" stays
// empty.
std::string Text(const XmlNode& node, const char* name, const char* fallback = "") {
  const char* value = AttributeValue(node, name);
  return value != nullptr ? value : fallback;
}

// Reads the values of one element; any value that does not read clears ok.
class AttributeReader {
 public:
  explicit AttributeReader(const XmlNode& node) : node_(node) {}

  // Once false it stays false, so a caller can read all values first and check once at the end.
  bool ok = true;

  std::string Text(const char* name, const char* fallback = "") const {
    // The leading :: is needed: inside the class, Text names this method and hides the free
    // function.
    return ::Text(node_, name, fallback);
  }

  // The whole text must be a decimal number. "12ms" stops at the m and clears ok, and so do an
  // empty text, a sign in front of an unsigned value, and 4294967296 for 32 bits. An absent
  // attribute reads as 0.
  template <typename Number>
  Number ReadNumber(const char* name) {
    const std::string text = Text(name, "0");
    Number number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) ok = false;
    return number;
  }

  // Only the exact lower-case words count; "Yes" or "1" clears ok and reads as false.
  bool ReadSwitch(const char* name) {
    const std::string text = Text(name, "no");
    if (text != "yes" && text != "no") ok = false;
    return text == "yes";
  }

  // There is no default here: an absent command becomes an empty text, matches nothing and clears
  // ok. The Discover returned then carries no meaning, so ok has to be checked.
  ToolCommand ReadCommand(const char* name) {
    const std::string text = Text(name);
    for (ToolCommand command : AllCommands) {
      if (text == CommandName(command)) return command;
    }
    ok = false;
    return ToolCommand::Discover;
  }

  OutputFault ReadOutput(const char* name) {
    const std::string text = Text(name, OutputNames[0]);
    // The limit is the length of OutputNames and must change with it.
    for (int i = 0; i < 4; ++i) {
      if (text == OutputNames[i]) return static_cast<OutputFault>(i);
    }
    ok = false;
    return OutputFault::None;
  }

 private:
  XmlNode node_;
};

std::optional<CommandFault> ReadFault(const XmlNode& node) {
  AttributeReader reader(node);
  CommandFault fault;
  fault.command = reader.ReadCommand("command");
  fault.exitCode = reader.ReadNumber<std::uint32_t>("exit");
  fault.delayMilliseconds = reader.ReadNumber<unsigned>("delay_ms");
  fault.output = reader.ReadOutput("output");
  fault.crash = reader.ReadSwitch("crash");
  fault.keepLock = reader.ReadSwitch("keep_lock");
  if (!reader.ok) return std::nullopt;
  return fault;
}

// Absent texts become empty, except for the two with a default, and are taken as they are. Only
// the two numbers and the switch can make an adapter unreadable.
std::optional<SimulatedAdapter> ReadAdapter(const XmlNode& node) {
  AttributeReader reader(node);
  SimulatedAdapter adapter;
  adapter.deviceId = reader.Text("device_id");
  adapter.venid = reader.Text("venid");
  adapter.devid = reader.Text("devid");
  adapter.subvenid = reader.Text("subvenid");
  adapter.subdevid = reader.Text("subdevid");
  adapter.macAddress = reader.Text("macaddress");
  adapter.productId = reader.Text("product_id");
  adapter.bus = reader.Text("bus");
  adapter.device = reader.Text("device");
  adapter.function = reader.Text("function");
  adapter.firmwareType = reader.Text("fw_type", "rom");
  adapter.firmware = reader.Text("firmware");
  adapter.action = reader.Text("action", "update");
  adapter.exitCode = reader.ReadNumber<std::uint32_t>("exit");
  adapter.delayMilliseconds = reader.ReadNumber<unsigned>("delay_ms");
  adapter.swapImage = reader.Text("swap_image");
  adapter.keepsVersion = reader.ReadSwitch("keep_version");
  if (!reader.ok) return std::nullopt;
  return adapter;
}

void AppendIf(const XmlNode& node, bool wanted, const char* name, const std::string& value) {
  if (wanted) AppendAttribute(node, name, value.c_str());
}

// Values equal to the reader's defaults are left out, which reads back the same. The command is
// always written because ReadCommand requires it.
XmlNode FaultElement(const CommandFault& fault) {
  XmlNode node = CreateRoot("fault");
  AppendAttribute(node, "command", CommandName(fault.command));
  AppendIf(node, fault.exitCode != 0, "exit", std::to_string(fault.exitCode));
  AppendIf(node, fault.delayMilliseconds != 0, "delay_ms", std::to_string(fault.delayMilliseconds));
  AppendIf(node, fault.output != OutputFault::None, "output",
           OutputNames[static_cast<int>(fault.output)]);
  AppendIf(node, fault.crash, "crash", "yes");
  AppendIf(node, fault.keepLock, "keep_lock", "yes");
  return node;
}

// The texts are written even when empty, since leaving them out could change them: an empty action
// would come back as "update" and an empty fw_type as "rom".
XmlNode AdapterElement(const SimulatedAdapter& adapter) {
  XmlNode node = CreateRoot("adapter");
  AppendAttribute(node, "device_id", adapter.deviceId.c_str());
  AppendAttribute(node, "venid", adapter.venid.c_str());
  AppendAttribute(node, "devid", adapter.devid.c_str());
  AppendAttribute(node, "subvenid", adapter.subvenid.c_str());
  AppendAttribute(node, "subdevid", adapter.subdevid.c_str());
  AppendAttribute(node, "macaddress", adapter.macAddress.c_str());
  AppendAttribute(node, "product_id", adapter.productId.c_str());
  AppendAttribute(node, "bus", adapter.bus.c_str());
  AppendAttribute(node, "device", adapter.device.c_str());
  AppendAttribute(node, "function", adapter.function.c_str());
  AppendAttribute(node, "fw_type", adapter.firmwareType.c_str());
  AppendAttribute(node, "firmware", adapter.firmware.c_str());
  AppendAttribute(node, "action", adapter.action.c_str());
  AppendIf(node, adapter.exitCode != 0, "exit", std::to_string(adapter.exitCode));
  AppendIf(node, adapter.delayMilliseconds != 0, "delay_ms",
           std::to_string(adapter.delayMilliseconds));
  AppendIf(node, !adapter.swapImage.empty(), "swap_image", adapter.swapImage);
  AppendIf(node, adapter.keepsVersion, "keep_version", "yes");
  return node;
}

}  // namespace

// These words are the file format: FaultElement writes them and ReadCommand compares against them,
// so renaming one makes existing state files unreadable.
const char* CommandName(ToolCommand command) {
  switch (command) {
    case ToolCommand::Discover:
      return "discover";
    case ToolCommand::WriteReport:
      return "report";
    case ToolCommand::ApplyReport:
      return "apply";
    case ToolCommand::Flash:
      return "flash";
  }
  return "";
}

// Bus 3, device 0 and function 1 give "3:0.1". The parts are joined as text, so "03:0.1" is a
// different location.
std::string SimulatedAdapter::BusLocation() const { return bus + ":" + device + "." + function; }

// With several faults for one command the first in the file wins. Without any, the result has only
// its command set, so callers need no check for a missing fault.
CommandFault SimulatorState::FaultFor(ToolCommand command) const {
  for (const CommandFault& fault : faults) {
    if (fault.command == command) return fault;
  }
  return CommandFault{command};
}

// The pointer leads into the adapters vector, so changes made through it are part of the state
// that is saved later. It is valid only until that vector grows or is replaced. Null means that no
// adapter has exactly this location.
SimulatedAdapter* SimulatorState::AdapterAt(const std::string& busLocation) {
  for (SimulatedAdapter& adapter : adapters) {
    if (adapter.BusLocation() == busLocation) return &adapter;
  }
  return nullptr;
}

// One unreadable fault or adapter rejects the whole state, so a mistyped value cannot pass as a
// default. Elements with other names are skipped, and faults and adapters may be mixed in any
// order.
std::optional<SimulatorState> LoadSimulatorState(const std::string& path) {
  XmlResults results;
  const XmlNode root = ParseXmlAt(path, "revoziv_state", &results);
  if (results.error != XmlOk) return std::nullopt;
  SimulatorState state;
  state.family = Text(root, "family", "RIVOVA_NIC");
  for (int i = 0; i < CountChildren(root); ++i) {
    const XmlNode child = ChildAt(root, i);
    if (std::strcmp(NodeName(child), "fault") == 0) {
      const auto fault = ReadFault(child);
      if (!fault) return std::nullopt;
      state.faults.push_back(*fault);
    } else if (std::strcmp(NodeName(child), "adapter") == 0) {
      const auto adapter = ReadAdapter(child);
      if (!adapter) return std::nullopt;
      state.adapters.push_back(*adapter);
    }
  }
  return state;
}

// The document is built anew from the structs: faults come first, then adapters, and anything the
// loader skipped is gone afterwards.
bool SaveSimulatorState(const SimulatorState& state, const std::string& path) {
  const XmlNode root = CreateRoot("revoziv_state");
  AppendAttribute(root, "family", state.family.c_str());
  for (const CommandFault& fault : state.faults) AppendChild(root, FaultElement(fault));
  for (const SimulatedAdapter& adapter : state.adapters) AppendChild(root, AdapterElement(adapter));
  return WriteXmlAt(root, path);
}

std::optional<std::string> ReadImageVersion(const std::string& path) {
  const OwnedFile file = CurrentPlatform().OpenShared(path, "rb", true);
  if (!file) return std::nullopt;
  // The padding is never read: a padded image may be as large as a test needs.
  char head[4096];
  // The view covers only the bytes really read, since head is not cleared or terminated. Parsing
  // ends at the first zero byte, where padding begins; without one, find gives npos and substr
  // keeps everything. The document must therefore fit in the first 4096 bytes.
  const std::string_view read(head, std::fread(head, 1, sizeof head, file.get()));
  XmlResults results;
  const XmlNode image = ParseXmlBytes(read.substr(0, read.find('\0')), "revoziv_image", &results);
  const char* version = AttributeValue(image, "version");
  if (results.error != XmlOk || version == nullptr) return std::nullopt;
  // The text is copied into a string before the tree it was looked up in goes out of scope.
  return std::string(version);
}

XmlNode ImageDocument(const std::string& version) {
  const XmlNode image = CreateRoot("revoziv_image");
  AppendAttribute(image, "version", version.c_str());
  return image;
}

bool WriteImageFile(const std::string& path, const std::string& version) {
  return WriteXmlAt(ImageDocument(version), path);
}

XmlNode ParseXmlAt(const std::string& path, const char* firstTag, XmlResults* results) {
  // The temporary file owner lives until the end of the full expression, so the file stays open
  // for the whole parse and is closed before the caller continues.
  return ParseXmlStream(CurrentPlatform().OpenShared(path, "rb", true).get(), firstTag, results);
}

bool WriteXmlAt(const XmlNode& node, const std::string& path) {
  OwnedFile file = CurrentPlatform().OpenShared(path, "wb", true);
  // Buffered bytes may reach the disk only in fclose, so its result counts as part of the write.
  // release() gives up ownership first, which prevents a second close; if writing fails, fclose is
  // skipped and file still owns the handle.
  return WriteXmlStream(node, file.get(), true) == XmlOk && std::fclose(file.release()) == 0;
}
