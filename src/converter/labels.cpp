// Labels mode: generated line numbers, label definitions (first pass) and
// label references (second pass).
#include <cctype>
#include <cstring>
#include <string>

#include "run.h"

namespace basforge {

namespace {

// A name ends at a colon or at any byte outside the printable range.
bool EndsName(std::uint8_t c) { return c < 0x21 || c > 0x7E || c == ':'; }

}  // namespace

// Index of the first label whose name stands at p and is ended there, or -1.
int Run::MatchLabel(const std::uint8_t* p) const {
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::string& name = labels[i].name;
        if (std::strncmp(reinterpret_cast<const char*>(p), name.c_str(), name.size()) == 0 && EndsName(p[name.size()]))
            return static_cast<int>(i);
    }
    return -1;
}

// Position just past the whole working line: the statement, and after the
// REM cut's zero byte the REM text.
int Run::LineEnd() const {
    const char* line = reinterpret_cast<const char*>(buf);
    if (remptr < 0) return linestart + static_cast<int>(std::strlen(line + linestart));
    return remptr + 1 + static_cast<int>(std::strlen(line + remptr + 1));
}

// Replaces len bytes at pos by text, moving the rest of the line (the REM
// text included) to fit.
void Run::ReplaceInLine(int pos, int len, const char* text) {
    const int n = static_cast<int>(std::strlen(text));
    const int end = LineEnd();
    if (end + (n - len) >= iWorkSize) FailLine(iInputLineNum, "line too big after label substitution");
    std::memmove(buf + pos + n, buf + pos + len, static_cast<std::size_t>(end + 1 - (pos + len)));
    std::memcpy(buf + pos, text, static_cast<std::size_t>(n));
    if (remptr >= 0) remptr += n - len;
    substitutions_.push_back({pos, len, n});
}

void Run::SubstitutionAt(int k, int* at, int* length, int* number) const {
    const Substitution& sub = substitutions_[static_cast<std::size_t>(k)];
    *at = SourceOffset(sub.at);
    *length = sub.label_len;
    *number = 0;
    for (int i = 0; i < sub.text_len; ++i) *number = *number * 10 + (buf[sub.at + i] - '0');
}

int Run::SourceOffset(int offset) const {
    for (auto it = substitutions_.rbegin(); it != substitutions_.rend(); ++it) {
        const Substitution& sub = *it;
        if (offset >= sub.at + sub.text_len)
            offset -= sub.text_len - sub.label_len;
        else if (offset > sub.at)
            offset = sub.at;  // inside the digits: the reference's @
    }
    return offset;
}

void Run::NumberGeneratedLine() {
    iLineNum += iLineInc;
    if (iFirstLineNum == -1) iFirstLineNum = iLineNum;
    if (iLineNum > 9999) {
        Failure past;
        past.what = What::kNumbersPastEnd;
        past.args = {std::to_string(iLineInc)};
        past.message = std::string("Generated line number is >9999 - ") +
                       (iLineInc > 1 ? "try using `-s 1 -i 1'" : "too many lines!");
        past.input_ended = true;
        throw Stopped{past};
    }
    FinishNumbering(0);
}

bool Run::HandleStatementStart() {
    if (IsDigit(buf[linestart])) FailLine(iInputLineNum, "line number used in labels mode");
    if (buf[linestart] != '@') return true;

    const char* name = reinterpret_cast<const char*>(buf + linestart + 1);
    const char* colon = std::strchr(name, ':');
    if (!colon) FailLine(iInputLineNum, "incomplete label definition");
    const std::size_t len = static_cast<std::size_t>(colon - name);
    if (len > static_cast<std::size_t>(kLabelNameMax)) FailLine(iInputLineNum, "label too long");

    if (iPassNum == 1) {
        // A run that goes on after the table filled (the checker does) must
        // not write past it.
        if (labels.size() >= static_cast<std::size_t>(kMaxLabels)) FailLine(iInputLineNum, "too many labels");
        labels.push_back({std::string(name, len), iLineNum});
        if (labels.size() == static_cast<std::size_t>(kMaxLabels)) FailLine(iInputLineNum, "too many labels");
        for (std::size_t i = 0; i + 1 < labels.size(); ++i)
            if (labels[i].name == labels.back().name) FailLine(iInputLineNum, "attempt to redefine label");
    }

    int p = static_cast<int>(colon - reinterpret_cast<const char*>(buf)) + 1;
    while (IsSpace(buf[p])) ++p;
    linestart = p;
    if (buf[p] == 0) {
        iLineNum -= iLineInc;  // the label names the next program line
        return false;
    }
    return true;
}

void Run::SubstituteLabels() {
    bool quoted = false;
    for (int p = linestart; buf[p] != 0; ++p) {
        // An escape is read whole: the second @ of \@@ is part of it.
        if (buf[p] == '\\') {
            p += EscapeLength(buf + p) - 1;
            continue;
        }
        if (buf[p] == '"') quoted = !quoted;
        if (buf[p] != '@') continue;
        // A line's label, else (outside strings) a label of the code.
        const int slot = UseLabels ? MatchLabel(buf + p + 1) : -1;
        std::string digits;
        int length = 0;  // of the name (a line's label may have none)
        if (slot >= 0) {
            digits = std::to_string(labels[static_cast<std::size_t>(slot)].line);
            length = static_cast<int>(labels[static_cast<std::size_t>(slot)].name.size());
        } else if (!quoted) {
            length = CodeLabelAt(p + 1, &digits);
        }
        const bool found = slot >= 0 || length > 0;
        if (!found && !UseLabels) continue;  // no label: the character's own (a ZX81 has no @)
        iFailOffset = p;
        if (!found) FailLine(iInputLineNum, "undefined label");
        ReplaceInLine(p, 1 + length, digits.c_str());
        p += static_cast<int>(digits.size()) - 1;
    }
}

int Run::CodeLabelAt(int p, std::string* digits) const {
    if (asm_labels_.empty()) return 0;
    int end = p;
    while (std::isalnum(buf[end]) || buf[end] == '_' || buf[end] == '.') ++end;
    const auto found =
        asm_labels_.find(std::string(reinterpret_cast<const char*>(buf + p), static_cast<std::size_t>(end - p)));
    if (end == p || found == asm_labels_.end()) return 0;
    *digits = std::to_string(found->second);
    return end - p;
}

}  // namespace basforge
