// Parses the same in-memory documents with our XML library, pugixml and
// tinyxml2, one after the other in one run. For each parser and document it
// reports the throughput (parse and release of the tree, in CPU time, which a
// busy shared machine disturbs less than wall time) and the peak bytes
// allocated during one parse divided by the document's size, then a summary
// with our throughput as a ratio to each peer's and the targets: at least
// twice tinyxml2's throughput and at most four times the document in peak
// memory, on every document. With --benchmark_repetitions the summary takes
// the medians.
#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "xml/xml_parser.h"

namespace {

// Every allocation of the process is counted, through operator new or, for
// pugixml, through its allocation hooks. The size sits in front of the block.
size_t liveBytes = 0;
size_t peakBytes = 0;
constexpr size_t kHeader = 16;

void* CountedAllocate(size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) {
    return nullptr;
  }
  *reinterpret_cast<size_t*>(block) = size;
  liveBytes += size;
  peakBytes = std::max(peakBytes, liveBytes);
  return block + kHeader;
}

void CountedFree(void* pointer) {
  if (pointer == nullptr) {
    return;
  }
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  liveBytes -= *reinterpret_cast<size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(size_t size) {
  void* block = CountedAllocate(size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

// operator new above allocates with malloc, which GCC cannot see where it
// inlines a delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { CountedFree(block); }
void operator delete(void* block, size_t) noexcept { CountedFree(block); }
#pragma GCC diagnostic pop

namespace {

struct Document {
  std::string name;
  const char* firstTag;
  std::string text;
};

// The element shape the discovery reader reads, about 500 bytes a port.
std::string DiscoveryDocument(int ports) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<kalvo_rom_discovery version=\"4.0.0.15\">\n"
      "\t<type value=\"RIVOVA_NIC\"/>\n"
      "\t<devices>\n";
  char port[1024];
  for (int i = 0; i < ports; ++i) {
    int bus = i / 8 % 256;
    int function = i % 8;
    std::snprintf(port, sizeof port,
                  "\t\t<device>\n"
                  "\t\t\t<device_id value=\"PCI\\VEN_14E4&amp;DEV_16D8&amp;SUBSYS_1917103C&amp;REV_01\\4&amp;%08X&amp;0&amp;00E%d\"/>\n"
                  "\t\t\t<venid value=\"14E4\"/>\n"
                  "\t\t\t<devid value=\"16D8\"/>\n"
                  "\t\t\t<subvenid value=\"103C\"/>\n"
                  "\t\t\t<subdevid value=\"1917\"/>\n"
                  "\t\t\t<macaddress value=\"00:10:18:%02X:%02X:%02X\"/>\n"
                  "\t\t\t<product_id value=\"Kalvo TZ-Series P3P Dual Port 10GbE SFP+ Adapter\"/>\n"
                  "\t\t\t<busnumber value=\"%d\"/>\n"
                  "\t\t\t<devicenumber value=\"0\"/>\n"
                  "\t\t\t<funcnumber value=\"%d\"/>\n"
                  "\t\t\t<fw_item>\n"
                  "\t\t\t\t<type value=\"rom\"/>\n"
                  "\t\t\t\t<firmware_id value=\"7.12.%d\"/>\n"
                  "\t\t\t\t<action value=\"upgrade\"/>\n"
                  "\t\t\t</fw_item>\n"
                  "\t\t</device>\n",
                  static_cast<unsigned>(i) * 2654435761u, function, (i >> 16) & 255, (i >> 8) & 255, i & 255,
                  bus, function, 20 + i % 10);
    text += port;
  }
  return text + "\t</devices>\n</kalvo_rom_discovery>\n";
}

// Groups of supported adapters, one element with six attributes each.
std::string ConfigurationDocument(int entries) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nic_fw_package>\n";
  char entry[512];
  for (int i = 0; i < entries; ++i) {
    if (i % 10 == 0) {
      text += i == 0 ? "\t<nic>\n" : "\t</nic>\n\t<nic>\n";
    }
    std::snprintf(entry, sizeof entry,
                  "\t\t<nic venid=\"14E4\" devid=\"%04X\" subvenid=\"103C\" subdevid=\"%04X\" "
                  "rom=\"7.12.%d\" fwFile=\"P3P_7_12_%d.bin\"/>\n",
                  0x1600 + i % 256, 0x1900 + i % 4096, i % 100, i % 100);
    text += entry;
  }
  return text + "\t</nic>\n</nic_fw_package>\n";
}

// Release notes: long texts with entities, comments between and inside them.
std::string TextDocument(size_t bytes) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE notes>\n<notes>\n"
      "\t<!-- Release notes of the firmware packages -->\n";
  char note[2048];
  for (int i = 0; text.size() < bytes; ++i) {
    std::snprintf(note, sizeof note,
                  "\t<note id=\"n%d\" lang=\"en\">\n"
                  "\t\t<title>Firmware 7.12.%d &amp; driver update %d</title>\n"
                  "\t\t<para>The adapter &lt;P3P&gt; now reports its link state within 200&#160;ms after a "
                  "cable is plugged in, and the boot agent no longer waits for a &quot;link up&quot; event "
                  "that older switches never send. Flashing through the utility keeps the adapter&apos;s "
                  "MAC address, its VLAN settings and the wake-on-LAN choice. Release %d.</para>\n"
                  "\t\t<para>Known issue: on some boards the second port needs a power cycle <!-- reviewed "
                  "by the support team --> before the new firmware is active; a warm restart is not "
                  "enough &#xB7; see the notes of 7.12.%d for the work-around &amp; details.</para>\n"
                  "\t\t<!-- end of note %d -->\n"
                  "\t</note>\n",
                  i, i % 100, i, i, i % 100, i);
    text += note;
  }
  return text + "</notes>\n";
}

enum class Parser { Ours, Pugixml, Tinyxml2 };
const char* const kParserNames[] = {"ours", "pugixml", "tinyxml2"};

// pugixml keeps what ours keeps: declarations, comments and the DOCTYPE.
constexpr unsigned kPugiOptions =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_doctype;

bool ParseAndRelease(Parser parser, const Document& document) {
  switch (parser) {
    case Parser::Ours: {
      XmlResults results;
      XmlNode root = ParseXmlText(document.text.c_str(), document.firstTag, &results);
      benchmark::DoNotOptimize(root.Data());
      return results.error == XmlOk;
    }
    case Parser::Pugixml: {
      pugi::xml_document tree;
      return tree.load_buffer(document.text.data(), document.text.size(), kPugiOptions);
    }
    case Parser::Tinyxml2: {
      tinyxml2::XMLDocument tree;
      return tree.Parse(document.text.data(), document.text.size()) == tinyxml2::XML_SUCCESS;
    }
  }
  return false;
}

void RunParse(benchmark::State& state, Parser parser, const Document& document) {
  size_t worstPeak = 0;
  for (auto _ : state) {
    size_t before = liveBytes;
    peakBytes = liveBytes;
    if (!ParseAndRelease(parser, document)) {
      state.SkipWithError("parse failed");
      return;
    }
    worstPeak = std::max(worstPeak, peakBytes - before);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.text.size()));
  state.counters["peak/doc"] = static_cast<double>(worstPeak) / static_cast<double>(document.text.size());
}

