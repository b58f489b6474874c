// Settings, run state, shared buffers and the one failure path.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "run.h"

namespace basforge {

// Holds the state the conversion stages share and sends their failures and warnings through two
// replaceable handlers. StartRun has to come before any reading, since it copies the settings,
// derives the limits from them and clears what an earlier run left. A failure ends in Stop and
// does not return to the stage that met it, while a warning normally does. CatchFailures turns
// failures into Stopped exceptions for as long as it lives.
int UseLabels;
int UseExtended;
int UseUtf8;
int iNumberRule;
int iReadLimit;
int iMaxLineText;
int iLineLimit;
int iMaxLineNum;
int iStartLineNum;
int iLineInc;
std::string sInFile;
std::string sOutFile;

std::FILE* fIn;
int iPassNum;
int iInputLineNum;
// Offset in buf that a failure is placed at; with -1 SourcePlace falls back to column 1 of the
// current input line.
int iFailOffset;
bool bNumbered;
bool bReadingStopped;
bool bBareCarriageReturn;
int iLineNum;
int iLastLineNum;
int iFirstLineNum;

std::uint8_t buf[kWorkLineSize];
std::uint8_t lcasebuf[kExtReadBufSize];
std::uint8_t outbuf[kOutBufSize];
int outsrc[kOutBufSize];
// Offset in buf where the statement starts after its number: lcasebuf[i] shadows buf[linestart +
// i].
int linestart;
int remptr;

std::uint8_t filebuf[kProgramAreaSize];
int fileptr;

char labels[kMaxLabels][kLabelNameMax + 1];
int label_lines[kMaxLabels];
int labelend;

void ResetImageParts();    // directives.cpp

namespace {

void ApplyMode() {
    iReadLimit = UseExtended ? kExtReadBufSize : kReadBufSize;
    iMaxLineText = UseExtended ? kExtMaxLineText : kMaxLineText;
    iLineLimit = UseExtended ? kExtLineLimit : kLineLimit;
    iMaxLineNum = UseExtended ? 16383 : 9999;
}

}  // namespace

void StartRun(const Settings& settings) {
    UseLabels = settings.UseLabels;
    UseExtended = settings.UseExtended;
    UseUtf8 = settings.UseUtf8;
    iNumberRule = settings.iNumberRule;
    iStartLineNum = settings.iStartLineNum;
    iLineInc = settings.iLineInc;
    sInFile = settings.sInFile;
    sOutFile = settings.sOutFile;
    fIn = nullptr;
    iPassNum = 1;
    iInputLineNum = 0;
    iFailOffset = -1;
    bNumbered = false;
    bReadingStopped = false;
    bBareCarriageReturn = false;
    iLineNum = 0;
    iLastLineNum = 0;
    iFirstLineNum = -1;
    linestart = 1;
    remptr = -1;
    fileptr = 0;
    labelend = 0;
    // Reads UseExtended, so it must follow the copying of the settings.
    ApplyMode();
    ResetInputReader();
    ResetImageParts();
    ForgetSubstitutions();
}

namespace {

void DefaultFail(const Failure& failure) {
    std::fputs(failure.Text().c_str(), stderr);
    std::exit(1);
}

void DefaultWarn(const Failure& warning) { std::fputs(warning.Text().c_str(), stderr); }

FailHandler fail_handler = DefaultFail;
WarnHandler warn_handler = DefaultWarn;

// The message of fmt and args (cut short at 512 bytes, never past them).
std::string Format(const char* fmt, std::va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, args);
    return text;
}

// A failure or warning of the line the input line counter names, placed
// where the stage that meets it is.
Failure OfLine(int input_line, std::string message, bool warning) {
    Failure f;
    f.warning = warning;
    f.input_line = input_line;
    f.message = std::move(message);
    SourcePlace(iFailOffset, &f.line, &f.column);
    if (input_line != iInputLineNum) f.line = input_line, f.column = 1;  // a line read earlier
    // Before numbering, iLineNum still holds the previous line's number.
    f.basic_line = bNumbered ? iLineNum : -1;
    f.input_ended = bReadingStopped;
    return f;
}

}  // namespace

std::string Failure::Text() const {
    if (input_line <= 0) return message.empty() ? "" : message + "\n";
    return "line " + std::to_string(input_line) + (warning ? ": warning: " : ": ") + message + "\n";
}

// Null brings back the default; the handler returned lets the caller restore it later.
FailHandler SetFailHandler(FailHandler handler) {
    const FailHandler before = fail_handler;
    fail_handler = handler ? handler : DefaultFail;
    return before;
}

WarnHandler SetWarnHandler(WarnHandler handler) {
    const WarnHandler before = warn_handler;
    warn_handler = handler ? handler : DefaultWarn;
    return before;
}

namespace {
[[noreturn]] void ThrowStopped(const Failure& failure) { throw Stopped{failure}; }
void DropWarning(const Failure&) {}
}  // namespace

// Nested objects must end in reverse order, since each puts back the handlers it found.
CatchFailures::CatchFailures(WarnHandler on_warning)
    : fail_before_(SetFailHandler(ThrowStopped)), warn_before_(SetWarnHandler(on_warning ? on_warning : DropWarning)) {}

CatchFailures::~CatchFailures() {
    SetFailHandler(fail_before_);
    SetWarnHandler(warn_before_);
}

[[noreturn]] void Stop(const Failure& failure) {
    fail_handler(failure);
    // Keeps the promise not to return, even if a handler does.
    std::exit(1);
}

void Fail(const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    Failure f;
    f.message = Format(fmt, args);
    va_end(args);
    // Text() adds its own line feed, so one in the message would print twice.
    if (!f.message.empty() && f.message.back() == '\n') f.message.pop_back();
    f.input_ended = true;
    Stop(f);
}

void FailLine(int input_line, const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    const std::string message = Format(fmt, args);
    va_end(args);
    Stop(OfLine(input_line, message, false));
}

void FailQuietly() { Stop(Failure{}); }

void WarnLine(int input_line, const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    const std::string message = Format(fmt, args);
    va_end(args);
    warn_handler(OfLine(input_line, message, true));
}

}  // namespace basforge
