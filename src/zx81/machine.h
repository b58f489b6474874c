// A ZX81 around the Z80 core: the user's 8K ROM and its mirror, RAM of 1K
// to 16K (and its mirrors), the display trick (an opcode fetched above
// 0x7FFF whose bit 6 is clear executes as NOP), the maskable interrupt from
// bit 6 of R, the free-running sync generator whose NMI the NMI generator
// (OUT to ports 0xFE and 0xFD) lets through, the keyboard matrix on port
// 0xFE, the video logic that makes the picture a TV shows, and a tape: the
// ROM's own LOAD reads it through its byte routine, fed the image's bytes,
// so that it checks the name and decides when it has finished, as with a
// tape.
#ifndef BASFORGE_MACHINE_H
#define BASFORGE_MACHINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "z80.h"

namespace basforge {

// Told each line of the program as the ROM starts it (its number is in
// PPC, nothing of it has run); false stops the machine there.
class LineWatcher {
  public:
    virtual ~LineWatcher() = default;
    virtual bool LineStarts(int line) = 0;
};

class ZX81 {
  public:
    static constexpr int kRomSize = 8192;
    static constexpr int kFrameTStates = 65000;  // 1/50 s of the 3.25 MHz clock
    static constexpr int kLineTStates = 207;     // one line of the sync generator
    // The picture a TV shows: the ZX81's 256 by 192 pixels of text with a
    // border of 32 pixels at the sides and 24 above and below, one byte a
    // pixel (kBlack, kWhite, or kNoPicture for a frame without a vertical
    // sync, as in FAST mode at work).
    static constexpr int kPictureWidth = 320, kPictureHeight = 240;
    static constexpr std::uint8_t kBlack = 0x00, kWhite = 0xFF, kNoPicture = 0x80;
    // Where a program's own machine code runs: RAM below its mirror at
    // 0x8000 and up, where the display file is run to draw the picture.
    static constexpr std::uint16_t kCodeStart = 0x4000, kCodeEnd = 0x7FFF;
    static constexpr bool InProgramCode(std::uint16_t pc) { return pc >= kCodeStart && pc <= kCodeEnd; }

    // A machine with the ROM (8K) and ram_kb of RAM (1 to 16), switched on.
    ZX81(const std::vector<std::uint8_t>& rom, int ram_kb = 16);

    // Runs for frames 50ths of a second of ZX81 time.
    void RunFrames(int frames);
    // Runs one instruction; returns its T-states.
    int Step();
    // T-states run since power-on.
    std::uint64_t TStates() const { return t_states_; }

    // The keyboard: the key at half-row row (0-7, the address line A8+row)
    // and bit (0-4) held or not.
    void SetKey(int row, int bit, bool down);
    void ReleaseAll();

    // The tape in the recorder: the bytes a SAVE writes (name, then the
    // memory from 0x4009 on); LOAD reads them.  Failure() says what went
    // wrong with the last load, or "".
    void InsertTape(std::vector<std::uint8_t> bytes);
    // A recording instead, played from when the ROM starts loading (its
    // tape decoder first asks for a byte): samples of 8 bits (above 160 a
    // pulse), rate a second, read by the ROM's own tape decoder as the
    // signal on port 0xFE's bit 7.  TapeRead() tells when LOAD has finished;
    // RecordingBytes() how many bytes its decoder had read by then.
    void PlayRecording(std::vector<std::uint8_t> samples, int rate);
    bool RecordingOver() const;
    std::size_t RecordingBytes() const { return recording_bytes_; }
    // The E_LINE the bytes loaded so far hold (once they reach it), 0 before.
    unsigned RecordingELine() const { return recording_e_line_; }
    // The recorder records what the ROM's SAVE writes from now on (its
    // silence left out): the name, then the memory from 0x4009.
    void RecordSave() {
        recording_save_ = true;
        saved_.clear();
    }
    const std::vector<std::uint8_t>& Saved() const { return saved_; }
    const std::string& TapeFailure() const { return tape_failure_; }
    bool TapeRead() const { return tape_done_; }