struct Figures {
  double megabytesPerSecond = 0;
  double peakPerDocument = 0;
};

// The console table as usual, and the figures kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      bool single = run.run_type == Run::RT_Iteration;
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!run.error_occurred && (single || median)) {
        figures_[run.run_name.function_name] = {run.counters.at("bytes_per_second").value / 1e6,
                                                run.counters.at("peak/doc").value};
      }
    }
  }

  // False when a target is missed.
  bool PrintSummary(const std::vector<Document>& documents) const {
    bool met = true;
    std::printf("\n%-16s %9s %12s %12s %12s %12s %12s %12s %10s %10s\n", "document", "MB", "ours MB/s",
                "pugixml MB/s", "tinyxml2 MB/s", "ours peak", "pugixml peak", "tinyxml2 peak", "/pugixml",
                "/tinyxml2");
    for (const Document& document : documents) {
      Figures ours = Find(document, Parser::Ours);
      Figures pugixml = Find(document, Parser::Pugixml);
      Figures tinyxml2 = Find(document, Parser::Tinyxml2);
      double toPugixml = ours.megabytesPerSecond / pugixml.megabytesPerSecond;
      double toTinyxml2 = ours.megabytesPerSecond / tinyxml2.megabytesPerSecond;
      std::printf("%-16s %9.2f %12.0f %12.0f %12.0f %11.2fx %11.2fx %11.2fx %10.2f %10.2f\n",
                  document.name.c_str(), static_cast<double>(document.text.size()) / 1e6, ours.megabytesPerSecond,
                  pugixml.megabytesPerSecond, tinyxml2.megabytesPerSecond, ours.peakPerDocument,
                  pugixml.peakPerDocument, tinyxml2.peakPerDocument, toPugixml, toTinyxml2);
      met = met && toTinyxml2 >= 2.0 && ours.peakPerDocument <= 4.0;
    }
    std::printf("\ntargets (at least 2x tinyxml2's throughput, peak at most 4x the document): %s\n",
                met ? "met" : "MISSED");
    return met;
  }

 private:
  Figures Find(const Document& document, Parser parser) const {
    auto found = figures_.find(BenchmarkName(document, parser));
    return found == figures_.end() ? Figures{} : found->second;
  }

 public:
  static std::string BenchmarkName(const Document& document, Parser parser) {
    return "parse/" + document.name + "/" + kParserNames[static_cast<int>(parser)];
  }

 private:
  std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  pugi::set_memory_management_functions(CountedAllocate, CountedFree);
  const std::vector<Document> documents = {
      {"discovery_4", "kalvo_rom_discovery", DiscoveryDocument(4)},
      {"discovery_200k", "kalvo_rom_discovery", DiscoveryDocument(200000)},
      {"config_10k", "nic_fw_package", ConfigurationDocument(10000)},
      {"text_20mb", "notes", TextDocument(20000000)},
  };
  for (const Document& document : documents) {
    for (Parser parser : {Parser::Ours, Parser::Pugixml, Parser::Tinyxml2}) {
      benchmark::RegisterBenchmark(SummaryReporter::BenchmarkName(document, parser).c_str(),
                                   [parser, &document](benchmark::State& state) { RunParse(state, parser, document); })
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary(documents);
  benchmark::Shutdown();
  return 0;
}
