// The pass loop: every program line through the stages, in order, and the
// entry points that hand a run's failures back as values.
#include <algorithm>
#include <cstring>

#include "run.h"

namespace basforge {

int Run::TranslateStatement() {
    TokenizeStatement();
    if (UseLabels || UseExtended) SubstituteLabels();
    RestoreRem();
    return EncodeStatement();
}

int Run::TranslateText(const char* statement) {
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

std::optional<Failure> Run::Translate(const std::string& statement, std::string* body, int input_line) {
    iInputLineNum = input_line;
    try {
        const int length = TranslateText(statement.c_str());
        body->assign(reinterpret_cast<const char*>(outbuf), static_cast<std::size_t>(length));
    } catch (const Stopped& stop) {
        return stop.failure;
    }
    return std::nullopt;
}

std::uint8_t KeywordInReference(const std::string& name) {
    Run run{Settings()};
    const std::string line = run.Tokenized("@" + name);
    for (std::size_t i = 2; i < line.size(); ++i)
        if (static_cast<std::uint8_t>(line[i]) >= kWorkRnd) return static_cast<std::uint8_t>(line[i]);
    return 0;
}

std::string Run::Tokenized(const std::string& statement) {
    const std::size_t length = std::min(statement.size(), static_cast<std::size_t>(iReadLimit - 2));
    buf[0] = ' ';
    std::memcpy(buf + 1, statement.data(), length);
    buf[length + 1] = 0;
    linestart = 1;
    TokenizeStatement();
    return std::string(reinterpret_cast<const char*>(buf), length + 1);
}

void Run::ConvertLine() {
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
    const bool no_newline = UseExtended && TakeNoNewline();
    if (no_newline) --len;  // the body as its text gives it, no more
    AppendLineRecord(iLineNum, outbuf, len);
    last_record_newline_ = !no_newline;
}

Run::Target Run::JumpTarget(int at, int* digits, int* length, int* value) const {
    auto blank = [this](int i) { return IsUnstored(buf[i]); };
    int k = at + 1;
    while (blank(k)) ++k;
    if (buf[k] == 0) return Target::kNone;
    int end = k;
    long number = 0;
    for (; IsDigit(buf[end]); ++end) number = std::min(number * 10 + (buf[end] - '0'), 100000L);
    int after = end;
    while (blank(after)) ++after;
    if (end == k || buf[after] != 0) return Target::kComputed;
    *digits = k;
    *length = end - k;
    *value = static_cast<int>(number);
    return Target::kConstant;
}

std::optional<Failure> Run::ConvertAll(LineVisitor* visitor) {
    visitor_ = visitor;
    LineVisitor stop_at_first;
    LineVisitor& v = visitor ? *visitor : stop_at_first;
    try {
        for (iPassNum = 1;; ++iPassNum) {
            if (UseLabels) iLineNum = iStartLineNum - iLineInc;
            iInputLineNum = 0;
            if (iPassNum > 1) RewindInput();
            for (;;) {
                bool read;
                try {
                    read = ReadProgramLine();
                } catch (const Stopped& stop) {
                    if (stop.failure.input_ended || !v.ReadFailed(*this, stop.failure)) throw;
                    continue;
                }
                if (!read) break;
                v.BeforeLine(*this);
                LineReport report;
                report.final_pass = !UseLabels || iPassNum >= 2;
                report.record_at = fileptr;
                std::optional<Failure> failed;
                try {
                    ConvertLine();
                } catch (const Stopped& stop) {
                    failed = stop.failure;
                }
                report.record_size = fileptr - report.record_at;
                report.failure = failed ? &*failed : nullptr;
                const bool go_on = v.AfterLine(*this, report);
                if (!failed) continue;
                if (!go_on || failed->input_ended) throw Stopped{*failed};
                // A line that failed does not set the order for the lines after it.
                if (!UseLabels) iLineNum = iLastLineNum;
            }
            if (!UseLabels || iPassNum >= 2) break;
        }
    } catch (const Stopped& stop) {
        visitor_ = nullptr;
        return stop.failure;
    }
    visitor_ = nullptr;
    return std::nullopt;
}

std::optional<Failure> Run::MakeImage(std::vector<std::uint8_t>* image) const {
    image->assign(kMaxImageSize, 0);
    try {
        image->resize(static_cast<std::size_t>(BuildImage(image->data())));
    } catch (const Stopped& stop) {
        image->clear();
        return stop.failure;
    }
    return std::nullopt;
}

Conversion ConvertText(const Settings& settings, const char* text, std::size_t size) {
    Conversion result;
    Run run(settings);
    run.OpenInputText(text, size);
    result.failure = run.ConvertAll();
    if (!result.failure) result.failure = run.MakeImage(&result.image);
    result.warnings = run.Warnings();
    return result;
}

}  // namespace basforge
