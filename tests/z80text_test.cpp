// The Z80 assembler and disassembler: every encoding of the table goes to
// text and back to itself; the Z80 core (a separate reading of the
// instruction set) runs each one exactly as long as the disassembler says;
// and Debian's z80asm and pasmo, where installed, assemble the same text to
// the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support.h"
#include "z80.h"
#include "z80text.h"

namespace {

using basforge::z80::Assemble;
using basforge::z80::Decode;
using basforge::z80::Disassemble;

// Every opcode of every prefix, with operand bytes after it.
std::vector<std::vector<std::uint8_t>> EveryEncoding() {
    std::vector<std::vector<std::uint8_t>> all;
    constexpr std::uint8_t operands[] = {0x34, 0x12, 0x56};
    for (int op = 0; op < 256; ++op) {
        all.push_back({static_cast<std::uint8_t>(op), operands[0], operands[1], operands[2]});
        all.push_back({0xCB, static_cast<std::uint8_t>(op), 0, 0});
        all.push_back({0xED, static_cast<std::uint8_t>(op), operands[0], operands[1]});
        for (const std::uint8_t ix : {std::uint8_t{0xDD}, std::uint8_t{0xFD}}) {
            all.push_back({ix, static_cast<std::uint8_t>(op), std::uint8_t{0xF3}, operands[1], operands[2]});
            all.push_back({ix, 0xCB, 0x05, static_cast<std::uint8_t>(op)});
        }
    }
    return all;
}

std::string Hex(const std::vector<std::uint8_t>& bytes, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t k = 0; k < n && k < bytes.size(); ++k) std::snprintf(b, sizeof b, "%02X ", bytes[k]), s += b;
    return s;
}

TEST(Z80Text, EveryEncodingComesBackFromItsText) {
    int decoded = 0;
    for (const auto& code : EveryEncoding()) {
        std::string text;
        const int length = Disassemble(code.data(), code.size(), 0x4082, &text);
        if (!length) continue;
        ++decoded;
        std::vector<std::uint8_t> again;
        const auto failed = Assemble({" " + text}, 0x4082, &again);
        ASSERT_FALSE(failed) << text << ": " << failed->message;
        const std::vector<std::uint8_t> bytes(code.begin(), code.begin() + length);
        if (again == bytes) continue;
        // An encoding that repeats another's work (ED's NEG, RETN, IM, the
        // long LD HL,(nn)): the assembler makes the first; it reads the same.
        std::string canonical;
        Disassemble(again.data(), again.size(), 0x4082, &canonical);
        EXPECT_EQ(canonical, text) << Hex(bytes, bytes.size());
        EXPECT_TRUE(code[0] == 0xED) << text;
    }
    // 252 unprefixed, 256 CB, the ED ones, 85 index forms and 32 of DD CB
    // for each of IX and IY.
    EXPECT_GT(decoded, 252 + 256 + 70 + 2 * (85 + 32));
}

// A bus of plain RAM for the core.
struct Ram {
    std::uint8_t memory[65536] = {};
    std::uint8_t Fetch(std::uint16_t a) { return memory[a]; }
    std::uint8_t Read(std::uint16_t a) { return memory[a]; }
    void Write(std::uint16_t a, std::uint8_t v) { memory[a] = v; }
    std::uint8_t In(std::uint16_t) { return 0xFF; }
    void Out(std::uint16_t, std::uint8_t) {}
    std::uint8_t InterruptData() { return 0xFF; }
};

