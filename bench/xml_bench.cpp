// Parses the same in-memory documents with our XML library, pugixml and
// tinyxml2 in one run, each document in two states of memory: fresh, where
// every block of a parse lies on pages the process has not touched before
// (as in the first parse of a new process), and warm, where the same pages
// serve parse after parse (as in a program that parses again and again).
// The three parsers take turns in rounds of short batches, so that other
// work on a shared machine weighs on all three alike. For each document and
// state it reports each parser's throughput (parse and release of the tree,
// in CPU time, page faults included; the median over the rounds), its peak
// bytes allocated during one parse divided by the document's size, and our
// throughput as a ratio to each peer's (the median of the rounds' ratios),
// then a summary with the targets.
#include <benchmark/benchmark.h>
#include <tinyxml2.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "xml/xml_parser.h"

namespace {

// Every allocation of the process is counted, through operator new or, for
// pugixml, through its allocation hooks. The size sits in front of the block.
std::size_t liveBytes = 0;
std::size_t peakBytes = 0;
constexpr std::size_t Header = 16;

// During a measured parse the blocks are carved from the region of the state
// being measured, and giving one back only counts: so the allocator's own
// work is the same small step for every parser, and which pages a parse
// touches is decided here, not by malloc's reuse and trimming. A region is
// one large malloc block, which the C library maps afresh and untouched.
struct Region {
  char* base = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;
  bool overflowed = false;  // a block did not fit and came from malloc
};

enum class Memory { Fresh, Warm };
const char* const MemoryNames[] = {"fresh", "warm"};
Region regions[2];
Region* measured = nullptr;

bool InRegion(const unsigned char* block) {
  for (const Region& region : regions) {
    if (block >= reinterpret_cast<const unsigned char*>(region.base) &&
        block < reinterpret_cast<const unsigned char*>(region.base) + region.size) {
      return true;
    }
  }
  return false;
}

unsigned char* TakeBlock(std::size_t bytes) {
  std::size_t rounded = (bytes + 15) & ~std::size_t{15};
  if (measured == nullptr) {
    return static_cast<unsigned char*>(std::malloc(bytes));
  }
  if (measured->size - measured->used < rounded) {
    measured->overflowed = true;
    return static_cast<unsigned char*>(std::malloc(bytes));
  }
  auto* block = reinterpret_cast<unsigned char*>(measured->base + measured->used);
  measured->used += rounded;
  return block;
}

void* CountedAllocate(std::size_t size) {
  unsigned char* block = TakeBlock(size + Header);
  if (block == nullptr) {
    return nullptr;
  }
  *reinterpret_cast<std::size_t*>(block) = size;
  liveBytes += size;
  peakBytes = std::max(peakBytes, liveBytes);
  return block + Header;
}

// Not inlined: where GCC inlines it into a delete, it takes the read of the
// size in front of the block for a read outside the object.
[[gnu::noinline]] void CountedFree(void* pointer) {
  if (pointer == nullptr) {
    return;
  }
  auto* block = static_cast<unsigned char*>(pointer) - Header;
  liveBytes -= *reinterpret_cast<std::size_t*>(block);
  if (!InRegion(block)) {
    std::free(block);
  }
}

}  // namespace

