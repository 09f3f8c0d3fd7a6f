/*
 * Runs the tool's discovery command and turns the XML listing it writes into the run's inventory.
 * RunDiscovery loads the package configuration first, because a port is accepted only when its PCI
 * ID is in the package's table. It then starts the tool, has DiscoveryParse read the listing and
 * deletes the file. The parse walks from the root through the devices to their elements, filling
 * one working record that is copied into the inventory for each accepted port. Ports that are
 * turned down are recorded in the facts with a reason. Once a discovery has succeeded,
 * state.discoveryDone makes later calls return 0 at once.
 */
#include "inventory/discovery.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "base/text.h"
#include "engine/run_command.h"
#include "inventory/configuration.h"
#include "inventory/element_name.h"
#include "model/program_identity.h"
#include "model/run_facts.h"
#include "platform/platform.h"
#include "ui/user_interface.h"
#include "xml/xml_parser.h"
#include "xml/xml_writer.h"

namespace {

// The same text as RIvovaFirmware::FamilyName; it is checked against the listing and then stored
// as the family of each accepted record.
constexpr const char* ExpectedFamily = "RIVOVA_NIC";

std::string ValueOf(const XmlNode& element) {
  return TextOrSpace(AttributeValue(element, "value"));
}

// Ties an XML tag to the record field it fills, through a pointer to member, so that one loop in
// ReadDeviceChild serves all the IDs.
struct IdElement {
  const char* tag;
  const char* description;
  std::int32_t AdapterRecord::*field;
};

constexpr IdElement IdElements[] = {
    {"venid", "vendor ID", &AdapterRecord::VendorId},
    {"devid", "device ID", &AdapterRecord::DeviceId},
    {"subvenid", "sub-vendor ID", &AdapterRecord::SubVendorId},
    {"subdevid", "sub-device ID", &AdapterRecord::SubDeviceId},
};

// An absent "value" is an invalid number here, not a space.
std::optional<std::int32_t> ReadId(const XmlNode& element, const IdElement& id) {
  // A missing attribute arrives as null and throws like bad text does. All three exceptions end in
  // the same warning and an empty result.
  try {
    return ParseIntStrict(AttributeValue(element, "value"), 16);
  } catch (const std::invalid_argument&) {
  } catch (const std::underflow_error&) {
  } catch (const std::overflow_error&) {
  }
  Ui().Write("Warning!!! - Invalid/Corrupted %s (XML tag: %s) value.\n", id.description, id.tag);
  return std::nullopt;
}

// Builds the key for the package table: upper-case hexadecimal, each ID padded to four digits, so
// 0x3C becomes "003C". An ID above FFFF takes up to eight digits, which makes at most 35
// characters and fits the buffer.
PciIdText PciIdOf(const AdapterRecord& record) {
  char pciId[64];
  std::snprintf(
      pciId, sizeof pciId, "%04X-%04X-%04X-%04X", static_cast<std::uint32_t>(record.VendorId),
      static_cast<std::uint32_t>(record.DeviceId), static_cast<std::uint32_t>(record.SubVendorId),
      static_cast<std::uint32_t>(record.SubDeviceId));
  return pciId;
}

// The PCI ID is built from the number fields because record.PciId is set only in
// AcceptIfSupported; when a device is rejected before that, it still holds the ID of the device
// before.
void RejectEntry(RunFacts& facts, const AdapterRecord& record, const char* reason,
                 const std::string& detail) {
  facts.rejected.push_back({reason, detail, PciIdOf(record), record.MacAddress, record.BusLocation,
                            record.ProductName, record.InterfaceId});
}

void AppendValueElement(const XmlNode& parent, const char* name, const std::string& value) {
  const XmlNode element = CreateRoot(name);
  AppendAttribute(element, "value", value.c_str());
  AppendChild(parent, element);
}

// A port as a number per part, so that "5:0.0" and "05:00.0" are one port;
// a part that is no number is kept as written.
std::string PortKey(const std::string& busLocation) {
  std::string key;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = busLocation.find_first_of(":.", start);
    // For the last part end is npos, and substr cuts the oversized length at the end of the text.
    std::string part = busLocation.substr(start, end - start);
    char* rest = nullptr;
    const unsigned long number = std::strtoul(part.c_str(), &rest, 16);
    // "05:00.0" becomes "5:0.0" and "1F:00.1" becomes "31:0.1". An empty part also leaves rest at
    // the terminator, so without the first test it would turn into "0" and ":." would equal port
    // "0:0.0".
    if (!part.empty() && *rest == '\0') part = std::to_string(number);
    key += part;
    if (end == std::string::npos) return key;
    key += busLocation[end];
    start = end + 1;
  }
}

