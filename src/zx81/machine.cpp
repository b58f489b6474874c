// The ZX81's hardware as its ROM sees it.
#include "machine.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "zx81.h"

namespace basforge {

namespace {

// Where the ROM's tape routines are: the byte reader (IN-BYTE, the byte in
// C), the loop that waits for a program and the silence path in the byte
// reader, which goes on to compare the name; the end of a load (the last
// byte stored, at E_LINE); and the BREAK report.
constexpr std::uint16_t kInByte = 0x034C, kWaitingForProgram = 0x034A, kSilence = 0x035F, kLoadDone = 0x0206,
                        kBreakReport = 0x03A6;
// The editor's key input (from where it shows the picture until the key
// is read: SLOW and FAST mode, INPUT too) and PAUSE's wait (the call of
// the display routine with the count, and its return).
// SAVE's silence before the name, the name's first byte, and the byte
// writer (OUT-BYTE, the byte at HL).
constexpr std::uint16_t kSaveSilence = 0x02FF, kSaveName = 0x030B, kOutByte = 0x031E;
// Where the ROM sets PPC to the line it is about to run (LD (PPC),DE), and
// the instruction after it.
constexpr std::uint16_t kSetPpc = 0x0695, kLineStarts = 0x0699;
// The display's own code: the interrupt and NMI routines and the display
// routine (from DISPLAY-1 to the keyboard scan).
constexpr bool InDisplay(std::uint16_t pc) {
    return (pc >= 0x0038 && pc < 0x0049) || (pc >= 0x0066 && pc < 0x007E) || (pc >= 0x0229 && pc < 0x02BB) ||
           (pc & 0x8000);
}
// KEYBOARD, and where DISPLAY-1 calls it from, timing the vertical sync.
constexpr std::uint16_t kKeyboard = 0x02BB, kKeyboardEnd = 0x02E7, kAfterDisplayKeyboard = 0x0241;
constexpr std::uint16_t kKeyInput = 0x04C1, kKeyTaken = 0x04D3, kPauseWait = 0x0F3A, kPauseDone = 0x0F3D;
// The TV's window on the video signal: the line (from the end of the
// vertical sync) and the pixel (from the horizontal sync, two a T-state)
// at its top left, put so that the ROM's display has its border of 32
// pixels and 24 lines.
constexpr int kTopLine = 32, kLeftPixel = 104;
constexpr int kAcknowledgeSync = 3;
// A TV without a vertical sync for this long shows no picture.
constexpr int kNoSyncTStates = ZX81::kFrameTStates + ZX81::kFrameTStates / 4;
// A halted Z80 meets the NMI this many T-states into the line: the video
// logic's WAIT holds it until the horizontal sync pulse ends, so that the
// display starts at the same point of every frame.
constexpr int kNmiWakeT = 16;

}  // namespace

ZX81::ZX81(const std::vector<std::uint8_t>& rom, int ram_kb) {
    std::copy(rom.begin(), rom.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(rom.size(), kRomSize)),
              memory_.begin());
    ram_kb = std::max(1, std::min(16, ram_kb));
    ram_kb_ = ram_kb;
    int size = 1024;
    while (size < ram_kb * 1024) size *= 2;
    ram_mask_ = static_cast<std::uint16_t>(size - 1);
    drawing_.assign(static_cast<std::size_t>(kPictureWidth) * kPictureHeight, kWhite);
    picture_.assign(drawing_.size(), kNoPicture);
    drawn_.assign(kPictureHeight, false);
    picture_drawn_.assign(kPictureHeight, true);
    FindRow();
}

void ZX81::Poke(std::uint16_t address, std::uint8_t value) {
    if ((address & 0x7FFF) >= 0x4000) memory_[Map(address)] = value;
}

void ZX81::Write(std::uint16_t address, std::uint8_t value) { Poke(address, value); }

namespace {

// The eight pixels of each bitmap byte, bit 7 the left one.
struct PixelRows {
    std::uint8_t pixels[256][8] = {};
    constexpr PixelRows() {
        for (int bits = 0; bits < 256; ++bits)
            for (int k = 0; k < 8; ++k) pixels[bits][k] = (bits & (0x80 >> k)) ? ZX81::kBlack : ZX81::kWhite;
    }
};
constexpr PixelRows kPixelRows;

}  // namespace

