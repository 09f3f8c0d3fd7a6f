#include "inventory/configuration.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "inventory/element_name.h"
#include "model/program_identity.h"
#include "model/run_facts.h"
#include "platform/platform.h"
#include "ui/user_interface.h"
#include "xml/xml_parser.h"

namespace {

// The parser's code for a file that cannot be opened.
constexpr int FileNotOpened = 10;

void AssignEntry(SupportedAdapter& to, const SupportedAdapter& from) {
  to.PackageVersionText = from.PackageVersionText;
  to.PackageVersion = to.PackageVersion.UpdatedTo(from.PackageVersion);
}

std::string ZeroPadded(const std::string& text) {
  return text.size() < 4 ? std::string(4 - text.size(), '0') + text : text;
}

// The four ID texts as written, each padded on the left to four characters.
PciIdText EntryKey(const XmlNode& entry) {
  return ZeroPadded(TextOrSpace(AttributeValue(entry, "venid"))) + "-" +
         ZeroPadded(TextOrSpace(AttributeValue(entry, "devid"))) + "-" +
         ZeroPadded(TextOrSpace(AttributeValue(entry, "subvenid"))) + "-" +
         ZeroPadded(TextOrSpace(AttributeValue(entry, "subdevid")));
}

// An entry that gives a digest binds it to the image it names or inherits;
// the image check decides whether that is the image the run flashes.
void NoteImageDigest(PackageContents& package, const XmlNode& entry) {
  const int count = CountAttributes(entry, "sha256");
  if (count == 0) return;
  const char* text = AttributeValue(entry, "sha256");
  package.imageDigests.push_back(
      {package.entriesRead, package.firmwareFile, text != nullptr ? text : "", count});
}

// The working entry is deliberately shared across entries: an entry without
// a "rom" text, or with fewer parts, inherits from the one before it.
void ReadEntry(const XmlNode& entry, SupportedAdapter& working, PackageContents& package) {
  working.PackageVersionText = TextOrSpace(AttributeValue(entry, "rom"));
  const std::string firmwareFile = TextOrSpace(AttributeValue(entry, "fwFile"));
  if (!working.PackageVersionText.empty()) {
    working.PackageVersion =
        FirmwareVersion::Parse(working.PackageVersionText.c_str(), working.PackageVersion);
    Ui().Debug("Parsed version to be %s \n", working.PackageVersion.Text().c_str());
  }
  ++package.entriesRead;
  if (!firmwareFile.empty()) {
    package.firmwareFile = firmwareFile;
    const std::vector<std::string>& named = package.namedImages;
    if (std::find(named.begin(), named.end(), firmwareFile) == named.end()) {
      package.namedImages.push_back(firmwareFile);
    }
  }
  NoteImageDigest(package, entry);
  AssignEntry(package.supportedAdapters[EntryKey(entry)], working);
}

// The signature check verifies exactly the bytes the entries came from; a
// second load that read other bytes leaves entries of both.
void KeepConfigurationBytes(PackageContents& package, std::string bytes) {
  if (package.configurationBytes && *package.configurationBytes != bytes) {
    package.configurationChanged = true;
  }
  package.configurationBytes = std::move(bytes);
}

}  // namespace

void LoadConfiguration(PackageContents& package, RunFacts& facts) {
  SupportedAdapter working;
  XmlResults results;
  std::string openFailure;
  std::string bytes;
  const XmlNode root =
      LoadXmlFile(ConfigurationFileName, "nic_fw_package", results, openFailure, &bytes);
  if (results.error == 0) KeepConfigurationBytes(package, std::move(bytes));
  if (results.error != 0) {
    LogLoadFailure(ConfigurationFileName, results.error, openFailure);
    // A file that is there but cannot be opened (no descriptor left, no
    // rights) has its reason logged; it is not called missing.
    if (results.error == FileNotOpened &&
        CurrentPlatform().KindOfPath(ConfigurationFileName) != PathKind::File) {
      Ui().Write(
          "File Not found!- Please make sure %s and %s are present in the same directory where "
          "%s is located.\n",
          "revoziv -flashsupport", "ruzuzez_x86.exe", "KalvoRuZuzez.exe");
    }
    facts.ReportFailure(
        {RunStage::Package, "package-file-invalid",
         std::string("The package file ") + ConfigurationFileName +
             " cannot be read (XML error code " + std::to_string(results.error) + ")" +
             WithSystemReason(openFailure),
         std::nullopt,
         XmlErrorFacts{ConfigurationFileName, results.error, results.line, results.column}});
    return;
  }
  for (int g = 0; g < CountChildren(root); ++g) {
    const XmlNode group = ChildAt(root, g);
    if (!HasName(group, "nic")) continue;
    for (int e = 0; e < CountChildren(group); ++e) {
      const XmlNode entry = ChildAt(group, e);
      if (HasName(entry, "nic")) ReadEntry(entry, working, package);
    }
  }
}