// The MAC address comes as the tool wrote it, so its case is ignored. Both PCI IDs come from
// PciIdOf and can be compared exactly.
bool SameAdapter(const AdapterRecord& a, const AdapterRecord& b) {
  return EqualsIgnoringCase(a.MacAddress, b.MacAddress) && a.PciId == b.PciId;
}

// One pass over a discovery file. The working record and the bus texts are
// deliberately carried from device to device: a device element that lacks
// an element keeps the value of the device before it.
class DiscoveryParse {
 public:
  // Ports already in the inventory are entered first, so a listing parsed into a state that holds
  // adapters is checked against those too.
  DiscoveryParse(const std::string& path, const Options& options, RunState& state)
      : path_(path), options_(options), state_(state) {
    for (std::size_t i = 0; i < state_.inventory.size(); ++i) {
      ports_.try_emplace(PortKey(state_.inventory[i].BusLocation), i);
    }
  }
  int Run();

 private:
  // End stops the whole walk, not just the current level, and does not mean failure by itself:
  // result_ tells the outcome.
  enum class Flow { Continue, End };

  Flow ReadRootChild(const XmlNode& child);
  Flow ReadFamily(const XmlNode& type);
  Flow ReadDevice(const XmlNode& device);
  Flow ReadDeviceChild(const XmlNode& child);
  Flow ReadFirmwareItem(const XmlNode& item);
  Flow AcceptIfSupported();
  Flow RefuseSecondAtPort(AdapterRecord& earlier);
  void WriteVersionOnlyFile() const;
  void ReportUnreadableFile(const XmlResults& results, const std::string& openFailure) const;

  const std::string path_;
  const Options& options_;
  RunState& state_;
  AdapterRecord record_;
  std::string bus_;
  std::string device_;
  std::string function_;
  SupportedAdapter supported_;
  // What Run returns: 1 until a port is accepted, then 0, and back to 1 when a wrong family or two
  // adapters at one port spoil the listing.
  int result_ = 1;
  // The inventory's index of the adapter held at each port, by PortKey: a
  // listing of thousands of ports is read in one pass.
  std::unordered_map<std::string, std::size_t> ports_;
  // What the record tells of the device being read.
  bool versionReported_ = false;
  // One sentence for each unreadable ID of the current device, used as the reason when the lookup
  // then fails.
  std::string invalidIds_;
  // For the version-only file.
  std::string currentVersion_;
  std::string takesEffect_;
};

int DiscoveryParse::Run() {
  XmlResults results;
  std::string openFailure;
  const XmlNode root = LoadXmlFile(path_, "kalvo_rom_discovery", results, openFailure);
  if (results.error != 0) {
    LogLoadFailure(path_, results.error, openFailure);
    ReportUnreadableFile(results, openFailure);
    return 1;
  }
  for (int i = 0; i < CountChildren(root); ++i) {
    // Leaving here skips the version-only file, which is therefore written only after the walk has
    // reached the end of the listing.
    if (ReadRootChild(ChildAt(root, i)) == Flow::End) return result_;
  }
  if (options_.writeVersionFile) WriteVersionOnlyFile();
  return result_;
}

DiscoveryParse::Flow DiscoveryParse::ReadRootChild(const XmlNode& child) {
  if (HasName(child, "type")) return ReadFamily(child);
  if (HasName(child, "takes_effect")) takesEffect_ = ValueOf(child);
  if (!HasName(child, "devices")) return Flow::Continue;
  for (int i = 0; i < CountChildren(child); ++i) {
    const XmlNode device = ChildAt(child, i);
    if (HasName(device, "device") && ReadDevice(device) == Flow::End) return Flow::End;
  }
  return Flow::Continue;
}

