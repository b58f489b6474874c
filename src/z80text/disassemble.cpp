// The disassembler: an encoding's form from the table, its operands read,
// and a block written as lines that assemble back to its bytes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

#include "assembler.h"
#include "forms.h"
#include "table.h"
#include "z80text.h"

namespace basforge::z80 {

Decoded Decode(const std::uint8_t* code, std::size_t size, unsigned address) {
    Decoded d;
    if (size == 0) return d;
    std::size_t at = 1;
    std::string form;
    const std::uint8_t op = code[0];
    if (op == 0xCB) {
        if (size < 2) return d;
        form = CbText(code[1]);
        at = 2;
    } else if (op == 0xED) {
        if (size < 2) return d;
        for (const EdOpcode& e : kEd)
            if (e.code == code[1]) form = e.text;
        at = 2;
    } else if (op == 0xDD || op == 0xFD) {
        const std::string ix = op == 0xDD ? "IX" : "IY";
        if (size < 2) return d;
        if (code[1] == 0xCB) {
            // DD CB d op: the CB opcodes on (IX+d) (those naming another
            // register too are left to DB).
            if (size < 4 || (code[3] & 7) != 6) return d;
            form = CbText(code[3]);
            form.replace(form.find("(HL)"), 4, "(" + ix + "+d)");
            d.displacement = static_cast<std::int8_t>(code[2]);
            d.length = 4;
            d.form = form;
            return d;
        }
        form = IndexText(kMain[code[1]], ix);
        at = 2;
    } else {
        form = kMain[op];
    }
    if (form.empty()) return d;
    // The operands' bytes in the order the form names them.
    for (std::size_t k = 0; k < form.size(); ++k) {
        if (!Placeholder(form, k)) continue;
        const bool word = form.compare(k, 2, "nn") == 0;
        const std::size_t need = word ? 2 : 1;
        if (at + need > size) return Decoded{};
        if (word) {
            d.word = code[at] | code[at + 1] << 8;
            ++k;
        } else if (form[k] == 'n') {
            d.byte = code[at];
        } else if (form[k] == 'd') {
            d.displacement = static_cast<std::int8_t>(code[at]);
        } else if (form[k] == 'e') {
            d.target = static_cast<int>((address + at + 1 + static_cast<unsigned>(static_cast<std::int8_t>(code[at]))) &
                                        0xFFFF);
        }
        at += need;
    }
    d.length = static_cast<int>(at);
    d.form = form;
    return d;
}

namespace {

std::string Hex(int value, int digits) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

}  // namespace

int Disassemble(const std::uint8_t* code, std::size_t size, unsigned address, std::string* text,
                const std::function<std::string(unsigned)>& name_of, int* target) {
    const Decoded d = Decode(code, size, address);
    text->clear();
    if (target) *target = -1;
    if (!d.length) return 0;
    const bool jumps = d.form.rfind("JP", 0) == 0 || d.form.rfind("CALL", 0) == 0;
    auto name = [&](int value, int digits) {
        if (name_of) {
            const std::string named = name_of(static_cast<unsigned>(value));
            if (!named.empty()) return named;
        }
        return Hex(value, digits);
    };
    for (std::size_t k = 0; k < d.form.size(); ++k) {
        const char c = d.form[k];
        if (!Placeholder(d.form, k)) {
            *text += c;
            continue;
        }
        if (d.form.compare(k, 2, "nn") == 0) {
            *text += jumps ? name(d.word, 4) : Hex(d.word, 4);
            if (jumps && target) *target = d.word;
            ++k;
        } else if (c == 'n') {
            *text += Hex(d.byte, 2);
        } else if (c == 'e') {
            *text += name(d.target, 4);
            if (target) *target = d.target;
        } else if (c == 'd') {
            // "+d": the sign goes with the number
            text->pop_back();
            *text += (d.displacement < 0 ? "-" : "+") +
                     std::to_string(d.displacement < 0 ? -d.displacement : d.displacement);
        }
    }
    return d.length;
}

std::vector<std::string> DisassembleBlock(const std::uint8_t* code, std::size_t size, unsigned address) {
    // First the instructions, each as far as it assembles back to itself;
    // the rest bytes.
    struct Piece {
        std::size_t at;
        int length;  // 0: a byte of data
        std::string text;
        int target;
    };
    std::vector<Piece> pieces;
    Assembler assembler;
    for (std::size_t at = 0; at < size;) {
        std::string text;
        int target = -1;
        const int length = Disassemble(code + at, size - at, address + static_cast<unsigned>(at), &text, {}, &target);
        std::vector<std::uint8_t> again;
        const bool same =
            length > 0 && !assembler.Block({"        " + text}, address + static_cast<unsigned>(at), &again) &&
            again.size() == static_cast<std::size_t>(length) && std::equal(again.begin(), again.end(), code + at);
        if (same) {
            pieces.push_back({at, length, text, target});
            at += static_cast<std::size_t>(length);
            continue;
        }
        // Data: an instruction the assembler writes otherwise (a duplicate
        // encoding) whole, an ED opcode that does nothing with its opcode,
        // else the one byte.
        std::size_t data = length > 0 ? static_cast<std::size_t>(length) : code[at] == 0xED && at + 1 < size ? 2 : 1;
        for (; data > 0; --data, ++at) pieces.push_back({at, 0, "", -1});
    }
    // Labels where the block's own jumps land on one of its instructions.
    std::set<unsigned> starts, landed;
    for (const Piece& p : pieces)
        if (p.length) starts.insert(address + static_cast<unsigned>(p.at));
    for (const Piece& p : pieces)
        if (p.target >= 0 && starts.count(static_cast<unsigned>(p.target)))
            landed.insert(static_cast<unsigned>(p.target));
    auto label = [&](unsigned a) -> std::string {
        char name[8];
        std::snprintf(name, sizeof name, "L%04X", a);
        return landed.count(a) ? name : "";
    };
    std::vector<std::string> lines;
    char head[64];
    std::snprintf(head, sizeof head, "; %u bytes at %u (0x%04X)", static_cast<unsigned>(size), address, address);
    lines.push_back(head);
    for (std::size_t k = 0; k < pieces.size();) {
        const Piece& p = pieces[k];
        const unsigned at = address + static_cast<unsigned>(p.at);
        if (!p.length) {
            // A row of data bytes, up to eight.
            std::string row = "        DB ";
            std::size_t n = 0;
            for (; k < pieces.size() && !pieces[k].length && n < 8; ++k, ++n)
                row += (n ? "," : "") + Hex(code[pieces[k].at], 2);
            lines.push_back(row);
            continue;
        }
        std::string text;
        Disassemble(code + p.at, size - p.at, at, &text, label);
        const std::string name = label(at);
        lines.push_back(name.empty() ? "        " + text : name + ":  " + text);
        ++k;
    }
    return lines;
}

}  // namespace basforge::z80
