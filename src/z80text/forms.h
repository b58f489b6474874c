// The table's forms as text, for the disassembler and the assembler alike.
#ifndef BASFORGE_Z80_FORMS_H
#define BASFORGE_Z80_FORMS_H

#include <cstddef>
#include <string>
#include <vector>

namespace basforge::z80 {

// The form of the CB opcode op: the shifts and rotations, BIT, RES, SET.
std::string CbText(int op);
// The unprefixed form with index register ix ("IX" or "IY") for HL: (HL)
// becomes (IX+d), else HL becomes IX, else H and L become IXH and IXL; ""
// where the prefix changes nothing (the opcode has no index form).
std::string IndexText(const std::string& form, const std::string& ix);
// The operands of a form (the words after its mnemonic, split at commas),
// its mnemonic in *mnemonic.
std::vector<std::string> FormOperands(const std::string& form, std::string* mnemonic);
// Whether form[k] starts an operand's place: n, nn, e or d on its own.
bool Placeholder(const std::string& form, std::size_t k);

}  // namespace basforge::z80

#endif