// A wrong family ends the parse with 1, also after accepted ports.
DiscoveryParse::Flow DiscoveryParse::ReadFamily(const XmlNode& type) {
  const std::string family = ValueOf(type);
  if (family == ExpectedFamily) return Flow::Continue;
  if (family == "DURADA_NIC") {
    Ui().Write("This Zemra tool can only be used to update P3P-series RIvova NICs.\n");
  } else {
    Ui().Write("Unexpected value '%s' in file %s. Expected '%s'.\n", family.c_str(), path_.c_str(),
               ExpectedFamily);
  }
  state_.facts.ReportFailure({RunStage::Discovery, "unexpected-product-family",
                              "The discovery file names the product family '" + family +
                                  "', not '" + ExpectedFamily + "'.",
                              std::nullopt, std::nullopt});
  // An accepted port may already have set this to 0, so it has to be set back.
  result_ = 1;
  return Flow::End;
}

DiscoveryParse::Flow DiscoveryParse::ReadDevice(const XmlNode& device) {
  // These two are the only values reset for each device; they tell what this device itself
  // reported, while the record carries older values on.
  versionReported_ = false;
  invalidIds_.clear();
  for (int i = 0; i < CountChildren(device); ++i) {
    if (ReadDeviceChild(ChildAt(device, i)) == Flow::End) return Flow::End;
    // Rebuilt after each child rather than once after the loop, because ReadFirmwareItem can
    // reject the device midway. The rejection then names the port from the bus parts read so far,
    // not the port of the device before.
    record_.BusLocation = bus_ + ":" + device_ + "." + function_;
  }
  return AcceptIfSupported();
}

DiscoveryParse::Flow DiscoveryParse::ReadDeviceChild(const XmlNode& child) {
  if (HasName(child, "fw_item")) return ReadFirmwareItem(child);
  for (const IdElement& id : IdElements) {
    if (!HasName(child, id.tag)) continue;
    const std::optional<std::int32_t> number = ReadId(child, id);
    // An unreadable ID becomes 0 instead of keeping the previous device's number; only an absent
    // element inherits. A "devid" of "zz" thus gives "0000" in the key, and the sentence added
    // below explains why the lookup fails.
    record_.*id.field = number.value_or(0);
    if (!number) {
      invalidIds_ += std::string(invalidIds_.empty() ? "" : " ") + "The " + id.description +
                     " (XML tag: " + id.tag + ") '" + TextOrSpace(AttributeValue(child, "value")) +
                     "' is not a hexadecimal number.";
    }
  }
  if (HasName(child, "device_id")) {
    record_.InterfaceId = ValueOf(child);
    TrimSpaces(record_.InterfaceId);
  } else if (HasName(child, "macaddress")) {
    record_.MacAddress = ValueOf(child);
  } else if (HasName(child, "product_id")) {
    record_.ProductName = ValueOf(child);
  } else if (HasName(child, "busnumber")) {
    bus_ = ValueOf(child);
  } else if (HasName(child, "devicenumber")) {
    device_ = ValueOf(child);
  } else if (HasName(child, "funcnumber")) {
    function_ = ValueOf(child);
  }
  return Flow::Continue;
}

