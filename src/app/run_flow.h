// The run modes that the entry point dispatches to (besides the listing),
// the two passes of the upgrade, and the outcome of a run as an exit code.
//
// Every mode gives the process exit code; 0 is the failure code of most
// paths. The hook functions mark the fixed points where the flow could be
// extended; in this system each gives its fixed result.
#pragma once

#include <cstdint>

class UserInterface;

int RunUpgrade(std::uint32_t& flags, UserInterface& ui);
int RunWriteReport(UserInterface& ui);
int RunApplyReport(UserInterface& ui);
int ReportVersionFile(std::uint32_t& flags, UserInterface& ui);
int RunDependencyCheck(std::uint32_t& flags, UserInterface& ui);

// AdapterCount after a successful discovery that accepted an adapter, else -1.
int DiscoverAdapters();
// Asks about every adapter before anything is flashed; 3 when the user quit.
int SelectionPass(int adapterCount);
// Flashes the selected adapters in inventory order.
int ApplyPass(int adapterCount);
// The outcome message and exit code from the state bits of RunFlags.
int ReportResult();

int FirstPreUpdateCheck();
int SecondPreUpdateCheck();
int SetCurrentAdapter(int index);
bool AdapterTakesPart(int index);
int AfterAdapterApplied(int index);
bool AdapterNeedsFollowUp(int index);
void FollowUpAdapter(int index);
int ApplyPassResult();
int ResultOverride();
int ExitCodeOverride(std::uint32_t flags, UserInterface& ui);
