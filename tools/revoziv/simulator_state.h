// The files of the tool simulator: its state (simulated adapters and the
// failures to inject), its firmware image and the names of its files.
//
// The simulator and the end-to-end tests share this code, so a test builds
// a state, runs the utility and reads the adapters back in the same terms.
// State file layout (attributes not written take the defaults below):
//
//   <revoziv_state family="RIVOVA_NIC">
//     <fault command="flash" exit="7" delay_ms="100" output="missing"
//            crash="yes" keep_lock="yes"/>
//     <adapter device_id="Ethernet 2" venid="1A2B" devid="0011" subvenid="1A2B"
//              subdevid="0100" macaddress="00:0A:F7:12:34:56" product_id="..."
//              bus="5" device="0" function="1" fw_type="rom" firmware="4.1.10"
//              action="update" exit="0" delay_ms="0" keep_version="no"
//              swap_image="rename"/>
//   </revoziv_state>
//
// The image file is <revoziv_image version="4.1.12"/>, which may be followed
// by zero bytes of padding up to any size, as a ROM image is padded to the
// size of its ROM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xml/xml_parser.h"

inline constexpr const char* SimulatorStateFileName = "revoziv-state.xml";
inline constexpr const char* SimulatorJournalFileName = "revoziv-journal.txt";
inline constexpr const char* ToolLockFileName = "durada_lock_file";
inline constexpr const char* DiscoveryFileName = "tempNicList.xml";
// What became of the image swaps that adapters ask for (swap_image): one
// line each, "swapped" or "refused: <the system's words> (system error
// <its code>)", the code being errno or the Win32 error.
inline constexpr const char* SimulatorSwapFileName = "revoziv-swaps.txt";
// The version of the image a swap puts in the checked image's place.
inline constexpr const char* SwappedImageVersion = "9.9.9";

// The four command lines the tool answers.
enum class ToolCommand { Discover, WriteReport, ApplyReport, Flash };

// Names used for ToolCommand in the "command" attribute of a fault.
const char* CommandName(ToolCommand command);

// Folder: a folder stands where the file belongs.
enum class OutputFault { None, Missing, Malformed, Folder };

// What goes wrong when the simulator runs one kind of command.
struct CommandFault {
  ToolCommand command = ToolCommand::Discover;
  std::uint32_t exitCode = 0;              // nonzero: fails so, writing and changing nothing
  unsigned delayMilliseconds = 0;          // waited while the lock is held
  OutputFault output = OutputFault::None;  // for the discovery and report files
  bool crash = false;                      // aborts before any work, lock left behind
  bool keepLock = false;                   // the lock file stays after a normal end
};

struct SimulatedAdapter {
  std::string deviceId, venid, devid, subvenid, subdevid, macAddress, productId;
  std::string bus, device, function;
  std::string firmwareType = "rom";
  std::string firmware;  // installed version, as the tool reports it
  std::string action = "update";
  std::uint32_t exitCode = 0;      // nonzero: flashing this adapter fails so
  unsigned delayMilliseconds = 0;  // flashing this adapter takes so long
  // Once this adapter is flashed, the image is replaced as someone who can
  // write the package folder might: "rename" moves another file over it,
  // "rewrite" writes it anew in place (version SwappedImageVersion).
  std::string swapImage;
  bool keepsVersion = false;  // a flash reports success and leaves the version

  // "bus:device.function", the form the flash command names an adapter by.
  std::string BusLocation() const;
};

struct SimulatorState {
  std::string family = "RIVOVA_NIC";
  std::vector<CommandFault> faults;
  std::vector<SimulatedAdapter> adapters;

  // The fault for that command; a fault with no effect when none is given.
  CommandFault FaultFor(ToolCommand command) const;
  // Null when no adapter sits at that bus location.
  SimulatedAdapter* AdapterAt(const std::string& busLocation);
};

// Nothing when the file is missing, is not well-formed XML, or holds a value
// that does not read (an unknown command or output, a bad number).
std::optional<SimulatorState> LoadSimulatorState(const std::string& path);
bool SaveSimulatorState(const SimulatorState& state, const std::string& path);

// The firmware version an image file carries; nothing when it does not read.
std::optional<std::string> ReadImageVersion(const std::string& path);
// An unpadded image of that version.
XmlNode ImageDocument(const std::string& version);
bool WriteImageFile(const std::string& path, const std::string& version);

// The XML library's file functions on a file opened through the platform, so
// that a UTF-8 name reaches the system as it is meant on every platform.
XmlNode ParseXmlAt(const std::string& path, const char* firstTag, XmlResults* results);
bool WriteXmlAt(const XmlNode& node, const std::string& path);
