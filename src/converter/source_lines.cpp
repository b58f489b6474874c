// Source lines: the input stream, physical lines in the MS-DOS text
// convention, comments, continuations, the length limit and line numbers.
#include <algorithm>
#include <cstring>

#include "run.h"

namespace basforge {

// The next block of input into the block buffer; 0 at its end.  A read
// error stops the run: it must not pass for a shorter program.
std::size_t Run::ReadBlock() {
    constexpr std::size_t kChunkSize = 65536;
    if (!fIn) {
        const std::size_t n = std::min(kChunkSize, text_size_ - text_pos_);
        if (n) std::memcpy(chunk_, text_in_ + text_pos_, n);
        text_pos_ += n;
        return n;
    }
    const std::size_t n = std::fread(chunk_, 1, kChunkSize, fIn);
    if (n == 0 && std::ferror(fIn)) Fail("Could not read input file.\n");
    return n;
}

void Run::StartSegments() {
    segments_ = 1;
    segment_at_[0] = 1;
    segment_line_[0] = iInputLineNum;
    iFailOffset = -1;
}

// Next input byte, or -1 at the end of the input.
int Run::NextByte() {
    for (;;) {
        if (input_ended_) return -1;
        if (chunk_pos_ == chunk_len_) {
            chunk_len_ = ReadBlock();
            chunk_pos_ = 0;
            if (chunk_len_ == 0) {
                input_ended_ = true;
                return -1;
            }
        }
        const int c = chunk_[chunk_pos_++];
        if (c == '\r') {
            after_cr_ = true;
            continue;
        }
        if (after_cr_ && c != '\n') bBareCarriageReturn = true;
        after_cr_ = false;
        if (c == 0x1A) {
            // Nothing after it is input: drop the rest of the block too, so
            // that the fast path of ReadPhysical cannot copy on past it.
            input_ended_ = true;
            chunk_len_ = chunk_pos_;
            return -1;
        }
        return c;
    }
}

// Reads at most size - 1 bytes of one physical line into dest, stopping after
// a line feed, and terminates it.  Returns false when the input had nothing
// left; *length is the number of bytes read, and *complete tells whether
// the whole line was read (up to its line feed or the end of the input).
bool Run::ReadPhysical(std::uint8_t* dest, int size, bool* complete, int* length) {
    int n = 0;
    *complete = false;
    while (n < size - 1) {
        // Copy straight from the block while no byte needs a second look.
        while (n < size - 1 && chunk_pos_ < chunk_len_) {
            const std::uint8_t c = chunk_[chunk_pos_];
            if (c == '\r' || c == 0x1A) break;
            ++chunk_pos_;
            dest[n++] = c;
            if (c == '\n') {
                *complete = true;
                *length = n;
                dest[n] = 0;
                return true;
            }
        }
        if (n == size - 1) break;
        const int c = NextByte();
        if (c == -1) {
            *complete = true;
            break;
        }
        dest[n++] = static_cast<std::uint8_t>(c);
        if (c == '\n') {
            *complete = true;
            break;
        }
    }
    // The buffer is full: the line is whole only if its line feed or the
    // end of the input comes next.
    if (!*complete) {
        const int c = NextByte();
        *complete = c == -1 || c == '\n';
    }
    *length = n;
    dest[n] = 0;
    return n > 0;
}

// A physical line that is program text must have been read whole and hold
// no zero byte: either would lose part of it without a word.
bool Run::PhysicalFault(const std::uint8_t* text, int length, bool complete) {
    return !complete || std::memchr(text, 0, static_cast<std::size_t>(length));
}

void Run::CheckPhysical(const std::uint8_t* text, int length, bool complete) {
    if (!complete) {
        bReadingStopped = true;  // the rest of the line would be read as lines of its own
        FailLine(iInputLineNum, "line too big for input buffer");
    }
    if (std::memchr(text, 0, static_cast<std::size_t>(length))) FailLine(iInputLineNum, "NUL character in line");
}

// Drops the rest of a physical line, through its line feed.
void Run::SkipRestOfLine() {
    int c;
    while ((c = NextByte()) != -1 && c != '\n') {}
}

namespace {

// Removes a trailing line feed; returns the text length.
int StripNewline(std::uint8_t* text) {
    int len = static_cast<int>(std::strlen(reinterpret_cast<char*>(text)));
    if (len > 0 && text[len - 1] == '\n') text[--len] = 0;
    return len;
}

}  // namespace

void Run::ResetInputReader() {
    after_cr_ = false;
    chunk_len_ = 0;
    chunk_pos_ = 0;
    text_pos_ = 0;
    input_ended_ = false;
}

void Run::OpenInputFile(std::FILE* file) {
    fIn = file;
    ResetInputReader();
}

void Run::OpenInputText(const char* text, std::size_t size) {
    fIn = nullptr;
    text_in_ = reinterpret_cast<const std::uint8_t*>(text);
    text_size_ = size;
    ResetInputReader();
}

void Run::RewindInput() {
    if (fIn) {
        if (std::fseek(fIn, 0, SEEK_SET) != 0) Fail("Need seekable input for label support\n");
        std::clearerr(fIn);
    }
    ResetInputReader();
}

void Run::CloseInput() {
    if (fIn && fIn != stdin) std::fclose(fIn);
    fIn = nullptr;
}

bool Run::ReadProgramLine() {
    std::uint8_t* text = buf + 1;
    for (;;) {
        bool complete;
        int length;
        if (!ReadPhysical(text, iReadLimit - 1, &complete, &length)) {
            FinishAsm();  // the code that ends the text
            return false;
        }
        buf[0] = ' ';
        ++iInputLineNum;
        iLastLineNum = iLineNum;
        bNumbered = false;
        StartSegments();
        const bool directive = UseExtended && text[0] == '#' && text[1] == '!';
        if (text[0] == '#' && !directive) {
            // A comment too long for one read is dropped whole, not re-read
            // from where the read stopped.
            if (!complete) SkipRestOfLine();
            continue;
        }
        // Any line but another of its own or a blank one ends a block of
        // machine code, which is assembled before the line is looked at:
        // a fault in the code comes before a fault of the line after it.
        const bool asm_line = directive && std::strncmp(reinterpret_cast<char*>(text) + 2, "asm", 3) == 0 &&
                              (text[5] == '\n' || text[5] == 0 || text[5] == ' ' || text[5] == '\t');
        if (!asm_line && length > 0 && !(length == 1 && text[0] == '\n')) FinishAsm();
        // A block with a line that cannot be read cannot be assembled: it
        // goes, and the line's fault is the block's.
        if (asm_line && PhysicalFault(text, length, complete)) DropAsm();
        CheckPhysical(text, length, complete);
        const int len = StripNewline(text);
        if (directive) {
            HandleDirective(reinterpret_cast<const char*>(text));
            continue;
        }
        if (len == 0) continue;
        break;
    }
    // Continuation: a trailing backslash is overwritten by the next physical
    // line.  With no line left to join the backslash is dropped: it asked
    // for a continuation, not for a character.
    int len = static_cast<int>(std::strlen(reinterpret_cast<char*>(buf)));
    while (len > 1 && buf[len - 1] == '\\') {
        std::uint8_t* at = buf + len - 1;
        bool complete;
        int length;
        if (!ReadPhysical(at, iReadLimit - (len - 1), &complete, &length)) {
            *at = 0;
            --len;
            break;
        }
        ++iInputLineNum;
        CheckPhysical(at, length, complete);
        if (segments_ < kMaxSegments) {
            segment_at_[segments_] = static_cast<int>(at - buf);
            segment_line_[segments_++] = iInputLineNum;
        }
        StripNewline(at);
        len = static_cast<int>(std::strlen(reinterpret_cast<char*>(buf)));
    }
    if (len - 1 > iMaxLineText) FailLine(iInputLineNum, "line too big for input buffer");
    std::memcpy(raw_line_, buf, static_cast<std::size_t>(len) + 1);
    substitutions_.clear();
    return true;
}

// The place of offset in the line as read.
void Run::PlaceOfRead(int offset, int* line, int* column, PlaceCursor* cursor) const {
    int s = segments_ - 1;
    while (s > 0 && segment_at_[s] > offset) --s;
    *line = segment_line_[s];
    int k = segment_at_[s];
    // Go on from an earlier place in the same physical line, if given one.
    if (cursor && cursor->segment == s && cursor->offset >= k && cursor->offset <= offset) {
        k = cursor->offset;
        *column = cursor->column;
    }
    // Characters, not bytes: UTF-8 continuation bytes take no column of
    // their own.
    for (; k < offset && raw_line_[k]; ++k)
        if ((raw_line_[k] & 0xC0) != 0x80) ++*column;
    if (cursor) *cursor = {s, k, *column};
}

void Run::SourcePlace(int offset, int* line, int* column, PlaceCursor* cursor) const {
    *line = iInputLineNum;
    *column = 1;
    if (offset < 1 || segments_ == 0) return;
    PlaceOfRead(SourceOffset(offset), line, column, cursor);
}

void Run::SourceByte(int offset, int* line, int* byte) const {
    *line = iInputLineNum;
    *byte = 0;
    if (offset < 1 || segments_ == 0) return;
    offset = SourceOffset(offset);
    int s = segments_ - 1;
    while (s > 0 && segment_at_[s] > offset) --s;
    *line = segment_line_[s];
    *byte = offset - segment_at_[s];
}

void Run::SourceEnd(int* line, int* column) const {
    *line = iInputLineNum;
    *column = 1;
    if (segments_ == 0) return;
    int end = static_cast<int>(std::strlen(reinterpret_cast<const char*>(raw_line_)));
    while (end > 1 && IsSpace(raw_line_[end - 1])) --end;
    PlaceOfRead(end, line, column, nullptr);
}

void Run::NumberExplicitLine() {
    int p = 0;
    while (IsSpace(buf[p])) ++p;
    iFailOffset = p;
    if (!IsDigit(buf[p])) FailLine(iInputLineNum, "%s", kMissingLineNumber);
    long value = 0;
    for (; IsDigit(buf[p]); ++p) {
        value = value * 10 + (buf[p] - '0');
        if (value > 1000000) value = 1000000;  // far out of range; no overflow
    }
    iLineNum = static_cast<int>(value);
    const bool first = iFirstLineNum == -1;
    if (first) iFirstLineNum = iLineNum;
    if (UseExtended) {
        // Real images hold lines in any order, and line 0.
        if (!first && iLineNum <= iLastLineNum && iLineNum <= iMaxLineNum)
            WarnLine(iInputLineNum, "line no. not greater than previous one");
    } else if (iLineNum <= iLastLineNum) {
        FailLine(iInputLineNum, "line no. not greater than previous one");
    }
    FinishNumbering(p);
}

void Run::FinishNumbering(int from) {
    bNumbered = true;
    if (iLineNum < 0 || iLineNum > iMaxLineNum) FailLine(iInputLineNum, "line no. out of range");
    while (IsSpace(buf[from])) ++from;
    linestart = from;
}

}  // namespace basforge
