// The assembler: each line matched against the table's forms, in two
// passes (the first places the labels, the second writes the bytes).
#include <cctype>
#include <cstring>

#include "assembler.h"
#include "forms.h"
#include "table.h"
#include "z80text.h"

namespace basforge::z80 {

namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

constexpr const char* kRegisterNames[] = {"A",   "B",  "C",  "D",  "E",  "H",  "L",  "I",   "R",   "F",   "AF",
                                          "AF'", "BC", "DE", "HL", "SP", "IX", "IY", "IXH", "IXL", "IYH", "IYL"};
constexpr const char* kConditions[] = {"NZ", "Z", "NC", "PO", "PE", "P", "M"};

bool IsRegisterOrCondition(const std::string& upper) {
    for (const char* r : kRegisterNames)
        if (upper == r) return true;
    for (const char* c : kConditions)
        if (upper == c) return true;
    return false;
}

// Whether s is one parenthesised whole: "(5)", not "(5)+(6)".
bool Parenthesised(const std::string& s) {
    if (s.size() < 2 || s.front() != '(' || s.back() != ')') return false;
    int depth = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
        depth += s[k] == '(' ? 1 : s[k] == ')' ? -1 : 0;
        if (depth == 0 && k + 1 < s.size()) return false;
    }
    return true;
}

}  // namespace

Assembler::Assembler() {
    auto add = [this](std::vector<std::uint8_t> prefix, std::uint8_t opcode, const std::string& form, bool index_cb) {
        Encoding e;
        e.prefix = std::move(prefix);
        e.opcode = opcode;
        e.index_cb = index_cb;
        e.operands = FormOperands(form, &e.mnemonic);
        by_mnemonic_.emplace(e.mnemonic, encodings_.size());
        encodings_.push_back(std::move(e));
    };
    for (int op = 0; op < 256; ++op)
        if (kMain[op][0]) add({}, static_cast<std::uint8_t>(op), kMain[op], false);
    for (int op = 0; op < 256; ++op) add({0xCB}, static_cast<std::uint8_t>(op), CbText(op), false);
    for (const EdOpcode& e : kEd) add({0xED}, e.code, e.text, false);
    for (const std::uint8_t prefix : {std::uint8_t{0xDD}, std::uint8_t{0xFD}}) {
        const std::string ix = prefix == 0xDD ? "IX" : "IY";
        for (int op = 0; op < 256; ++op) {
            const std::string form = IndexText(kMain[op], ix);
            if (!form.empty()) add({prefix}, static_cast<std::uint8_t>(op), form, false);
        }
        for (int op = 6; op < 256; op += 8) {
            std::string form = CbText(op);
            form.replace(form.find("(HL)"), 4, "(" + ix + "+d)");
            add({prefix, 0xCB}, static_cast<std::uint8_t>(op), form, true);
        }
    }
}

// ------------------------------------------------------------ expressions
namespace {

struct Expression {
    const std::string& text;
    std::size_t at = 0;
    long here;
    const std::map<std::string, long>& labels;
    bool* unresolved;
    std::string* error;

