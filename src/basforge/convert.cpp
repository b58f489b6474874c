// The pass loop: every program line through the stages, in order.
#include <cstring>

#include "basforge.h"

namespace basforge {

int TranslateStatement() {
    TokenizeStatement();
    if (UseLabels) SubstituteLabels();
    RestoreRem();
    return EncodeStatement();
}

int TranslateText(const char* statement) {
    const std::size_t len = std::strlen(statement);
    if (len + 2 > static_cast<std::size_t>(iReadLimit)) Fail("line %d: line too big for input buffer\n", iInputLineNum);
    buf[0] = ' ';
    std::memcpy(buf + 1, statement, len + 1);
    if (UseUtf8) ReadUtf8Line(buf + 1);
    linestart = 1;
    return TranslateStatement();
}

void ConvertLine() {
    if (UseUtf8) ReadUtf8Line(buf + 1);
    if (UseLabels) {
        NumberGeneratedLine();
        if (!HandleStatementStart()) return;
        if (iPassNum == 1) return;  // the first pass only numbers and collects labels
    } else {
        NumberExplicitLine();
    }
    if (UseExtended) BeforeProgramLine();
    int len = TranslateStatement();
    if (UseExtended && TakeNoNewline()) --len;  // the body as its text gives it, no more
    AppendLineRecord(iLineNum, outbuf, len);
}

int ConvertText(const char* text, std::size_t size, std::uint8_t* out) {
    static char blank[] = "\n";  // a memory stream cannot be empty; a blank line is no line
    if (size == 0) {
        text = blank;
        size = 1;
    }
    std::FILE* f = fmemopen(const_cast<char*>(text), size, "rb");
    if (!f) Fail("Could not read input file.\n");
    fIn = f;
    ResetInputReader();
    // Closed whatever happens: a failure handler that throws leaves through here.
    struct Closer {
        std::FILE* f;
        ~Closer() {
            std::fclose(f);
            fIn = nullptr;
        }
    } closer{f};
    ConvertInput();
    return BuildImage(out);
}

void ConvertInput(void (*each_line)(), bool (*read_line)()) {
    for (iPassNum = 1;; ++iPassNum) {
        if (UseLabels) iLineNum = iStartLineNum - iLineInc;
        iInputLineNum = 0;
        if (iPassNum > 1) RewindInput();
        while (read_line()) each_line();
        if (!UseLabels || iPassNum >= 2) break;
    }
}

}  // namespace basforge
