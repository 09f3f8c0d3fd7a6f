// Memory running out while the run record is made, at every step in turn,
// with only the program's reserve to give back: nothing escapes, the process
// goes on, and the record is written whole; without a reserve it is reported
// as not written, on the console and in the log.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/memory_reserve.h"
#include "model/options.h"
#include "model/run_state.h"
#include "record/run_record.h"
#include "support/test_support.h"
#include "unit/captured_ui.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Allocations still allowed before memory runs out; negative: no limit.
// Once it has run out, only what is given back (the reserve) can be taken.
long allowedAllocations = -1;
std::size_t givenBack = 0;

}  // namespace

// Each block keeps its size in front of it, so that whichever delete frees
// it (sized or not) gives the memory back.
constexpr std::size_t SizeHeader = alignof(std::max_align_t);

// As the library's operator new: a failure calls the new-handler, which may
// give memory back.
void* operator new(std::size_t size) {
  for (;;) {
    if (allowedAllocations != 0) break;
    if (givenBack >= size) {
      givenBack -= size;
      break;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
  if (allowedAllocations > 0) --allowedAllocations;
  auto* block = static_cast<unsigned char*>(std::malloc(SizeHeader + size));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, &size, sizeof size);
  return block + SizeHeader;
}

// The reserve is taken with the nothrow form: it must come from the same
// place as everything else.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  unsigned char* start = static_cast<unsigned char*>(block) - SizeHeader;
  std::size_t size = 0;
  std::memcpy(&size, start, sizeof size);
  if (allowedAllocations == 0) givenBack += size;
  std::free(start);
}
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
#pragma GCC diagnostic pop

namespace {

class RunRecordOutOfMemoryTest : public ScratchTest {
 protected:
  RunRecordOutOfMemoryTest() {
    options_.runRecord = true;
    options_.recordFile = "run.json";
    state_.facts.commandLineTaken = true;
    AdapterRecord adapter;
    adapter.MacAddress = "00:0A:F7:00:05:00";
    adapter.BusLocation = "5:0.0";
    state_.inventory.push_back(adapter);
    AdapterOutcome& outcome = state_.facts.AdapterAt(0).outcome;
    outcome.tool = ToolRunFacts{"revoziv -flashsupport", {}, true, 0, 0, "", ""};
    outcome.word = FlashOutcome::Flashed;
#if defined(__SANITIZE_ADDRESS__)
    // The JSON library loses what it had built when an allocation fails
    // inside an initializer list; that is its leak, not one of the run.
    __lsan_disable();
#endif
  }
  ~RunRecordOutOfMemoryTest() override {
    allowedAllocations = -1;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
  }

  // Writes the record with that many allocations left before memory runs out.
  void WriteWith(long allowed) {
    allowedAllocations = allowed;
    givenBack = 0;
    EXPECT_NO_THROW(WriteRunRecord(options_, state_, 2, filesOfTheRun_)) << allowed;
    allowedAllocations = -1;
  }

  Options options_;
  RunState state_;
  const std::vector<std::string> filesOfTheRun_ = {"NICFWData.xml"};
};

TEST_F(RunRecordOutOfMemoryTest, TheReserveCarriesTheRecordWhereverMemoryRunsOut) {
  for (long allowed = 0;; ++allowed) {
    CapturedUi ui;
    KeepMemoryReserve();
    std::remove("run.json");
    WriteWith(allowed);
    ASSERT_TRUE(FileExists("run.json")) << allowed << ": " << ui.Console();
    EXPECT_EQ(nlohmann::json::parse(ReadFileText("run.json"))["run"]["exitCode"], 2) << allowed;
    EXPECT_EQ(ui.Console(), "") << allowed;
    if (MemoryReserveHeld()) break;  // memory did not run out this time
  }
}

TEST_F(RunRecordOutOfMemoryTest, WithoutAReserveTheRecordIsReportedAsNotWritten) {
  CapturedUi ui;
  Ui().Write("Upgrade began\n");  // a run's log is open from its start
  ui.NewLog();
  KeepMemoryReserve();
  allowedAllocations = 0;
  givenBack = 0;
  delete new char;  // spends the reserve
  WriteWith(0);
  EXPECT_FALSE(FileExists("run.json"));
  const std::string message =
      "The run record could not be written to run.json: memory ran out before it was made.\n";
  EXPECT_EQ(ui.Console(), message);
  EXPECT_EQ(ui.NewLog(), message);
}

}  // namespace