TEST(Z80Text, TheCoreRunsEachInstructionAsLongAsItsText) {
    auto ram = std::make_unique<Ram>();
    basforge::Z80<Ram> cpu(ram.get());
    int compared = 0;
    for (const auto& code : EveryEncoding()) {
        const basforge::z80::Decoded d = Decode(code.data(), code.size(), 0x8000);
        if (!d.length) continue;
        const std::string& f = d.form;
        // Those that go elsewhere, or stay (HALT, a block instruction that repeats).
        bool moves = false;
        for (const char* m : {"JP", "JR", "CALL", "RET", "RST", "DJNZ", "HALT"}) moves |= f.rfind(m, 0) == 0;
        if (moves || f.find("IR") != std::string::npos || f.find("DR") != std::string::npos) continue;
        cpu.Reset();
        cpu.regs.pc = 0x8000;
        cpu.regs.sp = 0xF000;
        std::copy(code.begin(), code.end(), ram->memory + 0x8000);
        cpu.Step();
        EXPECT_EQ(cpu.regs.pc, 0x8000 + d.length) << f << " " << Hex(code, code.size());
        ++compared;
    }
    EXPECT_GT(compared, 700);
}

TEST(Z80Text, WrittenAsAPersonWrites) {
    const std::vector<std::string> source = {
        "; a routine of its own",
        "start:  ld hl,(0x400C)   ; D_FILE",
        "        inc hl",
        "        ld b,count",
        "loop:   ld (hl),$80",
        "        inc hl",
        "        djnz loop",
        "        ld a,(ix-3)",
        "        ld (iy+start-$4082),#1F",
        "        sub a,b",
        "        in (c)",
        "        sli e",
        "        ex af,af",
        "        jp start",
        "        db 'A',%1010,0b11,10h,1+2*3",
        "        dw start,end",
        "        ds 2,0xFF",
        "count   equ 32",
        "end:",
    };
    std::vector<std::uint8_t> bytes;
    std::map<std::string, long> labels;
    const auto failed = Assemble(source, 0x4082, &bytes, &labels);
    ASSERT_FALSE(failed) << failed->line << ": " << failed->message;
    const std::vector<std::uint8_t> want = {0x2A, 0x0C, 0x40, 0x23, 0x06, 0x20, 0x36, 0x80, 0x23, 0x10,
                                            0xFB, 0xDD, 0x7E, 0xFD, 0xFD, 0x36, 0x00, 0x1F, 0x90, 0xED,
                                            0x70, 0xCB, 0x33, 0x08, 0xC3, 0x82, 0x40, 0x41, 0x0A, 0x03,
                                            0x10, 0x07, 0x82, 0x40, 0xA8, 0x40, 0xFF, 0xFF};
    EXPECT_EQ(Hex(bytes, bytes.size()), Hex(want, want.size()));
    EXPECT_EQ(labels["loop"], 0x4088);
    EXPECT_EQ(labels["end"], 0x4082 + static_cast<long>(want.size()));
    // What it refuses, by line.
    const struct {
        std::vector<std::string> lines;
        int line;
        std::string message;
    } refused[] = {
        {{"ld a,(hl"}, 0, "`(hl': a ) expected"},
        {{" nop", " frob a"}, 1, "`FROB' is no Z80 instruction"},
        {{" jr far", " ds 200", "far:"}, 0, "the relative jump to `far' is out of reach (200 bytes)"},
        {{" ld a,300"}, 0, "`300' does not fit a byte"},
        {{" ld (ix+200),a"}, 0, "the displacement `+200' is not from -128 to 127"},
        {{" jp nowhere"}, 0, "`nowhere' names a label the block does not have"},
        {{"a: nop", "a: nop"}, 1, "the label a is given twice"},
        {{" org 100"}, 0, "ORG: the block stands where its line is"},
    };
    for (const auto& r : refused) {
        const auto f = Assemble(r.lines, 0x4082, &bytes);
        ASSERT_TRUE(f) << r.message;
        EXPECT_EQ(f->line, r.line) << r.message;
        EXPECT_EQ(f->message, r.message);
    }
}