// Any firmware type but ROM ends the parse with the ports accepted so far.
DiscoveryParse::Flow DiscoveryParse::ReadFirmwareItem(const XmlNode& item) {
  for (int i = 0; i < CountChildren(item); ++i) {
    const XmlNode child = ChildAt(item, i);
    const std::string value = ValueOf(child);
    // The type is judged when it is met, so a "firmware_id" standing before it has already changed
    // the record.
    if (HasName(child, "type") && !EqualsIgnoringCase(value, "rom")) {
      Ui().Write(
          "Warning!!! - firmware type is not expected!. Expected type is ROM, current value is "
          "%s\n",
          value.c_str());
      RejectEntry(state_.facts, record_, "firmware-type-not-rom",
                  "The firmware type '" + value + "' is not ROM; discovery read no further.");
      // The current device is not added, since ReadDevice returns before AcceptIfSupported.
      // result_ is left alone: the parse still gives 0 if an earlier port was accepted.
      return Flow::End;
    }
    // With an empty value the record keeps the version of the device before, and versionReported_
    // stays false so that the facts can tell such a version from a reported one.
    if (HasName(child, "firmware_id") && !value.empty()) {
      versionReported_ = true;
      currentVersion_ = value;
      record_.InstalledVersion = FirmwareVersion::Parse(value.c_str(), record_.InstalledVersion);
      Ui().Debug("Parsed version to be %s \n", record_.InstalledVersion.Text().c_str());
    } else if (HasName(child, "action")) {
      // Trimmed because RefuseSecondAtPort compares the action with "skip" exactly.
      record_.Action = value;
      TrimSpaces(record_.Action);
    }
  }
  return Flow::Continue;
}

DiscoveryParse::Flow DiscoveryParse::AcceptIfSupported() {
  // Set before anything else here: the lookup uses it as its key and SameAdapter compares it.
  record_.PciId = PciIdOf(record_);
  if (LookupSupportedAdapter(state_.package, record_.PciId, supported_) != 0) {
    // The port is refused either way; this only picks the more helpful reason, as an unreadable ID
    // explains the failed lookup better than a key with zeros in it.
    if (invalidIds_.empty()) {
      RejectEntry(state_.facts, record_, "unsupported-pci-id",
                  "The PCI ID " + record_.PciId + " is not in the package's configuration file.");
    } else {
      RejectEntry(state_.facts, record_, "invalid-id", invalidIds_);
    }
    return Flow::Continue;
  }
  // Looks the port up and claims it in one step. The stored index is the place the push_back below
  // will fill, so nothing may be added to the inventory in between. Unsupported devices have
  // returned already and claim no port.
  const auto [earlier, first] =
      ports_.try_emplace(PortKey(record_.BusLocation), state_.inventory.size());
  if (!first) return RefuseSecondAtPort(state_.inventory[earlier->second]);
  result_ = 0;
  record_.Set(AdapterFlag::Supported);
  record_.Family = ExpectedFamily;
  record_.AvailableVersion = record_.AvailableVersion.UpdatedTo(supported_.PackageVersion);
  // This stores a copy; record_ goes on being changed for the next device.
  state_.inventory.push_back(record_);
  // The index is that of the record just added, so this has to follow the push_back.
  state_.facts.AdapterAt(state_.inventory.size() - 1).installedVersionReported = versionReported_;
  return Flow::Continue;
}

// One adapter per port: the tool listing a port twice for the same adapter
// must not have it flashed twice (a "skip" in either listing keeps it), and
// two adapters claimed at one port leave no telling which is there, so
// nothing of the listing is used.
DiscoveryParse::Flow DiscoveryParse::RefuseSecondAtPort(AdapterRecord& earlier) {
  if (SameAdapter(earlier, record_)) {
    // Only "skip" is taken over. If the earlier listing said "skip" and this one does not, the
    // earlier action stays.
    if (record_.Action == "skip") earlier.Action = record_.Action;
    Ui().Write("Warning: the tool listed port %s a second time; the adapter is flashed once.\n",
               record_.BusLocation.c_str());
    RejectEntry(state_.facts, record_, "duplicate-port",
                "The tool listed port " + earlier.BusLocation + " again as " + record_.BusLocation +
                    " for the same adapter.");
    return Flow::Continue;
  }
  // The text is complete before the inventory is cleared below, because earlier refers to an
  // element of it and dangles afterwards.
  const std::string reason = "The tool listed two different adapters at port " +
                             earlier.BusLocation + ": MAC " + earlier.MacAddress + " (PCI ID " +
                             earlier.PciId + ") and MAC " + record_.MacAddress + " (PCI ID " +
                             record_.PciId + ", written " + record_.BusLocation +
                             "). Nothing of the listing is used.";
  Ui().Print("%s\n", reason.c_str());
  RejectEntry(state_.facts, record_, "ambiguous-port", reason);
  state_.facts.ReportFailure(
      {RunStage::Discovery, "ambiguous-listing", reason, std::nullopt, std::nullopt});
  // Both lists go together, as facts.AdapterAt is addressed by inventory index. Adapters held
  // before this parse go too. The indexes left in ports_ are not read again, since End finishes
  // the parse.
  state_.inventory.clear();
  state_.facts.adapters.clear();
  result_ = 1;
  return Flow::End;
}

