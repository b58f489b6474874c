// Labels mode: generated line numbers, label definitions (first pass) and
// label references (second pass).
#include <cstring>

#include "run.h"

namespace basforge {

namespace {

// The label references replaced in the line being converted, in order: at
// offset at, a name of label_len bytes became text_len bytes of digits.
struct Substitution {
    int at, label_len, text_len;
};
constexpr int kMaxSubstitutions = 4096;
Substitution substitutions[kMaxSubstitutions];
int substitution_count;


// A name ends at a colon or at any byte outside the printable range.
bool EndsName(std::uint8_t c) { return c < 0x21 || c > 0x7E || c == ':'; }

// Index of the first label whose name stands at p and is ended there, or -1.
int MatchLabel(const std::uint8_t* p) {
    for (int i = 0; i < labelend; ++i) {
        const std::size_t n = std::strlen(labels[i]);
        if (std::strncmp(reinterpret_cast<const char*>(p), labels[i], n) == 0 && EndsName(p[n]))
            return i;
    }
    return -1;
}

// Position just past the whole working line: the statement, and after the
// REM cut's zero byte the REM text.
int LineEnd() {
    const char* line = reinterpret_cast<const char*>(buf);
    if (remptr < 0) return linestart + static_cast<int>(std::strlen(line + linestart));
    return remptr + 1 + static_cast<int>(std::strlen(line + remptr + 1));
}

// Replaces len bytes at pos by text, moving the rest of the line (the REM
// text included) to fit.
void ReplaceInLine(int pos, int len, const char* text) {
    const int n = static_cast<int>(std::strlen(text));
    const int end = LineEnd();
    if (end + (n - len) >= kWorkLineSize)
        FailLine(iInputLineNum, "line too big after label substitution");
    std::memmove(buf + pos + n, buf + pos + len, static_cast<std::size_t>(end + 1 - (pos + len)));
    std::memcpy(buf + pos, text, static_cast<std::size_t>(n));
    if (remptr >= 0) remptr += n - len;
    if (substitution_count < kMaxSubstitutions) substitutions[substitution_count++] = {pos, len, n};
}

}  // namespace

void ForgetSubstitutions() { substitution_count = 0; }

int SubstitutionCount() { return substitution_count; }

void SubstitutionAt(int k, int* at, int* length, int* number) {
    const Substitution& sub = substitutions[k];
    *at = SourceOffset(sub.at);
    *length = sub.label_len;
    *number = 0;
    for (int i = 0; i < sub.text_len; ++i) *number = *number * 10 + (buf[sub.at + i] - '0');
}

int SourceOffset(int offset) {
    for (int i = substitution_count - 1; i >= 0; --i) {
        const Substitution& sub = substitutions[i];
        if (offset >= sub.at + sub.text_len) offset -= sub.text_len - sub.label_len;
        else if (offset > sub.at) offset = sub.at;  // inside the digits: the reference's @
    }
    return offset;
}

void NumberGeneratedLine() {
    iLineNum += iLineInc;
    if (iFirstLineNum == -1) iFirstLineNum = iLineNum;
    if (iLineNum > 9999)
        Fail("Generated line number is >9999 - %s\n",
             iLineInc > 1 ? "try using `-s 1 -i 1'" : "too many lines!");
    FinishNumbering(0);
}

bool HandleStatementStart() {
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
        if (labelend >= kMaxLabels) FailLine(iInputLineNum, "too many labels");
        std::memcpy(labels[labelend], name, len);
        labels[labelend][len] = '\0';
        label_lines[labelend] = iLineNum;
        if (++labelend == kMaxLabels) FailLine(iInputLineNum, "too many labels");
        for (int i = 0; i < labelend - 1; ++i)
            if (std::strcmp(labels[i], labels[labelend - 1]) == 0)
                FailLine(iInputLineNum, "attempt to redefine label");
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

void SubstituteLabels() {
    char numbuf[20];
    for (int p = linestart; buf[p] != 0; ++p) {
        // An escape is read whole: the second @ of \@@ is part of it.
        if (buf[p] == '\\') {
            p += EscapeLength(buf + p) - 1;
            continue;
        }
        if (buf[p] != '@') continue;
        const int slot = MatchLabel(buf + p + 1);
        iFailOffset = p;
        if (slot < 0) FailLine(iInputLineNum, "undefined label");
        std::snprintf(numbuf, sizeof numbuf, "%d", label_lines[slot]);
        ReplaceInLine(p, 1 + static_cast<int>(std::strlen(labels[slot])), numbuf);
        p += static_cast<int>(std::strlen(numbuf)) - 1;
    }
}

}  // namespace basforge