    bool Fail(const std::string& why) {
        if (error->empty()) *error = why;
        return false;
    }
    void Blanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    }
    bool Number(int base, long* value) {
        auto digit = [base](char c) {
            const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : std::isxdigit(static_cast<unsigned char>(c))
                              ? std::toupper(static_cast<unsigned char>(c)) - 'A' + 10
                              : 99;
            return v < base ? v : -1;
        };
        if (at >= text.size() || digit(text[at]) < 0) return Fail("a number expected");
        long v = 0;
        for (; at < text.size() && digit(text[at]) >= 0; ++at) v = std::min(v * base + digit(text[at]), 0xFFFFFFL);
        *value = v;
        return true;
    }
    bool Primary(long* value) {
        Blanks();
        if (at >= text.size()) return Fail("a value expected");
        const char c = text[at];
        if (c == '(') {
            ++at;
            if (!Or(value)) return false;
            Blanks();
            if (at >= text.size() || text[at] != ')') return Fail("a ) expected");
            ++at;
            return true;
        }
        if (c == '-' || c == '+' || c == '~') {
            ++at;
            if (!Primary(value)) return false;
            *value = c == '-' ? -*value : c == '~' ? ~*value : *value;
            return true;
        }
        if (c == '\'') {
            if (at + 2 >= text.size() || text[at + 2] != '\'') return Fail("a character is one between quotes");
            *value = static_cast<unsigned char>(text[at + 1]);
            at += 3;
            return true;
        }
        if (c == '$' || c == '#') {
            ++at;
            if (c == '$' && (at >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at])))) {
                *value = here;
                return true;
            }
            return Number(16, value);
        }
        if (c == '%') {
            ++at;
            return Number(2, value);
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            if (c == '0' && at + 1 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
                at += 2;
                return Number(16, value);
            }
            if (c == '0' && at + 2 < text.size() && (text[at + 1] == 'b' || text[at + 1] == 'B') &&
                (text[at + 2] == '0' || text[at + 2] == '1')) {
                at += 2;
                return Number(2, value);
            }
            // Decimal, or hexadecimal with an h after it.
            std::size_t end = at;
            while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
            const bool hex = end < text.size() && (text[end] == 'h' || text[end] == 'H') &&
                             !(end + 1 < text.size() && IsNameChar(text[end + 1]));
            if (!Number(hex ? 16 : 10, value)) return false;
            if (hex) ++at;
            if (at < text.size() && IsNameChar(text[at])) return Fail("`" + text.substr(at) + "' is no number");
            return true;
        }
        if (IsNameStart(c)) {
            const std::size_t start = at;
            while (at < text.size() && IsNameChar(text[at])) ++at;
            const std::string name = text.substr(start, at - start);
            const auto found = labels.find(name);
            if (found != labels.end()) {
                *value = found->second;
            } else {
                *unresolved = true;
                *value = 0;
            }
            return true;
        }
        return Fail(std::string("`") + c + "' cannot start a value");
    }
    // Binary operators by precedence, loosest first.
    bool Binary(int level, long* value) {
        static constexpr const char* kLevels[][3] = {{"|", "", ""},    {"^", "", ""},  {"&", "", ""},
                                                     {"<<", ">>", ""}, {"+", "-", ""}, {"*", "/", "%"}};
        if (level == 6) return Primary(value);
        if (!Binary(level + 1, value)) return false;
        for (;;) {
            Blanks();
            const char* op = nullptr;
            for (const char* o : kLevels[level])
                if (o[0] && text.compare(at, std::strlen(o), o) == 0) op = o;
            if (!op) return true;
            at += std::strlen(op);
            long right = 0;
            if (!Binary(level + 1, &right)) return false;
            const std::string o = op;
            if ((o == "/" || o == "%") && right == 0) {
                if (*unresolved)
                    right = 1;  // a label not placed yet: the second pass decides
                else
                    return Fail("division by zero");
            }
            *value = o == "|"    ? (*value | right)
                     : o == "^"  ? (*value ^ right)
                     : o == "&"  ? (*value & right)
                     : o == "<<" ? (right >= 0 && right < 32 ? *value << right : 0)
                     : o == ">>" ? (right >= 0 && right < 32 ? *value >> right : 0)
                     : o == "+"  ? *value + right
                     : o == "-"  ? *value - right
                     : o == "*"  ? *value * right
                     : o == "/"  ? *value / right
                                 : *value % right;
            *value = std::max(-0xFFFFFFL, std::min(*value, 0xFFFFFFL));
        }
    }
    bool Or(long* value) { return Binary(0, value); }
};

}  // namespace

bool Assembler::Evaluate(const std::string& text, long here, long* value, bool* unresolved, std::string* error) const {
    bool missing = false;
    Expression e{text, 0, here, labels_, &missing, error};
    if (!e.Or(value)) return false;
    e.Blanks();
    if (e.at != text.size()) {
        *error = "`" + text.substr(e.at) + "' after a value";
        return false;
    }
    if (unresolved) *unresolved = missing;
    return true;
}

// ------------------------------------------------------------ lines
namespace {

// Whether text[k] opens or closes a character in quotes ('A'), not the
// prime of AF'.
bool Quote(const std::string& text, std::size_t k) {
    return text[k] == '\'' && !(k >= 2 && Upper(text.substr(k - 2, 2)) == "AF");
}

// The operand words of a line's instruction, split at commas outside
// quotes and parentheses, each without blanks.
std::vector<std::string> SplitOperands(const std::string& text) {
    std::vector<std::string> operands;
    std::string current;
    int depth = 0;
    bool quoted = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (Quote(text, k)) quoted = !quoted;
        if (!quoted && c == ',' && depth == 0) {
            operands.push_back(current);
            current.clear();
            continue;
        }
        if (!quoted) depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (quoted || (c != ' ' && c != '\t')) current += c;
    }
    if (!current.empty() || !operands.empty()) operands.push_back(current);
    return operands;
}

}  // namespace

