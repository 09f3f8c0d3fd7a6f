// Shared by the inventory tests: a scratch folder with a captured console and
// log, a fake platform standing in for the outside tool, each test's own
// options and run state, and builders for the two XML files the subsystem
// reads.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory/configuration.h"
#include "inventory/discovery.h"
#include "model/options.h"
#include "model/run_state.h"
#include "support/test_support.h"
#include "unit/captured_ui.h"

inline std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

class InventoryTest : public ScratchTest {
 protected:
  InventoryTest() { UsePlatform(&platform_); }

  // The tool run writes this text as the discovery file.
  void ToolWritesDiscoveryFile(const std::string& text) {
    platform_.onRun = [text](const std::string&) { WriteFileText(DiscoveryFileName, text); };
  }

  // The log with "\n" line ends: Windows writes it in text mode.
  std::string Log() const { return WithoutCarriageReturns(capture_.Log()); }

  FakePlatform platform_;
  CapturedUi capture_;
  Options options_;
  RunState state_;
};

// Escaped for a double-quoted XML attribute.
inline std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        quoted += "&quot;";
        break;
      case '&':
        quoted += "&amp;";
        break;
      case '<':
        quoted += "&lt;";
        break;
      default:
        quoted += c;
    }
  }
  return quoted + "\"";
}

// One supported-adapter entry; attributes given as name, value pairs.
inline std::string Entry(const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::string entry = "<nic";
  for (const auto& [name, value] : attributes) entry += " " + name + "=" + Quoted(value);
  return entry + "/>";
}

inline std::string StandardEntry(const std::string& venid = "8086",
                                 const std::string& rom = "4.1.12",
                                 const std::string& fwFile = "image.bin") {
  return Entry({{"venid", venid},
                {"devid", "1572"},
                {"subvenid", "8086"},
                {"subdevid", "0001"},
                {"rom", rom},
                {"fwFile", fwFile}});
}

// A configuration file with one group holding the entries.
inline void WriteConfiguration(const std::string& entries) {
  WriteFileText("NICFWData.xml", "<nic_fw_package><nic>" + entries + "</nic></nic_fw_package>");
}

// One adapter port as the tool describes it; an empty optional field is left out.
struct Port {
  std::string venid = "8086";
  std::string devid = "1572";
  std::string subvenid = "8086";
  std::string subdevid = "0001";
  std::string bus = "5";
  std::string device = "0";
  std::string function = "1";
  std::string mac = "00:1B:21:00:00:01";
  std::string product = "RIvova P3P Dual Port";
  std::string interfaceId = "Ethernet 1";
  std::string firmwareType = "rom";
  std::string firmwareId = "ROM 4.0.555";
  std::string action;
};

inline std::string ValueElement(const std::string& name, const std::string& value) {
  return "<" + name + " value=" + Quoted(value) + "/>";
}

inline std::string DeviceXml(const Port& port) {
  std::string xml =
      "<device>" + ValueElement("device_id", port.interfaceId) + ValueElement("venid", port.venid) +
      ValueElement("devid", port.devid) + ValueElement("subvenid", port.subvenid) +
      ValueElement("subdevid", port.subdevid) + ValueElement("macaddress", port.mac) +
      ValueElement("product_id", port.product) + ValueElement("busnumber", port.bus) +
      ValueElement("devicenumber", port.device) + ValueElement("funcnumber", port.function) +
      "<fw_item>" + ValueElement("type", port.firmwareType) +
      ValueElement("firmware_id", port.firmwareId);
  if (!port.action.empty()) xml += ValueElement("action", port.action);
  return xml + "</fw_item></device>";
}

// A discovery file whose root holds the given children.
inline std::string DiscoveryXml(const std::string& rootChildren) {
  return "<?xml version=\"1.0\"?>\n<kalvo_rom_discovery version=\"1.0\">" + rootChildren +
         "</kalvo_rom_discovery>\n";
}

inline std::string DevicesXml(const std::vector<Port>& ports) {
  std::string xml = "<devices>";
  for (const Port& port : ports) xml += DeviceXml(port);
  return xml + "</devices>";
}

inline std::string RivovaFile(const std::vector<Port>& ports) {
  return DiscoveryXml(ValueElement("type", "RIVOVA_NIC") + DevicesXml(ports));
}
