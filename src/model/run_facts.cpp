/*
 * Collects what happened during a run and condenses it into a first failure, a tally and short
 * texts. Tool failures are put into words by ReportToolFailure and go through ReportFailure, which
 * lets only the first one stand. Adapter entries are made on demand by position, and Tally later
 * counts their plans and outcomes.
 */
#include "model/run_facts.h"

#include "platform/platform.h"

// Two clocks are read because the wall clock can be adjusted during a run; the duration comes from
// the steady one alone.
void TimeSpan::Begin() {
  start = WallClock::now();
  steadyStart_ = std::chrono::steady_clock::now();
}

void TimeSpan::End() {
  end = WallClock::now();
  durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - steadyStart_)
                   .count();
}

int RunFacts::EndsAs(ExitMeaning meaning, int exitCode) {
  exitMeaning = meaning;
  return exitCode;
}

void RunFacts::ReportFailure(FailureFacts first) {
  if (!failure) failure = std::move(first);
}

// The order of the tests matters: a run that did not start or whose wait failed also carries an
// exit code, 98, which must not be reported as the tool's own. The code "tool-exit-code" set at
// the top stands unless an earlier case replaces it.
void RunFacts::ReportToolFailure(RunStage stage, const ToolRunFacts& run, const std::string& what) {
  FailureFacts toolFailure{stage, "tool-exit-code", "", run, std::nullopt};
  if (!run.started) {
    toolFailure.code = "tool-not-started";
    toolFailure.reason = "The outside tool could not be started for " + what +
                         (run.startFailure.empty() ? "" : " (" + run.startFailure + ")") + ".";
  } else if (!run.waitFailure.empty()) {
    toolFailure.code = "tool-result-unknown";
    toolFailure.reason = "Waiting for the outside tool failed during " + what + " (" +
                         run.waitFailure + "); its result is unknown.";
  } else if (run.signal != 0) {
    toolFailure.code = "tool-signal";
    toolFailure.reason =
        "Signal " + std::to_string(run.signal) + " ended the outside tool during " + what + ".";
  } else {
    toolFailure.reason =
        "The outside tool ended " + what + " with exit code " + std::to_string(run.exitCode) + ".";
  }
  ReportFailure(std::move(toolFailure));
}

std::string ToolRunFacts::SignalNote() const {
  return signal == 0 ? "" : " (ended by " + CurrentPlatform().SignalName(signal) + ")";
}

// Position 3 in an empty list makes four entries, the new ones with default facts. Growing can
// move the entries, so a reference from an earlier call must not be used after a call with a
// higher position.
AdapterFacts& RunFacts::AdapterAt(std::size_t position) {
  if (adapters.size() <= position) adapters.resize(position + 1);
  return adapters[position];
}

FlashTally RunFacts::Tally() const {
  FlashTally tally;
  for (const AdapterFacts& adapter : adapters) {
    const FlashOutcome word = adapter.outcome.word;
    if (word == FlashOutcome::Flashed) ++tally.flashed;
    if (word == FlashOutcome::Failed || word == FlashOutcome::NotStarted) ++tally.failed;
    // Overlaps with failed: a planned adapter whose flash failed counts in both, while one never
    // attempted counts only here.
    if (adapter.plan.Flashes() && word != FlashOutcome::Flashed) ++tally.unflashed;
  }
  return tally;
}

const char* SignatureResultWord(PackageSignatureFacts::Result result) {
  using Result = PackageSignatureFacts::Result;
  switch (result) {
    case Result::Valid:
      return "valid";
    case Result::Unsigned:
      return "unsigned";
    case Result::Invalid:
      return "invalid";
    case Result::Untrusted:
      return "untrusted";
    case Result::WrongPublisher:
      return "wrong-publisher";
  }
  // Reached only by a value outside the enumeration, which then reads as a refusal.
  return "invalid";
}

std::string PackageSignatureLine(const std::optional<PackageSignatureFacts>& signature) {
  const std::string head = "Package signature: ";
  if (!signature) return head + "not checked";
  const std::string word = SignatureResultWord(signature->result);
  // Tested before the unsigned case, so a missing signature under a policy that requires one reads
  // "refused, unsigned" with the reason, not plain "unsigned".
  if (!signature->Accepted()) return head + "refused, " + word + " (" + signature->reason + ")";
  if (signature->result == PackageSignatureFacts::Result::Unsigned) return head + word;
  return head + word + ", signed by " + signature->signer;
}