// Whether the source operand fits the form's operand; *expression: the
// text of its value where the form takes one.
bool Assembler::Fits(const std::string& form, const std::string& source, std::string* expression) const {
    const std::string upper = Upper(source);
    if (form == "n" || form == "nn" || form == "e") {
        if (IsRegisterOrCondition(upper) || Parenthesised(source)) return false;
        *expression = source;
        return true;
    }
    if (form == "(n)" || form == "(nn)") {
        if (!Parenthesised(source)) return false;
        const std::string inner = upper.substr(1, upper.size() - 2);
        if (IsRegisterOrCondition(inner) || inner.rfind("IX", 0) == 0 || inner.rfind("IY", 0) == 0) return false;
        *expression = source.substr(1, source.size() - 2);
        return true;
    }
    if (form == "(IX+d)" || form == "(IY+d)") {
        const std::string ix = form.substr(1, 2);
        if (upper == "(" + ix + ")") {
            *expression = "0";
            return true;
        }
        if (!Parenthesised(source) || upper.compare(0, 3, "(" + ix) != 0 || (upper[3] != '+' && upper[3] != '-'))
            return false;
        *expression = source.substr(3, source.size() - 4);  // with its sign
        return true;
    }
    if (std::isdigit(static_cast<unsigned char>(form[0]))) {
        long want = 0, given = 0;
        std::string error;
        bool unresolved = false;
        Evaluate(form, 0, &want, nullptr, &error);
        return !IsRegisterOrCondition(upper) && !Parenthesised(source) &&
               Evaluate(source, 0, &given, &unresolved, &error) && !unresolved && given == want;
    }
    return upper == form;
}