void DiscoveryParse::ReportUnreadableFile(const XmlResults& results,
                                          const std::string& openFailure) const {
  state_.facts.ReportFailure(
      {RunStage::Discovery, "discovery-file-invalid",
       "The discovery file " + path_ + " cannot be read (XML error code " +
           std::to_string(results.error) + ")" + WithSystemReason(openFailure),
       std::nullopt, XmlErrorFacts{path_, results.error, results.line, results.column}});
}

// Describes no particular port: the current version is the last one the listing gave, and the
// package version is that of the last successful lookup.
void DiscoveryParse::WriteVersionOnlyFile() const {
  const XmlNode root = CreateRoot("kalvo_rom_discovery");
  AppendAttribute(root, "version", OwnFileVersion().c_str());
  AppendValueElement(root, "type", ExpectedFamily);
  AppendValueElement(root, "alt_name", ProgramTitle);
  AppendValueElement(root, "current_version", currentVersion_);
  AppendValueElement(root, "package_version", supported_.PackageVersionText);
  AppendValueElement(root, "takes_effect", takesEffect_);
  // The temporary that owns the stream lives until the end of this full expression, so the stream
  // stays open while the XML is written.
  WriteXmlStream(root, CurrentPlatform().OpenShared(options_.optionFile, "wb", true).get(), true);
  Ui().Write("Created an XML file with only FW version information!\n%s\n",
             ToXmlText(root, true).c_str());
}

void ReportLeftInPlace() {
  Ui().Write(
      "%s is left in place: only files are deleted. Remove it so that discovery can run "
      "again.\n",
      DiscoveryFileName);
}

// Only a file is deleted; anything else is left, and said so.
void DeleteDiscoveryFile() {
  switch (CurrentPlatform().KindOfPath(DiscoveryFileName)) {
    case PathKind::Missing:
      break;
    case PathKind::File:
      CurrentPlatform().DeleteFile(DiscoveryFileName);
      break;
    default:
      ReportLeftInPlace();
  }
}

// Called while the discovery file is still there; a failure the parse
// reported itself comes first and is kept.
void ReportDiscoveryFailure(RunFacts& facts, const ToolRunFacts& run) {
  // The causes are tested in the order they can occur: the tool failed, it wrote no file, or its
  // file yielded nothing. A later cause would only be a consequence of an earlier one.
  if (!run.started || run.exitCode != 0) {
    facts.ReportToolFailure(RunStage::Discovery, run, "discovery");
  } else if (!FileExists(DiscoveryFileName)) {
    facts.ReportFailure({RunStage::Discovery, "discovery-file-missing",
                         std::string("The outside tool wrote no ") + DiscoveryFileName + ".", run,
                         std::nullopt});
  } else {
    // Also reached when the parse failed with a reason of its own.
    facts.ReportFailure({RunStage::Discovery, "no-supported-adapter",
                         "Discovery accepted no adapter port.", std::nullopt, std::nullopt});
  }
}

}  // namespace

