// A run's state and buffers, and the one failure path.
#include <cstdarg>
#include <cstring>

#include "run.h"

namespace basforge {

Run::Run(const Settings& settings)
    : UseLabels(settings.UseLabels),
      UseExtended(settings.UseExtended),
      UseUtf8(settings.UseUtf8),
      iNumberRule(settings.iNumberRule),
      iStartLineNum(settings.iStartLineNum),
      iLineInc(settings.iLineInc),
      sInFile(settings.sInFile),
      sOutFile(settings.sOutFile),
      iReadLimit(UseExtended ? kExtReadBufSize : kReadBufSize),
      iMaxLineText(UseExtended ? kExtMaxLineText : kMaxLineText),
      iLineLimit(UseExtended ? kExtLineLimit : kLineLimit),
      iMaxLineNum(UseExtended ? 16383 : 9999),
      iWorkSize(WorkLineSize(iReadLimit)),
      iOutSize(iLineLimit + iWorkSize + 8) {
    // One allocation for every buffer, each sized for the mode: the working
    // line and the line as read, its shadow copy and index, the encoded
    // body with the source of each byte, the program area and the reader's
    // block.
    constexpr std::size_t kChunkSize = 65536;
    const std::size_t work = static_cast<std::size_t>(iWorkSize), read = static_cast<std::size_t>(iReadLimit),
                      out = static_cast<std::size_t>(iOutSize);
    const std::size_t ints = (out + read) * sizeof(int);
    // Not cleared: every stage writes what it reads (a line's text and its
    // end), as the buffers of one run serve line after line; a run of the
    // extended form would otherwise clear megabytes for each line a
    // listing proves.
    storage_.reset(new std::uint8_t[ints + 2 * work + read + out + kProgramAreaSize + kChunkSize]);
    std::uint8_t* p = storage_.get();
    outsrc = reinterpret_cast<int*>(p);
    later_ = outsrc + out;
    p += ints;
    buf = p, p += work;
    raw_line_ = p, p += work;
    lcasebuf = p, p += read;
    outbuf = p, p += out;
    filebuf = p, p += kProgramAreaSize;
    chunk_ = p;
    buf[0] = raw_line_[0] = lcasebuf[0] = 0;
    std::memset(first_, 0, sizeof first_);
    std::memset(segment_at_, 0, sizeof segment_at_);
    std::memset(segment_line_, 0, sizeof segment_line_);
}

Run::~Run() { CloseInput(); }

namespace {

// The message of fmt and args, whole.
std::string Format(const char* fmt, std::va_list args) {
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(&text[0], text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

}  // namespace

// A failure or warning of the line the input line counter names, placed
// where the stage that meets it is.
Failure Run::OfLine(int input_line, std::string message, bool warning) const {
    Failure f;
    f.warning = warning;
    f.input_line = input_line;
    f.message = std::move(message);
    SourcePlace(iFailOffset, &f.line, &f.column);
    if (input_line != iInputLineNum) f.line = input_line, f.column = 1;  // a line read earlier
    f.basic_line = bNumbered ? iLineNum : -1;
    f.input_ended = bReadingStopped;
    return f;
}

std::string Failure::Text() const {
    if (input_line <= 0) return message.empty() ? "" : message + "\n";
    return "line " + std::to_string(input_line) + (warning ? ": warning: " : ": ") + message + "\n";
}

namespace {

// A failure that belongs to no line, of fmt and args (a trailing line end
// dropped): nothing after it can be read.
Failure NoLineFailure(const char* fmt, std::va_list args) {
    Failure f;
    f.message = Format(fmt, args);
    if (!f.message.empty() && f.message.back() == '\n') f.message.pop_back();
    f.input_ended = true;
    return f;
}

}  // namespace

Failure Failed(const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    const Failure f = NoLineFailure(fmt, args);
    va_end(args);
    return f;
}

void Fail(const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    const Failure f = NoLineFailure(fmt, args);
    va_end(args);
    throw Stopped{f};
}

void Run::Fail(const char* fmt, ...) const {
    std::va_list args;
    va_start(args, fmt);
    const Failure f = NoLineFailure(fmt, args);
    va_end(args);
    throw Stopped{f};
}

void Run::FailLine(int input_line, const char* fmt, ...) const {
    std::va_list args;
    va_start(args, fmt);
    const std::string message = Format(fmt, args);
    va_end(args);
    throw Stopped{OfLine(input_line, message, false)};
}

void Run::WarnLine(int input_line, const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    const std::string message = Format(fmt, args);
    va_end(args);
    Failure warning = OfLine(input_line, message, true);
    if (visitor_)
        visitor_->Warning(warning);
    else
        warnings_.push_back(std::move(warning));
}

}  // namespace basforge
