// Z80 machine code as text and back: the disassembler and the assembler,
// both on the one table of the Z80's instructions (table.h).  Standard
// library only; no state outside the values a caller holds.
#ifndef BASFORGE_Z80TEXT_H
#define BASFORGE_Z80TEXT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace basforge::z80 {

// ------------------------------------------------------------ one encoding
// What the bytes at code[0..size) begin with: the instruction's length and
// its text with the operands' places still named (n, nn, e, d), or length
// 0 where they begin no instruction of the table (an undefined ED opcode,
// a DD or FD before an opcode that has no IX or IY form, too few bytes).
struct Decoded {
    int length = 0;
    std::string form;  // "LD A,(IX+d)"
    int byte = -1;     // the operands' values, -1 where the form has none
    int word = -1;
    int displacement = 0;
    int target = -1;  // a relative jump's target address
};
Decoded Decode(const std::uint8_t* code, std::size_t size, unsigned address);

// The instruction at code[0..size) in Zilog's text ("LD A,(IX+5)", numbers
// in hexadecimal as 0x..), a jump's, call's or relative jump's target
// named by name_of where it gives a name; 0 and "" where the bytes begin
// no instruction.  *target: the address it jumps or calls to, or -1.
int Disassemble(const std::uint8_t* code, std::size_t size, unsigned address, std::string* text,
                const std::function<std::string(unsigned)>& name_of = {}, int* target = nullptr);

// ------------------------------------------------------------ a block of code
// A block of machine code written as lines of assembly that give it back
// byte for byte: an instruction a line, labels (L4085) where the block's
// own jumps, calls and relative jumps land, and DB for bytes that are no
// instruction or that the assembler would write otherwise (an undocumented
// duplicate, a prefix on its own).  The first line says where the block
// stands.
std::vector<std::string> DisassembleBlock(const std::uint8_t* code, std::size_t size, unsigned address);

// Assembles lines of source at address into *bytes: an instruction, a
// label ("name:", or "name EQU value"), DB/DEFB, DW/DEFW and DS/DEFS a
// line, comments after ";".  Numbers in decimal, hexadecimal (0x1F, $1F,
// #1F, 1Fh), binary (%101, 0b101) or a character ('A'); expressions of
// + - * / % & | ^ << >> ~ and parentheses on numbers, labels and $ (the
// line's address).  The documented instructions and the usual undocumented
// ones (IXH, IXL, IYH, IYL, SLL or SLI, IN F,(C), OUT (C),0).  *labels: the
// labels' values.
struct AsmFailure {
    int line = 0;  // the 0-based line of the failure
    std::string message;
};
std::optional<AsmFailure> Assemble(const std::vector<std::string>& lines, unsigned address,
                                   std::vector<std::uint8_t>* bytes, std::map<std::string, long>* labels = nullptr);

}  // namespace basforge::z80

#endif
