#include "model/run_facts.h"

RunFacts CurrentRunFacts;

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

int EndsAs(ExitMeaning meaning, int exitCode) {
  CurrentRunFacts.exitMeaning = meaning;
  return exitCode;
}

void ReportFailure(FailureFacts failure) {
  if (!CurrentRunFacts.failure) CurrentRunFacts.failure = std::move(failure);
}

void ReportToolFailure(RunStage stage, const ToolRunFacts& run, const std::string& what) {
  FailureFacts failure{stage, "tool-exit-code", "", run, std::nullopt};
  if (!run.started) {
    failure.code = "tool-not-started";
    failure.reason = "The outside tool could not be started for " + what +
                     (run.startFailure.empty() ? "" : " (" + run.startFailure + ")") + ".";
  } else if (!run.waitFailure.empty()) {
    failure.code = "tool-result-unknown";
    failure.reason = "Waiting for the outside tool failed during " + what + " (" + run.waitFailure +
                     "); its result is unknown.";
  } else if (run.signal != 0) {
    failure.code = "tool-signal";
    failure.reason =
        "Signal " + std::to_string(run.signal) + " ended the outside tool during " + what + ".";
  } else {
    failure.reason =
        "The outside tool ended " + what + " with exit code " + std::to_string(run.exitCode) + ".";
  }
  ReportFailure(std::move(failure));
}

AdapterFacts& AdapterFactsAt(std::size_t position) {
  if (CurrentRunFacts.adapters.size() <= position) CurrentRunFacts.adapters.resize(position + 1);
  return CurrentRunFacts.adapters[position];
}