std::vector<std::string> PackageImageFiles() {
  XmlResults results;
  std::string openFailure;
  const XmlNode root = LoadXmlFile(ConfigurationFileName, "nic_fw_package", results, openFailure);
  std::vector<std::string> images;
  if (results.error != 0) return images;
  for (int g = 0; g < CountChildren(root); ++g) {
    const XmlNode group = ChildAt(root, g);
    if (!HasName(group, "nic")) continue;
    for (int e = 0; e < CountChildren(group); ++e) {
      const XmlNode entry = ChildAt(group, e);
      const char* image = AttributeValue(entry, "fwFile");
      if (HasName(entry, "nic") && image != nullptr && *image != '\0') images.emplace_back(image);
    }
  }
  return images;
}

XmlNode LoadXmlFile(const std::string& path, const char* firstTag, XmlResults& results,
                    std::string& openFailure, std::string* bytesRead) {
  openFailure.clear();
  Platform& platform = CurrentPlatform();
  const PathKind kind = platform.KindOfPath(path);
  if (kind == PathKind::Folder || kind == PathKind::Other) {
    results = XmlResults();
    results.error = FileNotOpened;
    return XmlNode();
  }
  // The platform opens the UTF-8 name as the system reads it; a C runtime's
  // narrow open would read it in the system code page on Windows.
  const OwnedFile file = platform.OpenShared(path, "rb", true);
  if (!file) {
    openFailure = platform.ErrorText(platform.LastError());
    return ParseXmlStream(nullptr, firstTag, &results);
  }
  if (bytesRead == nullptr) return ParseXmlStream(file.get(), firstTag, &results);
  // Read once: what is parsed is what the caller keeps.
  std::optional<std::string> bytes = ReadWholeFile(file.get());
  if (!bytes) return ParseXmlStream(nullptr, firstTag, &results);
  *bytesRead = std::move(*bytes);
  return ParseXmlBytes(*bytesRead, firstTag, &results);
}

std::optional<std::string> ReadWholeFile(std::FILE* file) {
  std::string bytes;
  char block[65536];
  for (std::size_t read; (read = std::fread(block, 1, sizeof block, file)) > 0;) {
    bytes.append(block, read);
  }
  if (std::ferror(file)) return std::nullopt;
  return bytes;
}

void LogLoadFailure(const std::string& path, int code, const std::string& openFailure) {
  Ui().Write("Loading configuration file %s failed. Error code: %d.\n", path.c_str(), code);
  if (!openFailure.empty()) {
    Ui().Write("%s cannot be opened: %s.\n", path.c_str(), openFailure.c_str());
  } else if (code == FileNotOpened) {
    LogIfNotAFile(path);
  }
}

std::string WithSystemReason(const std::string& openFailure) {
  return openFailure.empty() ? "." : ": " + openFailure + ".";
}

bool LogIfNotAFile(const std::string& path) {
  const PathKind kind = CurrentPlatform().KindOfPath(path);
  if (kind == PathKind::Missing || kind == PathKind::File) return false;
  Ui().Write(kind == PathKind::Folder ? "%s is a folder, not a file.\n"
                                      : "%s is a device or pipe, not a file.\n",
             path.c_str());
  return true;
}

int LookupSupportedAdapter(const PackageContents& package, const PciIdText& pciId,
                           SupportedAdapter& supported) {
  const auto found = package.supportedAdapters.find(pciId);
  if (found == package.supportedAdapters.end()) {
    Ui().Write("NIC with PCI ID %s is not identified as a supported RIvova P3P NIC.\n",
               pciId.c_str());
    return 1;
  }
  AssignEntry(supported, found->second);
  return 0;
}
