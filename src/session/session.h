// A ZX81 session: the machine with the user's ROM, a program loaded through
// the ROM's own LOAD, keys typed where the ROM waits for them, runs until
// something stops the program, and what the machine then holds (the
// screen, the variables, the GOSUB stack, the time of each line).  Every
// front end (basforge-run, the debug adapter, the page) is a session's
// user: it says what its user asked and shows what the session gives.
//
// The session does no input or output: a front end reads the ROM, images
// and recordings, and a problem comes back as its text.
#ifndef BASFORGE_SESSION_H
#define BASFORGE_SESSION_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "debugger.h"
#include "keys.h"
#include "machine.h"
#include "variables.h"

namespace basforge {

// Why a run of the session ended.
struct SessionStop {
    enum Kind {
        kRunning,     // the frames given ran out: the program still runs
        kBreakpoint,  // before a line with a breakpoint (line)
        kStep,        // before the line a step asked for (line)
        kPause,       // before a line, as Pause asked (line)
        kEntry,       // before the program's first line, as StopOnEntry asked (line)
        kInput,       // the program waits for an INPUT answer (line: the INPUT's)
        kEditor,      // the ROM waits in its editor: report (if it shows one)
        kHung,        // halted with interrupts off: nothing can wake it
        kKeysFailed,  // the keys cannot be typed (why)
        kCode,        // before an instruction of machine code: an instruction breakpoint, a step (address)
        kCrash,       // the processor came to 0x0000, where the ZX81 starts again (before: the instructions before)
    };
    Kind kind = kRunning;
    int line = -1;
    std::string report;                      // kEditor: "0/20", "C/10", or "" (none shown)
    std::string why;                         // kKeysFailed: the typist's words; kInput: what it waits for
    int address = -1;                        // kCode: the instruction's
    std::vector<std::uint16_t> before = {};  // kCrash: the addresses of the instructions that ran last, the last last
};

class Session {
  public:
    static constexpr int kStartFrames = 600;          // the most a ROM may take to start, or to begin a program
    static constexpr int kLoadFrames = 2000;          // the most LOAD may take past a recording's length
    static constexpr std::uint16_t kNoLine = 0xFFFE;  // PPC of a command from the editor

    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // ------------------------------------------------------------ the machine
    // Switches on a ZX81 with rom (checked: the ZX81's 8K ROM) and ram_kb
    // of RAM (1 to 16), and runs it until its editor waits; "" or why not.
    // A session switched on again starts anew.
    std::string PowerOn(const std::vector<std::uint8_t>& rom, int ram_kb = 16);
    bool On() const { return machine_ != nullptr; }
    // Switches the machine off.
    void PowerOff();
    ZX81& Machine() { return *machine_; }
    const ZX81& Machine() const { return *machine_; }
    const BasicDebugger& Debugger() const { return *debugger_; }

    // ------------------------------------------------------------ loading
    // Loads a program through the ROM's LOAD "": data is what a tape holds
    // after its name (the memory from 0x4009), name its name (empty: one
    // letter, which LOAD "" takes).  The system variables are checked
    // first; where they do not check but the ROM's LOAD may take the image
    // all the same (a loader that rewrites them as it loads), *warning says
    // why and the ROM decides.  "" or why not; *short_of_ram (if given)
    // when it is that the program needs more RAM than the machine has.
    std::string LoadImage(const std::vector<std::uint8_t>& data, std::string* warning,
                          std::vector<std::uint8_t> name = {}, bool* short_of_ram = nullptr);
    // Plays a recording (8-bit samples, rate a second) to the ROM's own tape
    // decoder; "" or why not, with how far the ROM got.
    std::string LoadRecording(std::vector<std::uint8_t> samples, int rate);
    // The ROM began the program by itself after LOAD (its first line is
    // held until the first Run, so that a breakpoint or StopOnEntry can
    // stop there).
    bool AutoRun() const { return autorun_; }

    // ------------------------------------------------------------ debugging
    // The lines to stop before (any time; they replace those set before).
    void SetBreakpoints(const std::set<int>& lines);
    const std::set<int>& Breakpoints() const { return breaks_; }
    // Called with each line of the program as it starts, and its frame.
    void Trace(std::function<void(int line, std::uint64_t frame)> trace);
    // Counts the time of each line (Debugger().Times()).
    void Profile();
    // Stops before the program's first line, wherever it starts.
    void StopOnEntry() { stop_on_entry_ = true; }
    // On from a stop: to the next line that starts (kIn), the next at the
    // same GOSUB depth or above (kOver: a GOSUB runs whole), the first
    // after the current subroutine RETURNs (kOut), or on (kNone).
    // kIntoCode: as kIn, or to the first instruction of machine code in
    // RAM that runs before that line (a USR's).
    enum class Step { kNone, kIn, kOver, kOut, kIntoCode };
    void Resume(Step step = Step::kNone);
    // Stops before the next line that starts.
    void Pause();
    // ------------------------------------------------------------ machine code
    // The addresses to stop at, before the instruction there runs (any time;
    // they replace those set before).
    void SetInstructionBreakpoints(const std::set<std::uint16_t>& addresses) { code_breaks_ = addresses; }
    bool InstructionBreakpoint(std::uint16_t address) const { return code_breaks_.count(address) > 0; }
    // Called with the registers before each instruction from..to runs.
    void TraceCode(std::uint16_t from, std::uint16_t to, std::function<void(const Z80Registers&)> each) {
        trace_from_ = from;
        trace_to_ = to;
        code_trace_ = std::move(each);
    }
    // Runs the next instruction of the program: an interrupt the ZX81 takes
    // on the way (the display's NMI, INT) runs whole, as a step over it.
    // The stop kCode at the next instruction (or why it stopped sooner).
    SessionStop StepInstruction();
    // The instruction at address as the disassembler writes it (DB for a
    // byte that begins none), its length in *length.
    std::string InstructionAt(std::uint16_t address, int* length = nullptr) const;
    // The registers and flags on a line: "A=0x82 F=-Z-H-P-- BC=0x6482 ...";
    // the flags alone ("-Z-H-P--": S, Z, 5, H, 3, P/V, N, C).
    std::string RegistersText() const;
    static std::string FlagsText(std::uint8_t f);
    // Where the machine code of the REM line whose text holds address
    // begins (just after its REM), or -1 where no REM line's text holds it.
    int RemCodeStart(std::uint16_t address) const;
    // Where the processor is; the memory as the program sees it.
    const Z80Registers& Registers() const { return machine_->Cpu(); }
    std::uint8_t Peek(std::uint16_t address) const { return machine_->Peek(address); }
    void Poke(std::uint16_t address, std::uint8_t value) { machine_->Poke(address, value); }

