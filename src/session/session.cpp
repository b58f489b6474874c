// The session: the machine, the typist and the debugger together, and the
// order in which a front end's requests reach them.
#include "session.h"

#include "z80text.h"

#include "basforge.h"
#include "image_check.h"
#include "listing.h"
#include "tape.h"

namespace basforge {

namespace {

constexpr char kOff[] = "the ZX81 is not switched on";

// A character code's plain text, from the character table (nullptr: none).
const char* PlainText(std::uint8_t code) {
    for (const ZXChar& c : characters)
        if (c.code == code && c.plain[0]) return c.plain;
    return nullptr;
}

}  // namespace

Session::Session() = default;
Session::~Session() {
    debugger_.reset();  // before the machine it watches
}

void Session::PowerOff() {
    debugger_.reset();
    machine_.reset();
    scratch_.reset();
}

std::string Session::PowerOn(const std::vector<std::uint8_t>& rom, int ram_kb) {
    PowerOff();
    typist_ = Typist();
    autorun_ = entry_pending_ = entered_ = run_before_ = pause_asked_ = false;
    step_ = Step::kNone;
    std::string problem;
    if (!IsZX81Rom(rom, &problem)) return "not a ZX81 ROM: " + problem;
    if (ram_kb < 1 || ram_kb > 16) return "a ZX81 has 1K to 16K of RAM, not " + std::to_string(ram_kb) + "K";
    rom_ = rom;
    machine_ = std::make_unique<ZX81>(rom, ram_kb);
    if (!RunUntilWaiting(machine_.get(), kStartFrames)) {
        machine_.reset();
        return "the ZX81 did not start with this ROM";
    }
    started_ = machine_->TStates();
    // Watching from power-on: lines typed in by the keys are debugged too.
    debugger_ = std::make_unique<BasicDebugger>(machine_.get());
    for (const int line : breaks_) debugger_->Break(line);
    if (trace_) debugger_->Trace(trace_);
    if (profile_) debugger_->Profile();
    return "";
}

std::string Session::LoadImage(const std::vector<std::uint8_t>& data, std::string* warning,
                               std::vector<std::uint8_t> name, bool* short_of_ram) {
    if (short_of_ram) *short_of_ram = false;
    if (!machine_) return kOff;
    if (data.empty()) return "the image is empty: a tape of it holds no program";
    if (LooksLikeText(data.data(), data.size()))
        return "a text file, not a ZX81 image: basforge converts program text into one";
    ImageLayout layout{};
    std::string problem;
    unsigned end = kSysVarsAddr + static_cast<unsigned>(data.size());
    const bool described = CheckLoadable(data.data(), data.size(), &layout, &problem);
    if (described) {
        end = MemoryEnd(layout);
    } else {
        std::string not_loaded;
        if (!RomLoads(data.data(), data.size(), &not_loaded)) return "damaged image: " + not_loaded;
        *warning = problem + "; the ZX81's LOAD decides";
    }
    // The ROM's LOAD stops with no word where the memory ends: said before.
    const unsigned ram_end = 0x4000u + static_cast<unsigned>(machine_->RamKb()) * 1024u;
    if (end > ram_end) {
        if (short_of_ram) *short_of_ram = true;
        return "the program needs memory up to " + Hex16(end) + ", past the " + std::to_string(machine_->RamKb()) +
               "K of RAM the ZX81 has";
    }
    if (name.empty()) name = {0xA6};  // a name of one letter: LOAD "" takes any
    const Bytes bytes = described ? TapeData(data.data(), layout) : data;
    name.insert(name.end(), bytes.begin(), bytes.end());
    machine_->InsertTape(std::move(name));
    return Loaded(false);
}

std::string Session::LoadRecording(std::vector<std::uint8_t> samples, int rate) {
    if (!machine_) return kOff;
    if (rate <= 0) return "a recording needs a sample rate";
    const std::uint64_t frames = static_cast<std::uint64_t>(samples.size()) * 50u / static_cast<unsigned>(rate) + 1;
    machine_->PlayRecording(std::move(samples), rate);
    load_frames_ = kLoadFrames + frames;
    return Loaded(true);
}

std::string Session::Loaded(bool recording) {
    const std::uint64_t frames = recording ? load_frames_ : kLoadFrames;
    // The LOAD itself is no line of the program.
    debugger_->CancelStep();
    machine_->WatchLines(nullptr);
    bool not_typed = false;
    const std::string problem = LoadFromRecorder(machine_.get(), frames, &not_typed);
    machine_->WatchLines(debugger_.get());
    if (not_typed) return problem;
    if (recording && !machine_->TapeRead()) {
        // How far it got: the bytes the ROM's loader had stored.
        const std::size_t loaded = machine_->RecordingBytes();
        if (loaded == 0) return "the ZX81 found no program on the recording";
        const unsigned e_line = machine_->RecordingELine();
        const std::size_t asked = e_line > sv::E_LINE ? e_line - unsigned{kSysVarsAddr} : 0;
        return "the recording ended, or the ZX81 lost it, after " + std::to_string(loaded) + " bytes had loaded" +
               (asked ? " of the " + std::to_string(asked) + " its system variables ask for" : "") +
               " (basforge-tape --read reads what the ZX81 cannot)";
    }
    if (!problem.empty()) return problem;
    // Whether the program runs by itself is the ROM's to say; its first
    // line is held, for a breakpoint or a stop on entry there.  Its time
    // starts here.
    started_ = machine_->TStates();
    debugger_->RestartClock();
    debugger_->StopAtNextLine();
    autorun_ = StartedAfterLoad(machine_.get(), kStartFrames);
    if (autorun_)
        entry_pending_ = true;
    else
        debugger_->CancelStep();
    return "";
}

void Session::SetBreakpoints(const std::set<int>& lines) {
    breaks_ = lines;
    if (!debugger_) return;
    debugger_->ClearBreaks();
    for (const int line : breaks_) debugger_->Break(line);
}

void Session::Trace(std::function<void(int, std::uint64_t)> trace) {
    trace_ = std::move(trace);
    if (debugger_) debugger_->Trace(trace_);
}

void Session::Profile() {
    profile_ = true;
    if (debugger_) debugger_->Profile();
}

std::function<bool()> Session::DepthAtMost(int depth) const {
    return [this, depth] { return static_cast<int>(GosubStack().size()) <= depth; };
}

void Session::Resume(Step step) {
    if (!machine_) return;
    step_ = step;
    const int depth = static_cast<int>(GosubStack().size());
    switch (step) {
    case Step::kNone: break;
    case Step::kIn: debugger_->StopAtNextLine(); break;
    case Step::kOver: debugger_->StopAtNextLine(DepthAtMost(depth)); break;
    case Step::kOut: debugger_->StopAtNextLine(DepthAtMost(depth - 1)); break;
    case Step::kIntoCode:
        debugger_->StopAtNextLine();
        code_step_ = true;
        break;
    }
    machine_->Resume();
}

void Session::Pause() {
    if (!machine_) return;
    pause_asked_ = true;
    debugger_->StopAtNextLine();
}

bool Session::Type(const std::string& keys, std::string* error) {
    if (!machine_) {
        *error = kOff;
        return false;
    }
    return typist_.Queue(*machine_, keys, error);
}

SessionStop Session::Run(std::uint64_t frames, bool through_waits) {
    if (!machine_) return {SessionStop::kKeysFailed, -1, "", kOff};
    ZX81& m = *machine_;
    if (!run_before_) {
        run_before_ = true;
        if (stop_on_entry_ && !entered_ && !entry_pending_) {
            debugger_->StopAtNextLine();
            entry_pending_ = true;
        }
    }
    const std::uint64_t end = m.TStates() + frames * ZX81::kFrameTStates;
    for (;;) {
        std::string error;
        if (!typist_.Tick(&m, &error)) return {SessionStop::kKeysFailed, -1, "", error};
        if (m.Stopped()) {
            const int line = debugger_->StoppedAt();
            if (entry_pending_) {
                entry_pending_ = false;
                entered_ = true;
                if (stop_on_entry_) return {SessionStop::kEntry, line, "", ""};
                if (!breaks_.count(line)) {
                    m.Resume();
                    continue;
                }
                return {SessionStop::kBreakpoint, line, "", ""};
            }
            entered_ = true;
            SessionStop stop{SessionStop::kBreakpoint, line, "", ""};
            if (step_ != Step::kNone && !debugger_->StepPending())
                stop.kind = SessionStop::kStep;
            else if (pause_asked_ && !debugger_->StepPending())
                stop.kind = SessionStop::kPause;
            // A breakpoint ends a step on the way.
            debugger_->CancelStep();
            step_ = Step::kNone;
            pause_asked_ = false;
            return stop;
        }
        if (typist_.Idle() && WaitingForKey(m) && (!through_waits || m.TStates() >= end)) {
            if (InInput()) {
                // A string's INPUT shows its quotes in the edit line.
                const bool text = m.Peek(m.Peek16(sv::E_LINE)) == ch::QUOTE;
                return {SessionStop::kInput, debugger_->Current(), "",
                        std::string("waiting for INPUT") + (text ? " of a string" : " of a number")};
            }
            return {SessionStop::kEditor, -1, Report(), ""};
        }
        if (m.Cpu().halted && !m.Cpu().iff1 && !m.Slow()) return {SessionStop::kHung, -1, "", ""};
        if (m.TStates() >= end) return {SessionStop::kRunning, debugger_->Current(), "", ""};
        // Machine code: a breakpoint on the instruction, or the first one of
        // the program's own of a step into it.
        const std::uint16_t pc = m.Cpu().pc;
        // (where an interrupt comes first, the instruction is for after it)
        const bool watched = (code_step_ || !code_breaks_.empty() || code_trace_) && !m.InterruptNext();
        const bool step_ends = code_step_ && ZX81::InProgramCode(pc) && !m.Cpu().halted;
        if (watched && pc != leave_at_ && (step_ends || code_breaks_.count(pc))) {
            debugger_->CancelStep();
            code_step_ = false;
            step_ = Step::kNone;
            leave_at_ = pc;
            SessionStop stop{SessionStop::kCode, debugger_->Current(), "", ""};
            stop.address = pc;
            return stop;
        }
        // A jump to 0x0000 (a RST 0, code run astray) starts the ZX81 again:
        // a crash, told with the instructions that led there.
        // (told once: run on, the ROM starts the machine again, as a ZX81 does)
        if (pc != 0) crash_told_ = false;
        if (pc == 0 && !crash_told_ && !m.InterruptNext()) {
            crash_told_ = true;
            SessionStop stop{SessionStop::kCrash, debugger_->Current(), "", ""};
            for (unsigned k = 0; k < kHistory; ++k) {
                const std::uint16_t a = history_[(history_at_ + k) % kHistory];
                if (a || k + 1 == kHistory) stop.before.push_back(a);
            }
            stop.address = 0;
            return stop;
        }
        history_[history_at_++ % kHistory] = pc;
        // The instruction stopped before runs now (not an interrupt first):
        // a breakpoint there may stop again once it has.
        const bool leaving = watched && pc == leave_at_;
        if (watched && code_trace_ && pc >= trace_from_ && pc <= trace_to_ && !m.Cpu().halted) code_trace_(m.Cpu());
        m.Step();
        if (leaving) leave_at_ = -1;
    }
}

std::string Session::InstructionAt(std::uint16_t address, int* length) const {
    std::uint8_t code[4];
    for (int k = 0; k < 4; ++k) code[k] = machine_->Peek(static_cast<std::uint16_t>(address + k));
    std::string text;
    int n = z80::Disassemble(code, sizeof code, address, &text);
    if (!n) {
        text = "DB " + Hex8(code[0]);
        n = 1;
    }
    if (length) *length = n;
    return text;
}

std::string Session::FlagsText(std::uint8_t f) {
    std::string flags;
    for (int bit = 7; bit >= 0; --bit) flags += (f >> bit) & 1 ? "SZ5H3PNC"[7 - bit] : '-';
    return flags;
}

std::string Session::RegistersText() const {
    const Z80Registers& r = machine_->Cpu();
    const std::string flags = FlagsText(r.f);
    auto pair = [](std::uint8_t hi, std::uint8_t lo) { return Hex16(static_cast<unsigned>(hi << 8 | lo)); };
    return "A=" + Hex8(r.a) + " F=" + flags + " BC=" + pair(r.b, r.c) + " DE=" + pair(r.d, r.e) +
           " HL=" + pair(r.h, r.l) + " IX=" + Hex16(r.ix) + " IY=" + Hex16(r.iy) + " SP=" + Hex16(r.sp) +
           " PC=" + Hex16(r.pc);
}

SessionStop Session::StepInstruction() {
    if (!machine_) return {SessionStop::kKeysFailed, -1, "", kOff};
    ZX81& m = *machine_;
    m.Resume();
    debugger_->CancelStep();
    code_step_ = false;
    // One instruction; an interrupt taken instead runs until it returns to
    // where it came in (its SP back), then the instruction.
    const std::uint64_t limit = m.TStates() + 4 * ZX81::kFrameTStates;
    // (a line that starts on the way does not stop the step)
    auto step = [&m] {
        m.Step();
        m.Resume();
    };
    for (;;) {
        const std::uint16_t sp = m.Cpu().sp;
        const bool interrupt = m.InterruptNext();
        step();
        if (!interrupt) break;
        while (m.Cpu().sp != sp && m.TStates() < limit) step();
        if (m.TStates() >= limit) break;
    }
    leave_at_ = m.Cpu().pc;
    SessionStop stop{SessionStop::kCode, debugger_->Current(), "", ""};
    stop.address = m.Cpu().pc;
    return stop;
}

bool Session::InInput() const { return machine_->Peek(sv::FLAGX) & 0x20; }

bool Session::EditLineHeld() const {
    unsigned a = machine_->Peek16(sv::E_LINE);
    for (int n = 0; n < 1024 && a <= 0xFFFF; ++n, ++a) {
        const std::uint8_t c = machine_->Peek(static_cast<std::uint16_t>(a));
        if (c == kNewline) return false;
        if (c != 0x7F) return true;  // 0x7F: the cursor
    }
    return false;
}

std::vector<Variable> Session::Variables(bool* whole, unsigned* end) const {
    const unsigned vars = machine_->Peek16(sv::VARS);
    const std::vector<std::uint8_t> area = machine_->Memory(vars, machine_->Peek16(sv::E_LINE));
    std::vector<Variable> found;
    std::size_t at = 0;
    const bool all = ReadVariables(area.data(), area.size(), &found, &at);
    if (whole) *whole = all;
    if (end) *end = vars + static_cast<unsigned>(at);
    return found;
}

std::string Session::Printed(const Number5& n) const {
    // PRINT-FP prints the number on top of the calculator stack.
    constexpr std::uint16_t kPrintFp = 0x15DB;
    constexpr std::uint64_t kMostT = 2000000;  // PRINT-FP takes some 100000
    if (!machine_) return PrintedNumber(n);
    if (!scratch_) scratch_ = std::make_unique<ZX81>(rom_, machine_->RamKb());
    ZX81& m = *scratch_;
    m.CopyRam(*machine_);
    // On the calculator stack, with room for PRINT-FP's own work between it
    // and the machine stack below the live one.
    const unsigned stkend = m.Peek16(sv::STKEND), sp = machine_->Cpu().sp;
    if (stkend < kProgramAddr || stkend + 5 + 200 > sp || sp > 0xFFFF) return PrintedNumber(n);
    for (unsigned k = 0; k < 5; ++k) m.Poke(static_cast<std::uint16_t>(stkend + k), n[k]);
    m.Poke(sv::STKEND, static_cast<std::uint8_t>((stkend + 5) & 0xFF));
    m.Poke(sv::STKEND + 1, static_cast<std::uint8_t>((stkend + 5) >> 8));
    std::string text;
    bool known = true;
    const bool returned = m.CallRom(
        kPrintFp, static_cast<std::uint16_t>(sp - 64),
        [&](std::uint8_t code) {
            const char* plain = PlainText(code);
            if (plain)
                text += plain;
            else
                known = false;
        },
        kMostT);
    return returned && known && !text.empty() ? text : PrintedNumber(n);
}

std::vector<int> Session::GosubStack() const {
    const ZX81& m = *machine_;
    return GosubLines([&m](unsigned a) { return m.Peek(static_cast<std::uint16_t>(a)); }, m.Peek16(sv::ERR_SP));
}

std::vector<std::uint8_t> Session::SavedMemory() const {
    return machine_->Memory(kSysVarsAddr, machine_->Peek16(sv::E_LINE));
}

std::map<int, std::string> Session::ProgramText() const {
    std::map<int, std::string> text;
    const std::vector<std::uint8_t> memory = SavedMemory();
    ImageLayout layout;
    std::string problem;
    if (!CheckLoadable(memory.data(), memory.size(), &layout, &problem)) return text;
    LineRecord line;
    int previous = -1;
    for (std::size_t at = kSysVarsSize; NextLine(memory.data(), layout, &at, &line);) {
        text[line.number] = ListLine(line, previous).text;
        previous = line.number;
    }
    return text;
}

int Session::RemCodeStart(std::uint16_t address) const {
    const std::vector<std::uint8_t> memory = SavedMemory();
    ImageLayout layout;
    std::string problem;
    if (!CheckLoadable(memory.data(), memory.size(), &layout, &problem)) return -1;
    LineRecord line;
    for (std::size_t at = kSysVarsSize; NextLine(memory.data(), layout, &at, &line);) {
        const unsigned text = kSysVarsAddr + static_cast<unsigned>(line.offset) + 5;  // after the REM
        if (line.body[0] == kRemToken && address >= text && address < text + static_cast<unsigned>(line.length) - 1)
            return static_cast<int>(text);
    }
    return -1;
}

std::string Session::Save(std::vector<std::uint8_t>* image) {
    ZX81& m = *machine_;
    if (WaitingForKey(m) && !InInput() && !EditLineHeld()) return SaveThroughRom(&m, kStartFrames, image);
    const std::uint16_t e_line = m.Peek16(sv::E_LINE);
    if (e_line < kProgramAddr || e_line > 0xFFFF - 1)
        return "the ZX81's memory holds no program to write (E_LINE " + Hex16(e_line) + ")";
    *image = SavedMemory();
    (*image)[sv::CDFLAG - kSysVarsAddr] &= 0x7F;
    return "";
}

const std::vector<std::uint8_t>& Session::SettledPicture() {
    ZX81& m = *machine_;
    const std::uint64_t made = m.Pictures(), end = m.TStates() + 3u * ZX81::kFrameTStates;
    while (m.Waiting() != ZX81::KeyWait::kNone && (m.Pictures() < made + 2 || !m.PictureWhole()) && m.TStates() < end)
        m.Step();
    return m.Picture();
}

}  // namespace basforge