std::optional<std::string> Assembler::Line(const std::string& line, long here, bool last_pass,
                                           std::vector<std::uint8_t>* out) {
    // The comment off, then the label.
    std::string text;
    bool quoted = false;
    for (std::size_t k = 0; k < line.size(); ++k) {
        if (Quote(line, k)) quoted = !quoted;
        if (line[k] == ';' && !quoted) break;
        text += line[k];
    }
    std::size_t at = 0;
    auto blanks = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    };
    blanks();
    std::string label;
    {
        std::size_t end = at;
        while (end < text.size() && IsNameChar(text[end])) ++end;
        std::size_t after = end;
        while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
        const bool colon = end > at && IsNameStart(text[at]) && end < text.size() && text[end] == ':';
        const bool equ = end > at && IsNameStart(text[at]) && Upper(text.substr(after, 4)) == "EQU ";
        if (colon || equ) {
            label = text.substr(at, end - at);
            at = colon ? end + 1 : after;
            blanks();
        }
    }
    std::size_t end = at;
    while (end < text.size() && (IsNameChar(text[end]) || text[end] == '\'')) ++end;
    std::string mnemonic = Upper(text.substr(at, end - at));
    std::vector<std::string> operands = SplitOperands(text.substr(end));
    auto define = [&](long value) -> std::optional<std::string> {
        if (label.empty()) return std::nullopt;
        const auto found = labels_.find(label);
        if (!last_pass && found != labels_.end() && placed_.count(label))
            return "the label " + label + " is given twice";
        labels_[label] = value;
        placed_.insert(label);
        return std::nullopt;
    };
    auto value = [&](const std::string& expression, long* v) -> std::optional<std::string> {
        std::string error;
        bool unresolved = false;
        if (!Evaluate(expression, here, v, &unresolved, &error)) return "`" + expression + "': " + error;
        if (unresolved && last_pass) return "`" + expression + "' names a label the block does not have";
        return std::nullopt;
    };
    if (mnemonic == "EQU") {
        if (label.empty()) return std::string("EQU needs a label before it");
        long v = 0;
        if (operands.size() != 1) return std::string("EQU takes one value");
        if (auto failed = value(operands[0], &v)) return failed;
        return define(v);
    }
    if (auto failed = define(here)) return failed;
    if (mnemonic.empty()) {
        if (!operands.empty()) return "`" + text.substr(at) + "' is no instruction";
        return std::nullopt;
    }
    // Data.
    if (mnemonic == "DB" || mnemonic == "DEFB" || mnemonic == "DEFM" || mnemonic == "BYTE" || mnemonic == "DW" ||
        mnemonic == "DEFW" || mnemonic == "WORD") {
        const bool word = mnemonic == "DW" || mnemonic == "DEFW" || mnemonic == "WORD";
        if (operands.empty()) return mnemonic + " takes values";
        for (const std::string& o : operands) {
            if (!word && o.size() >= 2 && o.front() == '"' && o.back() == '"') {
                for (std::size_t k = 1; k + 1 < o.size(); ++k) out->push_back(static_cast<std::uint8_t>(o[k]));
                continue;
            }
            long v = 0;
            if (auto failed = value(o, &v)) return failed;
            if (v < (word ? -32768 : -128) || v > (word ? 65535 : 255))
                return "`" + o + "' does not fit " + (word ? "a word" : "a byte");
            out->push_back(static_cast<std::uint8_t>(v & 0xFF));
            if (word) out->push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        }
        return std::nullopt;
    }
    if (mnemonic == "DS" || mnemonic == "DEFS" || mnemonic == "BLOCK") {
        if (operands.empty() || operands.size() > 2) return mnemonic + " takes a count and a byte";
        long count = 0, fill = 0;
        std::string error;
        bool unresolved = false;
        if (!Evaluate(operands[0], here, &count, &unresolved, &error)) return error;
        if (unresolved) return mnemonic + "'s count must be known where it stands";
        if (operands.size() == 2)
            if (auto failed = value(operands[1], &fill)) return failed;
        if (count < 0 || count > 65535) return mnemonic + "'s count must be from 0 to 65535";
        out->insert(out->end(), static_cast<std::size_t>(count), static_cast<std::uint8_t>(fill & 0xFF));
        return std::nullopt;
    }
    if (mnemonic == "ORG") return std::string("ORG: the block stands where its line is");
    // The usual other spellings.
    if (mnemonic == "SLI" || mnemonic == "SL1") mnemonic = "SLL";
    if (mnemonic == "IN" && operands.size() == 1 && Upper(operands[0]) == "(C)") operands.insert(operands.begin(), "F");
    if (mnemonic == "EX" && operands.size() == 2 && Upper(operands[0]) == "AF" && Upper(operands[1]) == "AF")
        operands[1] = "AF'";
    if ((mnemonic == "SUB" || mnemonic == "AND" || mnemonic == "XOR" || mnemonic == "OR" || mnemonic == "CP") &&
        operands.size() == 2 && Upper(operands[0]) == "A")
        operands.erase(operands.begin());
    // The first form the operands fit.
    const auto range = by_mnemonic_.equal_range(mnemonic);
    if (range.first == range.second) return "`" + mnemonic + "' is no Z80 instruction";
    for (auto it = range.first; it != range.second; ++it) {
        const Encoding& e = encodings_[it->second];
        if (e.operands.size() != operands.size()) continue;
        std::vector<std::string> values(operands.size());
        bool fits = true;
        for (std::size_t k = 0; k < operands.size() && fits; ++k) fits = Fits(e.operands[k], operands[k], &values[k]);
        if (!fits) continue;
        // The bytes: prefixes, the opcode (after the displacement for DD CB
        // and FD CB), the operands in the order the form names them.
        int length = static_cast<int>(e.prefix.size()) + 1;
        for (const std::string& o : e.operands)
            length += o.find("nn") != std::string::npos                                                     ? 2
                      : (o.find('n') != std::string::npos || o == "e" || o.find("+d") != std::string::npos) ? 1
                                                                                                            : 0;
        out->insert(out->end(), e.prefix.begin(), e.prefix.end());
        if (!e.index_cb) out->push_back(e.opcode);
        for (std::size_t k = 0; k < operands.size(); ++k) {
            const std::string& o = e.operands[k];
            long v = 0;
            if (values[k].empty()) continue;
            if (auto failed = value(values[k], &v)) return failed;
            if (o.find("nn") != std::string::npos) {
                if (v < -32768 || v > 65535) return "`" + values[k] + "' does not fit a word";
                out->push_back(static_cast<std::uint8_t>(v & 0xFF));
                out->push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
            } else if (o == "e") {
                const long jump = v - (here + length);
                if (last_pass && (jump < -128 || jump > 127))
                    return "the relative jump to `" + values[k] + "' is out of reach (" + std::to_string(jump) +
                           " bytes)";
                out->push_back(static_cast<std::uint8_t>(jump & 0xFF));
            } else if (o.find("+d") != std::string::npos) {
                if (v < -128 || v > 127) return "the displacement `" + values[k] + "' is not from -128 to 127";
                out->push_back(static_cast<std::uint8_t>(v & 0xFF));
            } else if (o.find('n') != std::string::npos) {
                if (v < -128 || v > 255) return "`" + values[k] + "' does not fit a byte";
                out->push_back(static_cast<std::uint8_t>(v & 0xFF));
            }
        }
        if (e.index_cb) out->push_back(e.opcode);
        return std::nullopt;
    }
    return "`" + Upper(text.substr(at)) + "' is no form of " + mnemonic;
}

std::optional<AsmFailure> Assembler::Block(const std::vector<std::string>& lines, unsigned address,
                                           std::vector<std::uint8_t>* bytes) {
    labels_.clear();
    for (const bool last : {false, true}) {
        bytes->clear();
        placed_.clear();
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const long here = static_cast<long>(address) + static_cast<long>(bytes->size());
            if (auto failed = Line(lines[k], here, last, bytes)) return AsmFailure{static_cast<int>(k), *failed};
            if (address + bytes->size() > 0x10000) return AsmFailure{static_cast<int>(k), "the code runs past 65535"};
        }
    }
    return std::nullopt;
}

std::optional<AsmFailure> Assemble(const std::vector<std::string>& lines, unsigned address,
                                   std::vector<std::uint8_t>* bytes, std::map<std::string, long>* labels) {
    Assembler assembler;
    auto failed = assembler.Block(lines, address, bytes);
    if (labels) *labels = assembler.Labels();
    return failed;
}

}  // namespace basforge::z80