    std::uint8_t Peek(std::uint16_t address) const { return memory_[Map(address)]; }
    std::uint16_t Peek16(std::uint16_t address) const {
        return static_cast<std::uint16_t>(Peek(address) | Peek(static_cast<std::uint16_t>(address + 1)) << 8);
    }
    // The bytes from address from up to to (not included), within the
    // address space: Memory(0x4009, E_LINE) is what SAVE writes.
    std::vector<std::uint8_t> Memory(unsigned from, unsigned to) const {
        std::vector<std::uint8_t> bytes;
        for (unsigned a = from; a < to && a <= 0xFFFF; ++a) bytes.push_back(Peek(static_cast<std::uint16_t>(a)));
        return bytes;
    }
    void Poke(std::uint16_t address, std::uint8_t value);
    // The RAM as other's (the same size of RAM).
    void CopyRam(const ZX81& other) { memory_ = other.memory_; }
    // Runs the ROM's routine at address as a CALL from a stack at sp would,
    // interrupts and the NMI off and IY at the system variables, until it
    // returns: each character it prints (through PRINT-CH, or PRINT-SP for
    // a space, where every print of the ROM goes) goes to print instead.
    // False when it had not returned in max_t T-states.
    template <class Print>
    bool CallRom(std::uint16_t address, std::uint16_t sp, Print print, std::uint64_t max_t);
    bool Slow() const { return nmi_on_; }
    // The RAM it was switched on with, in K.
    int RamKb() const { return ram_kb_; }
    // Where the ROM waits for a key: in its editor's key input (INPUT too,
    // SLOW or FAST), or in PAUSE, which a key ends.
    enum class KeyWait { kNone, kEditor, kPause };
    KeyWait Waiting() const { return key_wait_; }
    // The program's lines as the ROM starts them, to watcher (nullptr: no
    // one).  Once it has asked to stop, Stopped() is true and Step runs
    // nothing until Resume().
    void WatchLines(LineWatcher* watcher) { watcher_ = watcher; }
    bool Stopped() const { return stopped_; }
    void Resume() { stopped_ = false; }
    // T-states the display has taken since power-on: the NMI and interrupt
    // routines, the display routine and the display file run, HALT's wait.
    std::uint64_t DisplayTStates() const { return display_t_; }
    // The last whole picture the video made (kPictureWidth by
    // kPictureHeight), and how many it has made since power-on.
    const std::vector<std::uint8_t>& Picture() const { return picture_; }
    std::uint64_t Pictures() const { return pictures_; }
    // The last picture ran from one vertical sync to the next: a whole one.
    bool PictureWhole() const { return picture_whole_; }
    const Z80Registers& Cpu() const { return cpu_.regs; }
    // The next Step takes an interrupt (the display's NMI, INT), not the
    // instruction at PC.
    bool InterruptNext() const { return cpu_.InterruptNext(); }
    // The address of the last instruction run that was the program's, not
    // the display's (a program's machine code, or the ROM's BASIC).
    std::uint16_t ProgramPc() const { return program_pc_; }

    // For the processor.
    std::uint8_t Fetch(std::uint16_t address) {
        const std::uint8_t byte = memory_[Map(address)];
        // Above 0x7FFF the display: a character (bit 6 clear) goes to the
        // video logic and the processor sees a NOP; NEWLINE (HALT) runs as
        // itself.
        if ((address & 0x8000) && !(byte & 0x40)) {
            Character(byte);
            return 0x00;
        }
        return byte;
    }
    std::uint8_t Read(std::uint16_t address) const { return memory_[Map(address)]; }
    void Write(std::uint16_t address, std::uint8_t value);
    std::uint8_t In(std::uint16_t port);
    void Out(std::uint16_t port, std::uint8_t value);
    std::uint8_t InterruptData();

