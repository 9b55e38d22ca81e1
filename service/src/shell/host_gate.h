// Keeps the host's threads out of a runtime that is not there. Any thread.
#pragma once

namespace orx {

// The started state: from a successful appX_Init to appX_Stop or appX_Exit.
void SHELL_EnterStarted();
// Whether this call was the one that left it.
bool SHELL_LeaveStarted();
bool SHELL_IsStarted();

// A thread of the host inside an export. The teardown first makes the runtime unreachable and then waits for all
// visits to end, so a runtime that is found running during a visit lasts as long as the visit.
class [[nodiscard]] HostVisit {
public:
    HostVisit();
    ~HostVisit();
    HostVisit(const HostVisit&) = delete;
    HostVisit& operator=(const HostVisit&) = delete;

    static unsigned Count();
};

// What `work` returns, or 0 outside the started state.
template <class Work>
int SHELL_IfStarted(Work&& work) {
    // Asked twice, so that a host which keeps calling after the end cannot hold up the teardown.
    if (!SHELL_IsStarted()) return 0;
    const HostVisit visit;
    return SHELL_IsStarted() ? work() : 0;
}

}  // namespace orx
