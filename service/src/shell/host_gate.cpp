#include "shell/host_gate.h"

#include <atomic>

namespace orx {
namespace {

std::atomic<bool> started;
std::atomic<unsigned> visits;

}  // namespace

void SHELL_EnterStarted() { started = true; }
bool SHELL_LeaveStarted() { return started.exchange(false); }
bool SHELL_IsStarted() { return started; }

HostVisit::HostVisit() { ++visits; }
HostVisit::~HostVisit() { --visits; }
unsigned HostVisit::Count() { return visits; }

}  // namespace orx
