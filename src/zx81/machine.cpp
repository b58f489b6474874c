// The ZX81's hardware as its ROM sees it.
#include "machine.h"

#include <algorithm>
#include <utility>

namespace basforge {

namespace {

// Where the ROM's tape routines are: the byte reader (IN-BYTE, the byte in
// C), the loop that waits for a program and the silence path in the byte
// reader, which goes on to compare the name; the end of a load (the last
// byte stored, at E_LINE); and the BREAK report.
constexpr std::uint16_t kInByte = 0x034C, kWaitingForProgram = 0x034A, kSilence = 0x035F, kLoadDone = 0x0206,
                        kBreakReport = 0x03A6;
constexpr int kNmiPeriod = 207;  // T-states of one display line

}  // namespace

ZX81::ZX81(const std::vector<std::uint8_t>& rom, int ram_kb) {
    std::copy(rom.begin(), rom.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(rom.size(), kRomSize)), memory_.begin());
    ram_kb = std::max(1, std::min(16, ram_kb));
    int size = 1024;
    while (size < ram_kb * 1024) size *= 2;
    ram_mask_ = static_cast<std::uint16_t>(size - 1);
}

void ZX81::Poke(std::uint16_t address, std::uint8_t value) {
    if ((address & 0x7FFF) >= 0x4000) memory_[Map(address)] = value;
}

void ZX81::Write(std::uint16_t address, std::uint8_t value) { Poke(address, value); }

std::uint8_t ZX81::Fetch(std::uint16_t address) {
    const std::uint8_t byte = memory_[Map(address)];
    // Above 0x7FFF the display: a character (bit 6 clear) goes to the
    // screen and the processor sees a NOP; NEWLINE (HALT) runs as itself.
    if ((address & 0x8000) && !(byte & 0x40)) return 0x00;
    return byte;
}

std::uint8_t ZX81::In(std::uint16_t port) {
    if (port & 1) return 0xFF;
    // The keyboard: every half-row whose address line is low, ANDed;
    // bit 6 high for a 50 Hz machine, bit 7 the tape (silent).
    std::uint8_t value = 0x1F;
    for (int row = 0; row < 8; ++row)
        if (!(port >> (8 + row) & 1)) value &= keys_[row];
    // The tape's signal: a pulse's swing above the middle reads as 1.
    std::uint8_t ear = 0;
    if (recording_rate_) {
        const std::uint64_t at = (t_states_ - recording_start_) * static_cast<std::uint64_t>(recording_rate_) / 3250000;
        if (at < recording_.size() && recording_[static_cast<std::size_t>(at)] > 128 + 32) ear = 0x80;
    }
    return static_cast<std::uint8_t>(value | 0x40 | ear);
}

void ZX81::Out(std::uint16_t port, std::uint8_t) {
    // The NMI generator: on by port 0xFE, off by port 0xFD.
    if (!(port & 1)) nmi_on_ = true;
    else if (!(port & 2)) nmi_on_ = false;
}

void ZX81::SetKey(int row, int bit, bool down) {
    if (row < 0 || row > 7 || bit < 0 || bit > 4) return;
    if (down) keys_[row] = static_cast<std::uint8_t>(keys_[row] & ~(1 << bit));
    else keys_[row] = static_cast<std::uint8_t>(keys_[row] | (1 << bit));
}

void ZX81::ReleaseAll() { std::fill(std::begin(keys_), std::end(keys_), 0x1F); }

void ZX81::PlayRecording(std::vector<std::uint8_t> samples, int rate) {
    recording_ = std::move(samples);
    recording_rate_ = rate;
    recording_start_ = t_states_;
    tape_done_ = false;
}

bool ZX81::RecordingOver() const {
    return recording_rate_ &&
           (t_states_ - recording_start_) * static_cast<std::uint64_t>(recording_rate_) / 3250000 >= recording_.size();
}

void ZX81::InsertTape(std::vector<std::uint8_t> bytes) {
    tape_ = std::move(bytes);
    tape_pos_ = 0;
    tape_started_ = tape_done_ = false;
    tape_failure_.clear();
}

// The ROM asks its byte reader for a byte.
void ZX81::TapeByte() {
    Z80Registers& r = cpu_.regs;
    const std::uint16_t caller = Peek16(r.sp);
    auto ret = [&] {
        r.pc = caller;
        r.sp = static_cast<std::uint16_t>(r.sp + 2);
    };
    if (caller == kWaitingForProgram) {
        if (!tape_started_) {
            // The silence before the program: the ROM goes on to its name.
            tape_started_ = true;
            r.pc = kSilence;
            return;
        }
        // Back to waiting after the name: the tape holds no program of the
        // name LOAD asked for.
        tape_failure_ = "the tape's program has another name than LOAD asked for";
        r.pc = kBreakReport;
        return;
    }
    if (tape_pos_ >= tape_.size()) {
        tape_failure_ = "the tape ended before the program: the image is shorter than its E_LINE says";
        r.pc = kBreakReport;
        return;
    }
    r.c = tape_[tape_pos_++];
    ret();
}

int ZX81::Step() {
    if (cpu_.regs.pc == kInByte && !tape_.empty() && !tape_done_) TapeByte();
    if (cpu_.regs.pc == kLoadDone && (tape_started_ || recording_rate_)) tape_done_ = true;
    const int t = cpu_.Step();
    t_states_ += static_cast<std::uint64_t>(t);
    // INT is bit 6 of the refresh address, low.
    cpu_.SetInt(!(cpu_.regs.r & 0x40));
    if (nmi_on_) {
        nmi_countdown_ -= t;
        while (nmi_countdown_ <= 0) {
            cpu_.Nmi();
            nmi_countdown_ += kNmiPeriod;
        }
    }
    return t;
}

void ZX81::RunFrames(int frames) {
    const std::uint64_t end = t_states_ + static_cast<std::uint64_t>(frames) * kFrameTStates;
    while (t_states_ < end) Step();
}

}  // namespace basforge