// The video logic draws a character's eight pixels: the byte of its bitmap
// at I (its bits 1-7), the code's six bits and the line counter, inverted
// for an inverse character, at the point of the line it was fetched.
void ZX81::Character(std::uint8_t code) {
    if (!row_) return;  // a line the TV does not show
    const unsigned address =
        static_cast<unsigned>(cpu_.regs.i & 0xFE) << 8 | static_cast<unsigned>(code & 0x3F) << 3 | line_counter_;
    std::uint8_t bits = memory_[Map(static_cast<std::uint16_t>(address))];
    if (code & 0x80) bits = static_cast<std::uint8_t>(~bits);
    if (!bits) return;  // the line is white until drawn on
    const int x0 = 2 * line_t_ - kLeftPixel;
    *row_drawn_ = true;
    if (x0 >= 0 && x0 <= kPictureWidth - 8) {
        std::memcpy(row_ + x0, kPixelRows.pixels[bits], 8);
        return;
    }
    for (int k = 0; k < 8; ++k)
        if (x0 + k >= 0 && x0 + k < kPictureWidth) row_[x0 + k] = kPixelRows.pixels[bits][k];
}

// The line of the picture under way the video draws on, if the TV shows it.
void ZX81::FindRow() {
    const int y = scan_line_ - kTopLine;
    const bool shown = y >= 0 && y < kPictureHeight;
    row_ = shown ? drawing_.data() + static_cast<std::size_t>(y) * kPictureWidth : nullptr;
    row_drawn_ = shown ? &drawn_[static_cast<std::size_t>(y)] : nullptr;
}

// The interrupt's acknowledge starts the sync generator's line again, with
// its horizontal sync, when its IORQ comes (the third of its 13 T-states):
// that is how the ROM's display keeps each line of characters in step with
// the picture.  Its lines are 207 T-states, as the generator's own, so the
// generator's next sync is this one's.
std::uint8_t ZX81::InterruptData() {
    line_t_ = -kAcknowledgeSync;
    Hsync();
    return 0xFF;
}

// The horizontal sync: the next line, the line counter counting (held at 0
// during the vertical sync).
void ZX81::Hsync() {
    ++scan_line_;
    if (!vsync_) line_counter_ = static_cast<std::uint8_t>((line_counter_ + 1) & 7);
    FindRow();
}

// A picture is whole at the vertical sync; without one the TV shows none.
void ZX81::EndPicture(bool synced) {
    picture_whole_ = synced && picture_synced_;
    picture_synced_ = synced;
    picture_.swap(drawing_);
    drawn_.swap(picture_drawn_);
    if (!synced) {
        std::fill(picture_.begin(), picture_.end(), kNoPicture);
        std::fill(picture_drawn_.begin(), picture_drawn_.end(), true);
    }
    // The next picture starts white: only its lines drawn on are cleared.
    for (std::size_t y = 0; y < drawn_.size(); ++y)
        if (drawn_[y]) {
            std::fill_n(drawing_.begin() + static_cast<std::ptrdiff_t>(y * kPictureWidth), kPictureWidth, kWhite);
            drawn_[y] = false;
        }
    FindRow();
    ++pictures_;
    picture_start_ = t_states_;
}

std::uint8_t ZX81::In(std::uint16_t port) {
    if (port & 1) return 0xFF;
    // Reading the keyboard starts the vertical sync, unless the NMI
    // generator is on; the line counter is held at 0 while it lasts.
    if (!nmi_on_ && !vsync_) {
        vsync_ = true;
        vsync_start_ = t_states_;
        line_counter_ = 0;
    }
    // The keyboard: every half-row whose address line is low, ANDed;
    // bit 5 not connected (high), bit 6 high for a 50 Hz machine, bit 7
    // the tape (silent).
    std::uint8_t value = 0x1F;
    for (int row = 0; row < 8; ++row)
        if (!(port >> (8 + row) & 1)) value &= keys_[row];
    // The tape's signal: a pulse's swing above the middle reads as 1.
    std::uint8_t ear = 0;
    if (recording_rate_ && !recording_waits_) {
        const std::uint64_t at = (t_states_ - recording_start_) * static_cast<std::uint64_t>(recording_rate_) / 3250000;
        if (at < recording_.size() && recording_[static_cast<std::size_t>(at)] > 128 + 32) ear = 0x80;
    }
    return static_cast<std::uint8_t>(value | 0x60 | ear);
}

void ZX81::Out(std::uint16_t port, std::uint8_t) {
    // Any output ends the vertical sync.  A TV takes a sync of a line or
    // more for the vertical one, and the picture's lines count from its
    // end; a shorter one (IN then OUT in a display routine of its own, to
    // start the line counter again for pseudo hi-res) only resets the
    // line counter.
    if (vsync_) {
        vsync_ = false;
        const std::uint64_t length = t_states_ - vsync_start_;
        if (length >= static_cast<std::uint64_t>(kLineTStates)) {
            // One far longer than a TV's (FAST mode at work) loses the
            // picture: the next is whole only once it has come round again.
            EndPicture(length < static_cast<std::uint64_t>(kFrameTStates / 4));
            scan_line_ = 0;
            FindRow();
        }
    }
    // The NMI generator: on by port 0xFE, off by port 0xFD.
    if (!(port & 1))
        nmi_on_ = true;
    else if (!(port & 2))
        nmi_on_ = false;
}