  private:
    static constexpr std::uint16_t kReturned = 0x0000;  // a CallRom's return address: the ROM never goes there
    static constexpr std::uint16_t kPrintCh = 0x07F1, kPrintSp = 0x07F5;
    // The address in memory_ of a ZX81 address: ROM and its mirror below
    // 0x4000, RAM above (mirrored to fill 16K), all of it again above 0x7FFF.
    std::uint16_t Map(std::uint16_t address) const {
        address &= 0x7FFF;
        if (address < 0x4000) return address & 0x1FFF;
        return static_cast<std::uint16_t>(0x4000 + ((address - 0x4000) & ram_mask_));
    }
    void TapeByte();
    void SaveByte();
    void Character(std::uint8_t code);
    void Hsync();
    void FindRow();
    void EndPicture(bool synced);

    std::vector<std::uint8_t> memory_ = std::vector<std::uint8_t>(0x8000);
    std::uint16_t ram_mask_;
    int ram_kb_;
    Z80<ZX81> cpu_{this};
    std::uint16_t program_pc_ = 0;
    std::uint64_t t_states_ = 0;
    bool nmi_on_ = false;
    KeyWait key_wait_ = KeyWait::kNone;
    // The sync generator: T-states into the current line; the video's line
    // counter (the row of a character's bitmap), the line of the picture
    // under way, the vertical sync.
    int line_t_ = 0;
    std::uint8_t line_counter_ = 0;
    int scan_line_ = 0;
    bool vsync_ = false;
    std::uint64_t vsync_start_ = 0;
    bool picture_synced_ = false, picture_whole_ = false;
    std::uint64_t picture_start_ = 0;
    std::vector<std::uint8_t> drawing_, picture_;
    std::vector<std::uint8_t> drawn_, picture_drawn_;  // the lines of each drawn on
    std::uint8_t *row_ = nullptr, *row_drawn_ = nullptr;
    std::uint64_t pictures_ = 0;
    std::uint8_t keys_[8] = {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F};  // a clear bit: held
    std::vector<std::uint8_t> tape_;
    std::size_t tape_pos_ = 0;
    std::vector<std::uint8_t> recording_;
    int recording_rate_ = 0;
    std::uint64_t recording_start_ = 0;
    bool recording_waits_ = false;     // not yet playing: the ROM has not started loading
    std::size_t recording_bytes_ = 0;  // bytes of the program its decoder has read
    unsigned recording_e_line_ = 0;    // E_LINE as the load has stored it
    bool tape_started_ = false, tape_done_ = false;
    std::string tape_failure_;
    LineWatcher* watcher_ = nullptr;
    bool stopped_ = false;
    std::uint64_t display_t_ = 0;
    bool keyboard_for_display_ = false;
    bool recording_save_ = false;
    std::vector<std::uint8_t> saved_;
};

template <class Print>
bool ZX81::CallRom(std::uint16_t address, std::uint16_t sp, Print print, std::uint64_t max_t) {
    nmi_on_ = false;
    cpu_.CancelInterrupts();
    Z80Registers& r = cpu_.regs;
    r.iff1 = r.iff2 = false;
    r.halted = false;
    r.iy = 0x4000;
    r.sp = static_cast<std::uint16_t>(sp - 2);
    Write(r.sp, kReturned & 0xFF);
    Write(static_cast<std::uint16_t>(r.sp + 1), kReturned >> 8);
    r.pc = address;
    const std::uint64_t end = t_states_ + max_t;
    while (t_states_ < end) {
        if (r.pc == kReturned) return true;
        if (r.pc == kPrintCh || r.pc == kPrintSp) {
            print(r.pc == kPrintSp ? std::uint8_t{0} : r.a);
            r.pc = Peek16(r.sp);
            r.sp = static_cast<std::uint16_t>(r.sp + 2);
            continue;
        }
        if (Step() == 0) return false;
    }
    return false;
}

}  // namespace basforge

#endif