    // ------------------------------------------------------------ keys
    // Queues keys (basforge text, as TypeText reads it) to be typed as the
    // ROM waits for them; false with *error when they cannot be typed.
    bool Type(const std::string& keys, std::string* error);
    // What a session types when it is told nothing: RUN, unless the program
    // ran by itself after LOAD, or there is no program.
    std::string DefaultKeys(bool loaded) const { return loaded && !autorun_ ? "RUN\n" : ""; }
    bool KeysLeft() const { return !typist_.Idle(); }

    // ------------------------------------------------------------ running
    // Runs at most frames 50ths of a second, until a stop.  With
    // through_waits, a wait for a key (the keys a person presses on the
    // machine's keyboard are read then) runs on to the frames' end, and is
    // the stop only if it still waits there.
    SessionStop Run(std::uint64_t frames, bool through_waits = false);
    // T-states run since the program was loaded (or the machine started).
    std::uint64_t Elapsed() const { return machine_->TStates() - started_; }
    std::uint64_t ElapsedFrames() const { return Elapsed() / ZX81::kFrameTStates; }

    // ------------------------------------------------------------ what it holds
    // The variables area as the ZX81 holds it (*whole false where bytes that
    // are no variable follow, from *end: an address).
    std::vector<Variable> Variables(bool* whole = nullptr, unsigned* end = nullptr) const;
    // A number as the ROM's own PRINT shows it: the ROM's PRINT-FP run on a
    // copy of the machine, so that its arithmetic's last digit is PRINT's
    // too (PrintedNumber's rounding where that cannot run).
    std::string Printed(const Number5& n) const;
    NumberFormat PrintedText() const {
        return [this](const Number5& n) { return Printed(n); };
    }
    // The GOSUB stack: the line each RETURN goes back to, the latest first.
    std::vector<int> GosubStack() const;
    // The program's line numbers and their text as listed (none where the
    // memory holds no program).
    std::map<int, std::string> ProgramText() const;
    // The screen's 24 rows as basforge text, and its report ("" if none).
    std::vector<std::string> Rows(bool utf8 = false) const { return ScreenRows(*machine_, utf8); }
    std::string Report() const { return ScreenReport(Rows()); }
    // The program waits for an INPUT answer.
    bool InInput() const;
    // The edit line holds a line the ROM refused (typed, ended with NEWLINE,
    // still there).
    bool EditLineHeld() const;
    // The memory from 0x4009 up to E_LINE, as SAVE would write it.
    std::vector<std::uint8_t> SavedMemory() const;
    // The program as the ZX81's own SAVE writes it, where it waits in its
    // editor; else the memory as SAVE would write it (in FAST mode, as
    // SAVE's NAME routine leaves CDFLAG).  "" or why not.
    std::string Save(std::vector<std::uint8_t>* image);
    // Runs on, where the ROM waits for a key, until the video has made a
    // whole picture begun after the wait (at most three frames); the picture.
    const std::vector<std::uint8_t>& SettledPicture();

  private:
    std::string Loaded(bool recording);
    std::function<bool()> DepthAtMost(int depth) const;

    std::unique_ptr<ZX81> machine_;
    mutable std::unique_ptr<ZX81> scratch_;  // a copy for running the ROM's PRINT on
    std::vector<std::uint8_t> rom_;
    std::unique_ptr<BasicDebugger> debugger_;
    Typist typist_;
    std::set<int> breaks_;
    std::set<std::uint16_t> code_breaks_;
    std::function<void(const Z80Registers&)> code_trace_;
    // The addresses of the last instructions run, for a crash's account.
    static constexpr int kHistory = 16;
    std::uint16_t history_[kHistory] = {};
    unsigned history_at_ = 0;
    bool crash_told_ = false;
    std::uint16_t trace_from_ = 0, trace_to_ = 0;
    int leave_at_ = -1;       // the instruction stopped before: it runs before a breakpoint there stops again
    bool code_step_ = false;  // a step into machine code asked for
    std::function<void(int, std::uint64_t)> trace_;
    bool profile_ = false, stop_on_entry_ = false;
    bool autorun_ = false;
    bool entry_pending_ = false;  // the next stop before a line is the program's first line
    bool entered_ = false;        // the program's first line has started
    bool run_before_ = false, pause_asked_ = false;
    Step step_ = Step::kNone;
    std::uint64_t started_ = 0;
    std::uint64_t load_frames_ = kLoadFrames;
};

}  // namespace basforge

#endif