void ZX81::SetKey(int row, int bit, bool down) {
    if (row < 0 || row > 7 || bit < 0 || bit > 4) return;
    if (down)
        keys_[row] = static_cast<std::uint8_t>(keys_[row] & ~(1 << bit));
    else
        keys_[row] = static_cast<std::uint8_t>(keys_[row] | (1 << bit));
}

void ZX81::ReleaseAll() { std::fill(std::begin(keys_), std::end(keys_), 0x1F); }

void ZX81::PlayRecording(std::vector<std::uint8_t> samples, int rate) {
    recording_ = std::move(samples);
    recording_rate_ = rate;
    recording_start_ = t_states_;
    recording_waits_ = true;
    recording_bytes_ = 0;
    recording_e_line_ = 0;
    tape_done_ = false;
}

bool ZX81::RecordingOver() const {
    return recording_rate_ && !recording_waits_ &&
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

// The ROM's SAVE writes a byte: the recorder keeps it.
void ZX81::SaveByte() {
    Z80Registers& r = cpu_.regs;
    saved_.push_back(Peek(static_cast<std::uint16_t>(r.h << 8 | r.l)));
    r.pc = Peek16(r.sp);
    r.sp = static_cast<std::uint16_t>(r.sp + 2);
}

int ZX81::Step() {
    if (stopped_) return 0;
    // The ROM's routines that the machine around it follows.
    switch (cpu_.regs.pc) {
    case kSaveSilence:
        if (recording_save_) cpu_.regs.pc = kSaveName;
        break;
    case kOutByte:
        if (recording_save_) SaveByte();
        break;
    case kInByte:
        if (!tape_.empty() && !tape_done_) TapeByte();
        if (recording_rate_ && !tape_done_) {
            // The recording starts as the ROM starts to listen for it.
            if (recording_waits_) recording_start_ = t_states_;
            recording_waits_ = false;
            // A byte of the program (not the wait through the silence before it).
            if (Peek16(cpu_.regs.sp) != kWaitingForProgram) ++recording_bytes_;
            // The name, then the memory from 0x4009: E_LINE's two bytes are
            // stored some 13 bytes after the name.
            if (recording_bytes_ > 16) recording_e_line_ = Peek16(sv::E_LINE);
        }
        break;
    case kLoadDone:
        if (tape_started_ || recording_rate_) tape_done_ = true;
        break;
    case kKeyInput: key_wait_ = KeyWait::kEditor; break;
    case kPauseWait: key_wait_ = KeyWait::kPause; break;
    case kKeyTaken:
    case kPauseDone: key_wait_ = KeyWait::kNone; break;
    default: break;
    }
    const std::uint16_t pc = cpu_.regs.pc;
    // The display's time: its routines, HALT's wait for the NMI (the wait
    // states that wake it included), and taking the NMI or INT that starts
    // them, whatever instruction it comes after.
    // The keyboard scan that times the vertical sync is the display's too.
    if (pc == kKeyboard) keyboard_for_display_ = Peek16(cpu_.regs.sp) == kAfterDisplayKeyboard;
    const bool keyboard = keyboard_for_display_ && pc >= kKeyboard && pc < kKeyboardEnd;
    const bool display = cpu_.regs.halted || InDisplay(pc) || keyboard || cpu_.InterruptNext();
    if (!display) program_pc_ = pc;
    int t = cpu_.Step();
    // A line starts once PPC is set (not when an interrupt came first).
    if (pc == kSetPpc && cpu_.regs.pc == kLineStarts && watcher_ && !watcher_->LineStarts(Peek16(sv::PPC)))
        stopped_ = true;
    t_states_ += static_cast<std::uint64_t>(t);
    if (display) display_t_ += static_cast<std::uint64_t>(t);
    // INT is bit 6 of the refresh address, low: the R an instruction's last
    // M1 put on the bus, before it counted on.
    cpu_.SetInt(!((cpu_.regs.r - 1) & 0x40));
    // The sync generator runs free; the NMI generator lets its NMI through.
    line_t_ += t;
    while (line_t_ >= kLineTStates) {
        line_t_ -= kLineTStates;
        Hsync();
        if (!nmi_on_) continue;
        cpu_.Nmi();
        if (cpu_.regs.halted && line_t_ < kNmiWakeT) {
            const int wait = kNmiWakeT - line_t_;
            line_t_ += wait;
            t_states_ += static_cast<std::uint64_t>(wait);
            display_t_ += static_cast<std::uint64_t>(wait);
            t += wait;
        }
    }
    if (t_states_ - picture_start_ >= static_cast<std::uint64_t>(kNoSyncTStates)) EndPicture(false);
    return t;
}

void ZX81::RunFrames(int frames) {
    const std::uint64_t end = t_states_ + static_cast<std::uint64_t>(frames) * kFrameTStates;
    while (t_states_ < end && !stopped_) Step();
}

}  // namespace basforge
