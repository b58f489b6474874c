// The table's forms as text: the CB opcodes' rule, the index registers'
// forms after DD and FD, the operands of a form.
#include "forms.h"

#include <cctype>

#include "table.h"

namespace basforge::z80 {

std::string CbText(int op) {
    const std::string r = kRegisters[op & 7];
    if (op < 0x40) return std::string(kShifts[op >> 3]) + " " + r;
    static constexpr const char* kBitOps[4] = {"", "BIT", "RES", "SET"};
    return std::string(kBitOps[op >> 6]) + " " + std::to_string((op >> 3) & 7) + "," + r;
}

std::vector<std::string> FormOperands(const std::string& form, std::string* mnemonic) {
    const std::size_t space = form.find(' ');
    *mnemonic = form.substr(0, space);
    std::vector<std::string> operands;
    if (space == std::string::npos) return operands;
    for (std::size_t from = space + 1;;) {
        const std::size_t comma = form.find(',', from);
        operands.push_back(form.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return operands;
}

bool Placeholder(const std::string& form, std::size_t k) {
    const char c = form[k];
    return (c == 'n' || c == 'e' || c == 'd') && (k == 0 || !std::isalnum(static_cast<unsigned char>(form[k - 1])));
}

std::string IndexText(const std::string& form, const std::string& ix) {
    if (form.empty() || form == "EX DE,HL") return "";
    if (form == "JP (HL)") return "JP (" + ix + ")";
    std::string mnemonic;
    std::vector<std::string> operands = FormOperands(form, &mnemonic);
    bool changed = false;
    for (std::string& o : operands)
        if (o == "(HL)") o = "(" + ix + "+d)", changed = true;
    if (!changed)
        for (std::string& o : operands)
            if (o == "HL") o = ix, changed = true;
    if (!changed)
        for (std::string& o : operands)
            if (o == "H" || o == "L") o = ix + o, changed = true;
    if (!changed) return "";
    std::string text = mnemonic;
    for (std::size_t k = 0; k < operands.size(); ++k) text += (k ? "," : " ") + operands[k];
    return text;
}

}  // namespace basforge::z80