// Returns the tool's exit code, not the success of discovery: when the tool ends with 0 but no
// port is accepted, this returns 0 as well. Success is told by state.discoveryDone and
// facts.discoverySucceeded. When the tool did not start, or its result is unknown, the value is
// StartFailureCode.
std::int32_t RunDiscovery(const Options& options, RunState& state) {
  if (state.discoveryDone) return 0;
  RunFacts& facts = state.facts;
  facts.stage = RunStage::Discovery;
  Ui().Write("Started device discovery!\n");
  LoadConfiguration(state.package, facts);
  // Filled by LoadConfiguration, so it is read only after that call. A missing image is just
  // logged here and discovery goes on.
  const std::string& firmwareFile = state.package.firmwareFile;
  if (!FileExists(firmwareFile)) {
    Ui().Write("Warning: Could not find firmware file %s!\n", firmwareFile.c_str());
  }
  const std::string commandLine = ToolCommandLine({"-d", firmwareFile, DiscoveryFileName, "-p3"});
  // The tool cannot write its file where a folder or pipe stands, and that
  // is never deleted: discovery fails without starting the tool.
  if (LogIfNotAFile(DiscoveryFileName)) {
    ReportLeftInPlace();
    Ui().Write("Device discovery failed with error code %d\n", 0);
    facts.ReportFailure({RunStage::Discovery, "discovery-file-invalid",
                         std::string(DiscoveryFileName) +
                             " is no file and is left in place; discovery did not start the tool.",
                         std::nullopt, std::nullopt});
    return 0;
  }
  // A listing left from an earlier run must go before the tool starts; otherwise the FileExists
  // test below could take it for the result of this run.
  DeleteDiscoveryFile();

  // The facts are stored whatever the outcome, and run refers to the stored copy.
  const ToolRunFacts& run = facts.discovery.emplace(RunTool(commandLine, "Discovering adapters"));
  // The order matters: the parse adds to the inventory and the facts, so it may run only once the
  // tool has ended with 0 and its file is there.
  const bool succeeded = run.started && run.exitCode == 0 && FileExists(DiscoveryFileName) &&
                         ParseDiscoveryFile(DiscoveryFileName, options, state) == 0;
  facts.discoverySucceeded = succeeded;
  if (succeeded) {
    // Set only on success, so a later call after a failure runs the tool again.
    state.discoveryDone = true;
    Ui().Write("Device discovery completed successfully!\n");
  } else {
    if (!FileExists(DiscoveryFileName)) Ui().Write("Could not generate discovery file.\n");
    Ui().Write("Device discovery failed with error code %d%s\n", static_cast<int>(run.exitCode),
               run.SignalNote().c_str());
    ReportDiscoveryFailure(facts, run);
  }
  // Comes after ReportDiscoveryFailure, which checks whether the file exists.
  DeleteDiscoveryFile();
  return static_cast<std::int32_t>(run.exitCode);
}

// Expects state.package to be loaded, because a device whose PCI ID is not in its table is
// rejected. After a successful discovery the path is not even opened.
int ParseDiscoveryFile(const std::string& path, const Options& options, RunState& state) {
  if (state.discoveryDone) return 0;
  return DiscoveryParse(path, options, state).Run();
}

// Removes spaces at both ends and keeps those inside: "  a b " becomes "a b". Tabs and line breaks
// are not touched.
void TrimSpaces(std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, first);
}

std::int32_t ParseIntStrict(const char* text, int base) {
  // Empty text needs its own test: strtoll would read it as 0 and leave end at the terminator,
  // just as for a valid number.
  if (text == nullptr || *text == '\0') throw std::invalid_argument(text == nullptr ? "" : text);
  using Limits = std::numeric_limits<std::int32_t>;
  char* end = nullptr;
  const long long wide = std::strtoll(text, &end, base);
  // Clamped before narrowing, since a plain cast could drop the high bits and turn hexadecimal
  // 100000001 into 1. Numbers too long even for strtoll come back as its own limit and are clamped
  // as well.
  const auto number =
      static_cast<std::int32_t>(std::clamp<long long>(wide, Limits::min(), Limits::max()));
  // Tested before the range, so "80000000x" is reported as invalid text, not as an overflow.
  if (*end != '\0') throw std::invalid_argument(text);
  // A clamped number cannot be told from the limit itself, so both limits count as out of range:
  // hexadecimal 7FFFFFFE is the largest value accepted.
  if (number == Limits::min()) throw std::underflow_error(text);
  if (number == Limits::max()) throw std::overflow_error(text);
  return number;
}
