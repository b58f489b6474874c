// The pass loop: every program line through the stages, in order.
#include <cstring>

#include "run.h"

namespace basforge {

int TranslateStatement() {
    TokenizeStatement();
    if (UseLabels) SubstituteLabels();
    RestoreRem();
    return EncodeStatement();
}

int TranslateText(const char* statement) {
    const std::size_t len = std::strlen(statement);
    if (len + 2 > static_cast<std::size_t>(iReadLimit)) {
        bReadingStopped = true;
        FailLine(iInputLineNum, "line too big for input buffer");
    }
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

int ConvertText(const Settings& settings, const char* text, std::size_t size, std::uint8_t* out) {
    StartRun(settings);
    OpenInputText(text, size);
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
