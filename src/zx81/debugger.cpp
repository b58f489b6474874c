// The debugger's side of the ROM's statement loop.
#include "debugger.h"

#include <algorithm>

namespace basforge {

BasicDebugger::BasicDebugger(ZX81* machine) : machine_(machine), start_(machine->TStates()) {
    machine_->WatchLines(this);
}

BasicDebugger::~BasicDebugger() { machine_->WatchLines(nullptr); }

void BasicDebugger::Profile() {
    profile_ = true;
    t_states_.assign(kLines, 0);
    runs_.assign(kLines, 0);
}

bool BasicDebugger::LineStarts(int line) {
    const std::uint64_t now = ProgramTStates();
    if (profile_ && current_ >= 0 && current_ < kLines)
        t_states_[static_cast<std::size_t>(current_)] += now - current_since_;
    current_ = line;
    current_since_ = now;
    if (profile_ && line >= 0 && line < kLines) ++runs_[static_cast<std::size_t>(line)];
    if (trace_) trace_(line, (machine_->TStates() - start_) / ZX81::kFrameTStates);
    if ((step_ && (!step_when_ || step_when_())) || breaks_.count(line)) {
        CancelStep();
        return false;
    }
    return true;
}

std::vector<BasicDebugger::LineTime> BasicDebugger::Times() const {
    std::vector<LineTime> times;
    for (int line = 0; line < static_cast<int>(runs_.size()); ++line) {
        const auto at = static_cast<std::size_t>(line);
        if (!runs_[at]) continue;
        std::uint64_t t = t_states_[at];
        if (line == current_ && !machine_->Stopped()) t += ProgramTStates() - current_since_;
        times.push_back({line, t, runs_[at]});
    }
    std::stable_sort(times.begin(), times.end(),
                     [](const LineTime& a, const LineTime& b) { return a.t_states > b.t_states; });
    return times;
}

}  // namespace basforge
