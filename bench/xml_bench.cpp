// Parses the same in-memory documents with our XML library, pugixml and
// tinyxml2, one after the other in one run, each in two states of memory:
// fresh, where every block of a parse lies on pages the process has not
// touched before (as in the first parse of a new process), and warm, where
// the same pages serve round after round (as in a program that parses again
// and again). For each parser, document and state it reports the throughput
// (parse and release of the tree, in CPU time, which a busy shared machine
// disturbs less than wall time) and the peak bytes allocated during one parse
// divided by the document's size, then a summary of the ratios and targets.
// With --benchmark_repetitions the summary takes the medians.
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
constexpr size_t Header = 16;

// During a measured parse the blocks are carved from the region of the state
// being measured, and giving one back only counts: so the allocator's own
// work is the same small step for every parser, and which pages a parse
// touches is decided here, not by malloc's reuse and trimming. A region is
// one large malloc block, which the C library maps afresh and untouched.
struct Region {
  char* base = nullptr;
  size_t size = 0;
  size_t used = 0;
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

unsigned char* TakeBlock(size_t bytes) {
  size_t rounded = (bytes + 15) & ~size_t{15};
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

void* CountedAllocate(size_t size) {
  unsigned char* block = TakeBlock(size + Header);
  if (block == nullptr) {
    return nullptr;
  }
  *reinterpret_cast<size_t*>(block) = size;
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
  liveBytes -= *reinterpret_cast<size_t*>(block);
  if (!InRegion(block)) {
    std::free(block);
  }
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
      return results.error == XmlOk;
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

// Room for every block of one round, by any of the parsers (a round reuses
// none of its own blocks).
size_t RegionSize(const Document& document) {
  return std::max(size_t{256} << 20, 12 * document.text.size());
}

// Replaces the region by one of size bytes (none for 0) that nothing has
// touched; false when there is no memory for it.
bool Renew(Region& region, size_t size) {
  std::free(region.base);
  region = Region{};
  if (size == 0) {
    return true;
  }
  region.base = static_cast<char*>(std::malloc(size));
  region.size = region.base == nullptr ? 0 : size;
  return region.base != nullptr;
}

// One parse and release with its blocks in the region: false when the parse
// fails, a block did not fit or outlived the tree.
bool MeasuredRound(Parser parser, const Document& document, Region& region, size_t& worstPeak) {
  size_t before = liveBytes;
  peakBytes = liveBytes;
  measured = &region;
  bool parsed = ParseAndRelease(parser, document);
  measured = nullptr;
  worstPeak = std::max(worstPeak, peakBytes - before);
  return parsed && !region.overflowed && liveBytes == before;
}

// Fresh rounds move on through a region of untouched pages and take a new one
// (untimed) when the rest may be too small; warm rounds start over at the
// beginning of theirs, after one untimed round that touched its pages.
void RunParse(benchmark::State& state, Parser parser, Memory memory, const Document& document) {
  Region& region = regions[static_cast<int>(memory)];
  bool warm = memory == Memory::Warm;
  size_t size = RegionSize(document);
  size_t worstPeak = 0;
  bool ready = (warm && region.size >= size) || Renew(region, size);
  region.used = 0;
  if (!ready || (warm && !MeasuredRound(parser, document, region, worstPeak))) {
    state.SkipWithError("no memory for the region, or the parse failed");
    return;
  }
  size_t roundBytes = 0;
  for (auto _ : state) {
    if (warm) {
      region.used = 0;
    } else if (region.size - region.used < roundBytes) {
      state.PauseTiming();
      ready = Renew(region, size);
      state.ResumeTiming();
    }
    size_t start = region.used;
    if (!ready || !MeasuredRound(parser, document, region, worstPeak)) {
      state.SkipWithError("the parse failed, or its blocks did not fit the region");
      return;
    }
    roundBytes = std::max(roundBytes, region.used - start);
  }
  if (!warm) {
    Renew(region, 0);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(document.text.size()));
  state.counters["peak/doc"] = static_cast<double>(worstPeak) / static_cast<double>(document.text.size());
}

struct Figures {
  double megabytesPerSecond = 0;
  double peakPerDocument = 0;
};

std::string BenchmarkName(const Document& document, Memory memory, Parser parser) {
  return std::string(MemoryNames[static_cast<int>(memory)]) + "/" + document.name + "/" +
         ParserNames[static_cast<int>(parser)];
}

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

  // Throughput in both states and peak memory side by side, our throughput
  // as a ratio to pugixml's, then the targets; false when one is missed.
  bool PrintSummary(const std::vector<Document>& documents) const {
    std::printf("\n%-15s %7s | %-26s | %-26s | %-23s | %-12s\n", "", "", "fresh MB/s", "warm MB/s", "peak / document",
                "ours/pugixml");
    std::printf("%-15s %7s | %8s %8s %8s | %8s %8s %8s | %7s %7s %7s | %5s %6s\n", "document", "MB", "ours",
                "pugixml", "tinyxml2", "ours", "pugixml", "tinyxml2", "ours", "pugixml", "tinyxml2", "fresh", "warm");
    std::string freshMissed, warmMissed, peakMissed, tinyxml2Missed;
    for (const Document& document : documents) {
      Figures fresh[3], warm[3];
      for (Parser parser : {Parser::Ours, Parser::Pugixml, Parser::Tinyxml2}) {
        fresh[static_cast<int>(parser)] = Find(document, Memory::Fresh, parser);
        warm[static_cast<int>(parser)] = Find(document, Memory::Warm, parser);
      }
      double freshRatio = fresh[0].megabytesPerSecond / fresh[1].megabytesPerSecond;
      double warmRatio = warm[0].megabytesPerSecond / warm[1].megabytesPerSecond;
      std::printf("%-15s %7.2f | %8.0f %8.0f %8.0f | %8.0f %8.0f %8.0f | %6.2fx %6.2fx %6.2fx | %5.2f %6.2f\n",
                  document.name.c_str(), static_cast<double>(document.text.size()) / 1e6,
                  fresh[0].megabytesPerSecond, fresh[1].megabytesPerSecond, fresh[2].megabytesPerSecond,
                  warm[0].megabytesPerSecond, warm[1].megabytesPerSecond, warm[2].megabytesPerSecond,
                  fresh[0].peakPerDocument, fresh[1].peakPerDocument, fresh[2].peakPerDocument, freshRatio, warmRatio);
      std::string name = " " + document.name;
      freshMissed += freshRatio >= 1.0 ? "" : name;
      warmMissed += warmRatio >= 0.6 ? "" : name;
      peakMissed += fresh[0].peakPerDocument <= std::min(4.0, fresh[1].peakPerDocument) ? "" : name;
      bool twiceTinyxml2 = fresh[0].megabytesPerSecond >= 2 * fresh[2].megabytesPerSecond &&
                           warm[0].megabytesPerSecond >= 2 * warm[2].megabytesPerSecond;
      tinyxml2Missed += twiceTinyxml2 ? "" : name;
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

  Figures Find(const Document& document, Memory memory, Parser parser) const {
    auto found = figures_.find(BenchmarkName(document, memory, parser));
    return found == figures_.end() ? Figures{} : found->second;
  }

  std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  pugi::set_memory_management_functions(CountedAllocate, CountedFree);
  const std::vector<Document> documents = {
      {"discovery_4", "kalvo_rom_discovery", DiscoveryDocument(4)},
      {"discovery_1k", "kalvo_rom_discovery", DiscoveryDocument(1000)},
      {"config_10k", "nic_fw_package", ConfigurationDocument(10000)},
      {"text_20mb", "notes", TextDocument(20000000)},
      {"discovery_200k", "kalvo_rom_discovery", DiscoveryDocument(200000)},
  };
  for (const Document& document : documents) {
    for (Memory memory : {Memory::Fresh, Memory::Warm}) {
      for (Parser parser : {Parser::Ours, Parser::Pugixml, Parser::Tinyxml2}) {
        benchmark::RegisterBenchmark(BenchmarkName(document, memory, parser).c_str(),
                                     [parser, memory, &document](benchmark::State& state) {
                                       RunParse(state, parser, memory, document);
                                     })
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary(documents);
  benchmark::Shutdown();
  return 0;
}
