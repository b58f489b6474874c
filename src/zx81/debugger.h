// Debugging a BASIC program on the machine, at the level of its lines (a
// ZX81 line holds one statement): breakpoints, a trace of the lines as the
// ROM starts them, and the time each line takes.  Nothing in the program
// is changed: the machine tells the debugger each line from the ROM's own
// statement loop.
#ifndef BASFORGE_DEBUGGER_H
#define BASFORGE_DEBUGGER_H

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "machine.h"

namespace basforge {

class BasicDebugger : public LineWatcher {
  public:
    // Watches machine's lines from now on (its frames counted from now).
    explicit BasicDebugger(ZX81* machine);
    ~BasicDebugger() override;
    BasicDebugger(const BasicDebugger&) = delete;
    BasicDebugger& operator=(const BasicDebugger&) = delete;

    // Stops the machine before the line runs, each time it comes to it.
    void Break(int line) { breaks_.insert(line); }
    void ClearBreaks() { breaks_.clear(); }
    // Stops the machine before the next line runs (a step), or before the
    // next one for which when() is true (a step over or out of a GOSUB).
    void StopAtNextLine(std::function<bool()> when = nullptr) {
        step_ = true;
        step_when_ = std::move(when);
    }
    bool StepPending() const { return step_; }
    // Counts the trace's frames from now.
    void RestartClock() { start_ = machine_->TStates(); }
    // Forgets a step asked for and not yet taken.
    void CancelStep() {
        step_ = false;
        step_when_ = nullptr;
    }
    // Called with each line as it starts and the frame it starts in.
    void Trace(std::function<void(int line, std::uint64_t frame)> trace) { trace_ = std::move(trace); }
    // Counts the time each line takes: the T-states from its start to the
    // next line's, less the display's.
    void Profile();

    // The line the machine stopped before, or -1.
    int StoppedAt() const { return machine_->Stopped() ? current_ : -1; }
    // The line running (the last one started), or -1.
    int Current() const { return current_; }

    struct LineTime {
        int line;
        std::uint64_t t_states, runs;
    };
    // The lines run, the slowest first (the time up to now given to the
    // line still running).
    std::vector<LineTime> Times() const;

    bool LineStarts(int line) override;

  private:
    static constexpr int kLines = 16384;  // the line numbers a ZX81 runs, 0 to 16383
    std::uint64_t ProgramTStates() const { return machine_->TStates() - machine_->DisplayTStates(); }

    ZX81* machine_;
    std::uint64_t start_;
    std::set<int> breaks_;
    bool step_ = false, profile_ = false;
    std::function<bool()> step_when_;
    std::function<void(int, std::uint64_t)> trace_;
    int current_ = -1;
    std::uint64_t current_since_ = 0;
    std::vector<std::uint64_t> t_states_, runs_;  // by line number
};

}  // namespace basforge

#endif