void* operator new(std::size_t size) {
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
void operator delete(void* block, std::size_t) noexcept { CountedFree(block); }
#pragma GCC diagnostic pop

namespace {

struct Document {
  std::string name;
  const char* firstTag;
  std::string text;
  int rounds;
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
                  "\t\t\t<device_id "
                  "value=\"PCI\\VEN_14E4&amp;DEV_16D8&amp;SUBSYS_1917103C&amp;REV_01\\4&amp;%08X&"
                  "amp;0&amp;00E%d\"/>\n"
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
                  static_cast<unsigned>(i) * 2654435761u, function, (i >> 16) & 255, (i >> 8) & 255,
                  i & 255, bus, function, 20 + i % 10);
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
std::string TextDocument(std::size_t bytes) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE notes>\n<notes>\n"
      "\t<!-- Release notes of the firmware packages -->\n";
  char note[2048];
  for (int i = 0; text.size() < bytes; ++i) {
    std::snprintf(
        note, sizeof note,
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
constexpr Parser Parsers[] = {Parser::Ours, Parser::Pugixml, Parser::Tinyxml2};
const char* const ParserNames[] = {"ours", "pugixml", "tinyxml2"};

// pugixml keeps what ours keeps: declarations, comments and the DOCTYPE.
constexpr unsigned PugiOptions =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_doctype;

bool ParseAndRelease(Parser parser, const Document& document) {
  switch (parser) {
    case Parser::Ours: {
      XmlResults results;
      XmlNode root = ParseXmlText(document.text.c_str(), document.firstTag, &results);
      benchmark::DoNotOptimize(root.Data());
      return static_cast<bool>(results);
    }
    case Parser::Pugixml: {
      pugi::xml_document tree;
      return tree.load_buffer(document.text.data(), document.text.size(), PugiOptions);
    }
    case Parser::Tinyxml2: {
      tinyxml2::XMLDocument tree;
      return tree.Parse(document.text.data(), document.text.size()) == tinyxml2::XML_SUCCESS;
    }
  }
  return false;
}

// Room for the blocks of a batch of parses by any of the parsers (a parse
// reuses none of its own blocks).
std::size_t RegionSize(const Document& document) {
  return std::max(std::size_t{256} << 20, 12 * document.text.size());
}

// Replaces the region by one of size bytes (none for 0) that nothing has
// touched; false when there is no memory for it.
bool Renew(Region& region, std::size_t size) {
  std::free(region.base);
  region = Region{};
  if (size == 0) {
    return true;
  }
  region.base = static_cast<char*>(std::malloc(size));
  region.size = region.base == nullptr ? 0 : size;
  return region.base != nullptr;
}

// What is measured of one parser on one document in one state of memory.
struct Measure {
  std::vector<double> megabytesPerSecond;  // one figure per round
  std::size_t peak = 0;
  std::size_t regionBytes = 0;  // the most one parse took from the region
};

// One parse and release with its blocks in the region: false when the parse
// fails, a block did not fit or outlived the tree. Warm parses start over at
// the beginning of the region, fresh ones move on through it.
bool MeasuredParse(Parser parser, Memory memory, const Document& document, Measure& measure) {
  Region& region = regions[static_cast<int>(memory)];
  if (memory == Memory::Warm) {
    region.used = 0;
  }
  std::size_t start = region.used;
  std::size_t before = liveBytes;
  peakBytes = liveBytes;
  measured = &region;
  bool parsed = ParseAndRelease(parser, document);
  measured = nullptr;
  measure.peak = std::max(measure.peak, peakBytes - before);
  measure.regionBytes = std::max(measure.regionBytes, region.used - start);
  return parsed && !region.overflowed && liveBytes == before;
}

// A batch of parses in CPU time (page faults included) as one throughput
// figure; false when a parse fails. A fresh region is renewed before the
// batch (untimed) when its rest may be too small: smaller than what the
// batch took last time, or than half a region for a parser's first batch.
bool TimedBatch(Parser parser, Memory memory, const Document& document, int parses,
                Measure& measure) {
  Region& region = regions[static_cast<int>(memory)];
  std::size_t needed =
      std::max(static_cast<std::size_t>(parses) * measure.regionBytes, RegionSize(document) / 2);
  if (memory == Memory::Fresh && region.size - region.used < needed &&
      !Renew(region, RegionSize(document))) {
    return false;
  }
  std::clock_t start = std::clock();
  for (int i = 0; i < parses; ++i) {
    if (!MeasuredParse(parser, memory, document, measure)) {
      return false;
    }
  }
  double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  double megabytes = static_cast<double>(parses) * static_cast<double>(document.text.size()) / 1e6;
  measure.megabytesPerSecond.push_back(megabytes / std::max(seconds, 1e-9));
  return true;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median over rounds of our figure divided by the peer's of the same round.
double MedianRatio(const Measure& ours, const Measure& peer) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.megabytesPerSecond.size(); ++i) {
    ratios.push_back(ours.megabytesPerSecond[i] / peer.megabytesPerSecond[i]);
  }
  return Median(ratios);
}

// Parses of about this many bytes make a batch, so that the clock's
// resolution and a batch's own cost do not count.
constexpr std::size_t BatchBytes = std::size_t{2} << 20;

// Each iteration is a round: a batch of parses by each parser in turn. The
// three figures of a round are so taken under the same load from other work
// on the machine, and the counters are medians over the rounds. Before the
// first round a fresh region is renewed, and a warm one is touched by one
// untimed parse of each parser.
void RunRounds(benchmark::State& state, Memory memory, const Document& document) {
  Region& region = regions[static_cast<int>(memory)];
  std::size_t size = RegionSize(document);
  bool ready = (memory == Memory::Warm && region.size >= size) || Renew(region, size);
  Measure measures[3];
  for (Parser parser : Parsers) {
    ready = ready && (memory == Memory::Fresh ||
                      MeasuredParse(parser, memory, document, measures[static_cast<int>(parser)]));
  }
  if (!ready) {
    state.SkipWithError("no memory for the region, or a parse failed");
    return;
  }
  int parses = static_cast<int>(std::max(std::size_t{1}, BatchBytes / document.text.size()));
  for (auto _ : state) {
    for (Parser parser : Parsers) {
      if (!TimedBatch(parser, memory, document, parses, measures[static_cast<int>(parser)])) {
        state.SkipWithError("a parse failed, or its blocks did not fit the region");
        return;
      }
    }
  }
  if (memory == Memory::Fresh) {
    Renew(region, 0);
  }
  for (Parser parser : Parsers) {
    const Measure& measure = measures[static_cast<int>(parser)];
    std::string name = ParserNames[static_cast<int>(parser)];
    state.counters[name + " MB/s"] = Median(measure.megabytesPerSecond);
    state.counters[name + " peak/doc"] =
        static_cast<double>(measure.peak) / static_cast<double>(document.text.size());
  }
  state.counters["ours/pugixml"] = MedianRatio(measures[0], measures[1]);
  state.counters["ours/tinyxml2"] = MedianRatio(measures[0], measures[2]);
}

std::string BenchmarkName(const Document& document, Memory memory) {
  return std::string(MemoryNames[static_cast<int>(memory)]) + "/" + document.name;
}

// The console table as usual, and the counters kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      bool single = run.run_type == Run::RT_Iteration;
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!run.error_occurred && (single || median)) {
        for (const auto& [name, counter] : run.counters) {
          figures_[run.run_name.function_name][name] = counter.value;
        }
      }
    }
  }

  // Throughput in both states and peak memory side by side, our throughput
  // as a ratio to pugixml's, then the targets; false when one is missed.
  bool PrintSummary(const std::vector<Document>& documents) {
    std::printf("\n%-15s %7s | %-26s | %-26s | %-23s | %-12s\n", "", "", "fresh MB/s", "warm MB/s",
                "peak / document", "ours/pugixml");
    std::printf("%-15s %7s | %8s %8s %8s | %8s %8s %8s | %7s %7s %7s | %5s %6s\n", "document", "MB",
                "ours", "pugixml", "tinyxml2", "ours", "pugixml", "tinyxml2", "ours", "pugixml",
                "tinyxml2", "fresh", "warm");
    std::string freshMissed, warmMissed, peakMissed, tinyxml2Missed;
    for (const Document& document : documents) {
      std::map<std::string, double>& fresh = figures_[BenchmarkName(document, Memory::Fresh)];
      std::map<std::string, double>& warm = figures_[BenchmarkName(document, Memory::Warm)];
      std::printf(
          "%-15s %7.2f | %8.0f %8.0f %8.0f | %8.0f %8.0f %8.0f | %6.2fx %6.2fx %6.2fx | %5.2f "
          "%6.2f\n",
          document.name.c_str(), static_cast<double>(document.text.size()) / 1e6,
          fresh["ours MB/s"], fresh["pugixml MB/s"], fresh["tinyxml2 MB/s"], warm["ours MB/s"],
          warm["pugixml MB/s"], warm["tinyxml2 MB/s"], fresh["ours peak/doc"],
          fresh["pugixml peak/doc"], fresh["tinyxml2 peak/doc"], fresh["ours/pugixml"],
          warm["ours/pugixml"]);
      std::string name = " " + document.name;
      freshMissed += fresh["ours/pugixml"] >= 1.0 ? "" : name;
      warmMissed += warm["ours/pugixml"] >= 0.6 ? "" : name;
      bool peakMet = fresh["ours peak/doc"] <= std::min(4.0, fresh["pugixml peak/doc"]);
      peakMissed += peakMet ? "" : name;
      tinyxml2Missed += fresh["ours/tinyxml2"] >= 2.0 && warm["ours/tinyxml2"] >= 2.0 ? "" : name;
    }
    std::printf("\ntargets, on every document:\n");
    PrintTarget("fresh: at least pugixml's throughput", freshMissed);
    PrintTarget("warm: at least 0.6x pugixml's throughput", warmMissed);
    PrintTarget("peak at most pugixml's and at most 4x the document", peakMissed);
    PrintTarget("at least twice tinyxml2's throughput, fresh and warm", tinyxml2Missed);
    return (freshMissed + warmMissed + peakMissed + tinyxml2Missed).empty();
  }

 private:
  static void PrintTarget(const char* target, const std::string& missed) {
    std::printf("  %-54s %s%s\n", target, missed.empty() ? "met" : "MISSED on", missed.c_str());
  }

  std::map<std::string, std::map<std::string, double>> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  pugi::set_memory_management_functions(CountedAllocate, CountedFree);
  const std::vector<Document> documents = {
      {"discovery_4", "kalvo_rom_discovery", DiscoveryDocument(4), 60},
      {"discovery_1k", "kalvo_rom_discovery", DiscoveryDocument(1000), 60},
      {"config_10k", "nic_fw_package", ConfigurationDocument(10000), 60},
      {"text_20mb", "notes", TextDocument(20000000), 15},
      {"discovery_200k", "kalvo_rom_discovery", DiscoveryDocument(200000), 9},
  };
  for (const Document& document : documents) {
    for (Memory memory : {Memory::Fresh, Memory::Warm}) {
      benchmark::RegisterBenchmark(
          BenchmarkName(document, memory).c_str(),
          [memory, &document](benchmark::State& state) { RunRounds(state, memory, document); })
          ->Iterations(document.rounds)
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
