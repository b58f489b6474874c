// Settings, run state, shared buffers and the one failure path.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "basforge.h"

namespace basforge {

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
char sInFile[kFileNameSize];
char sOutFile[kFileNameSize];

std::FILE* fIn;
int iPassNum;
int iInputLineNum;
int iFailOffset;
int iLineNum;
int iLastLineNum;
int iFirstLineNum;

std::uint8_t buf[kWorkLineSize];
std::uint8_t lcasebuf[kExtReadBufSize];
std::uint8_t outbuf[kOutBufSize];
int linestart;
int remptr;

std::uint8_t filebuf[kProgramAreaSize];
int fileptr;

char labels[kMaxLabels][kLabelNameMax + 1];
int label_lines[kMaxLabels];
int labelend;

void ResetOptionScanner(); // options.cpp
void ResetImageParts();    // directives.cpp

void ApplyMode() {
    iReadLimit = UseExtended ? kExtReadBufSize : kReadBufSize;
    iMaxLineText = UseExtended ? kExtMaxLineText : kMaxLineText;
    iLineLimit = UseExtended ? kExtLineLimit : kLineLimit;
    iMaxLineNum = UseExtended ? 16383 : 9999;
}

void ResetRun() {
    UseLabels = 0;
    UseExtended = 0;
    UseUtf8 = 0;
    iNumberRule = kNearestRule;
    iStartLineNum = 10;
    iLineInc = 2;
    sInFile[0] = '\0';
    std::strcpy(sOutFile, "out.p");
    fIn = stdin;
    iPassNum = 1;
    iInputLineNum = 0;
    iFailOffset = -1;
    iLineNum = 0;
    iLastLineNum = 0;
    iFirstLineNum = -1;
    linestart = 1;
    remptr = -1;
    fileptr = 0;
    labelend = 0;
    ApplyMode();
    ResetInputReader();
    ResetOptionScanner();
    ResetImageParts();
}

namespace {

void DefaultFail(const char* message) {
    std::fputs(message, stderr);
    std::exit(1);
}

void DefaultWarn(const char* message) { std::fputs(message, stderr); }

FailHandler fail_handler = DefaultFail;
WarnHandler warn_handler = DefaultWarn;
char message_buf[512];

// Formats a message into message_buf (cut short at its size, never past it).
void FormatMessage(const char* fmt, std::va_list args) { std::vsnprintf(message_buf, sizeof message_buf, fmt, args); }

}  // namespace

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
[[noreturn]] void ThrowStopped(const char* message) { throw Stopped{message}; }
void DropWarning(const char*) {}
}  // namespace

CatchFailures::CatchFailures(WarnHandler on_warning)
    : fail_before_(SetFailHandler(ThrowStopped)), warn_before_(SetWarnHandler(on_warning ? on_warning : DropWarning)) {}

CatchFailures::~CatchFailures() {
    SetFailHandler(fail_before_);
    SetWarnHandler(warn_before_);
}

void Fail(const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    FormatMessage(fmt, args);
    va_end(args);
    fail_handler(message_buf);
    std::exit(1);
}

void FailQuietly() {
    fail_handler("");
    std::exit(1);
}

void Warn(const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    FormatMessage(fmt, args);
    va_end(args);
    warn_handler(message_buf);
}

}  // namespace basforge