TEST(Z80Text, ABlockComesBackByteForByte) {
    // Code, a jump back into it, and bytes that are no instruction (ED 00,
    // a DD before NOP, an ED duplicate, a cut instruction at the end).
    const std::vector<std::uint8_t> code = {0x21, 0x0C, 0x40, 0x23, 0x10, 0xFD, 0xED, 0x00, 0xDD,
                                            0x00, 0xED, 0x4C, 0xCD, 0x82, 0x40, 0xC9, 0x3E};
    const std::vector<std::string> lines = basforge::z80::DisassembleBlock(code.data(), code.size(), 0x4082);
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    EXPECT_EQ(text,
              "; 17 bytes at 16514 (0x4082)\n"
              "L4082:  LD HL,0x400C\n"
              "L4085:  INC HL\n"
              "        DJNZ L4085\n"
              "        DB 0xED,0x00,0xDD\n"
              "        NOP\n"
              "        DB 0xED,0x4C\n"
              "        CALL L4082\n"
              "        RET\n"
              "        DB 0x3E\n");
    std::vector<std::uint8_t> again;
    ASSERT_FALSE(Assemble(lines, 0x4082, &again));
    EXPECT_EQ(again, code);
}

// Every form of the table with operands, one after another from 16514,
// as a peer assembler takes it (those both know: z80asm spells SLL as SLI
// and has no INC, DEC or LD A, of IXH and the like, and its arithmetic on
// them takes IXH for IXL and IXL for IXH, where pasmo and the Z80 core
// agree with us; pasmo has no IN F,(C) nor
// OUT (C),0), and the bytes they make here.
std::string PeerSource(bool pasmo, std::vector<std::uint8_t>* bytes) {
    std::string source = " org 16514\n";
    for (const auto& code : EveryEncoding()) {
        const unsigned here = 16514 + static_cast<unsigned>(bytes->size());
        std::string text;
        const int length = Disassemble(code.data(), code.size(), here, &text);
        std::vector<std::uint8_t> one;
        if (!length || Assemble({" " + text}, here, &one) || !std::equal(one.begin(), one.end(), code.begin()))
            continue;  // no instruction, or a duplicate the assembler writes otherwise
        if (text.find("IN F,") == 0 || text == "OUT (C),0") continue;
        if (text.rfind("SLL", 0) == 0 && !pasmo) text.replace(0, 3, "SLI");
        const bool half_index = text.find("IXH") != std::string::npos || text.find("IXL") != std::string::npos ||
                                text.find("IYH") != std::string::npos || text.find("IYL") != std::string::npos;
        if (!pasmo && half_index && text.rfind("LD ", 0) != 0) continue;
        if (!pasmo && text.rfind("LD A,I", 0) == 0 && half_index) continue;
        source += " " + text + "\n";
        bytes->insert(bytes->end(), one.begin(), one.end());
    }
    return source;
}

TEST(Z80Text, PeersAssembleTheSameText) {
    NEEDS_POSIX("running a peer assembler");
    bool ran = false;
    for (const bool pasmo : {false, true}) {
        const std::string tool = pasmo ? "/usr/bin/pasmo" : "/usr/bin/z80asm";
        if (!std::ifstream(tool)) continue;
        ran = true;
        testing_support::TempDir dir;
        std::vector<std::uint8_t> ours;
        testing_support::WriteFile(dir / "all.asm", PeerSource(pasmo, &ours));
        const auto r = pasmo ? testing_support::RunTool(tool, {"all.asm", "all.bin"}, dir.path())
                             : testing_support::RunTool(tool, {"-o", "all.bin", "all.asm"}, dir.path());
        ASSERT_EQ(r.status, 0) << tool << ": " << r.err << r.out;
        const std::string theirs = testing_support::ReadFile(dir / "all.bin");
        ASSERT_EQ(theirs.size(), ours.size()) << tool;
        for (std::size_t k = 0; k < ours.size(); ++k)
            if (static_cast<std::uint8_t>(theirs[k]) != ours[k]) {
                ADD_FAILURE() << tool << " differs at byte " << k << ": " << Hex(ours, ours.size()).substr(k * 3, 24);
                break;
            }
        EXPECT_GT(ours.size(), 1500u);
    }
    if (!ran) GTEST_SKIP() << "neither z80asm nor pasmo is installed: the test is skipped";
}

}  // namespace
