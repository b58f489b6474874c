// Source lines: the input stream, physical lines in the MS-DOS text
// convention, comments, continuations, the length limit and line numbers.
#include <algorithm>
#include <cstring>

#include "run.h"

namespace basforge {

namespace {

// The input is read through this block buffer rather than byte by byte from
// the stream: carriage returns are dropped and 0x1A ends the input here.
std::uint8_t chunk[65536];
std::size_t chunk_len;
std::size_t chunk_pos;
bool input_ended;   // end of file, or a 0x1A byte: nothing more this pass
bool after_cr;      // the byte before was a carriage return

// Text in memory, when the input is no file: read through the same block
// buffer, so that both take exactly the same path.
const std::uint8_t* text_in;
std::size_t text_size, text_pos;

// The next block of input into chunk; 0 at its end.  A read error stops
// the run: it must not pass for a shorter program.
std::size_t ReadBlock() {
    if (!fIn) {
        const std::size_t n = std::min(sizeof chunk, text_size - text_pos);
        if (n) std::memcpy(chunk, text_in + text_pos, n);
        text_pos += n;
        return n;
    }
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, fIn);
    if (n == 0 && std::ferror(fIn)) Fail("Could not read input file.\n");
    return n;
}

// Where the physical lines of the line in buf begin: the first at offset 1,
// then one per continuation (the rest of a very long chain counts as the
// last one kept).
constexpr int kMaxSegments = 256;
int segment_at[kMaxSegments], segment_line[kMaxSegments];
int segments;

// The line as it was read, before any stage changed it: places are counted
// in it (the stages write tokens and markers over characters one for one;
// label substitution, which does not, is undone by SourceOffset).
std::uint8_t raw_line[kWorkLineSize];

void StartSegments() {
    segments = 1;
    segment_at[0] = 1;
    segment_line[0] = iInputLineNum;
    iFailOffset = -1;
}


// Next input byte, or -1 at the end of the input.
int NextByte() {
    for (;;) {
        if (input_ended) return -1;
        if (chunk_pos == chunk_len) {
            chunk_len = ReadBlock();
            chunk_pos = 0;
            if (chunk_len == 0) {
                input_ended = true;
                return -1;
            }
        }
        const int c = chunk[chunk_pos++];
        if (c == '\r') {
            after_cr = true;
            continue;
        }
        if (after_cr && c != '\n') bBareCarriageReturn = true;
        after_cr = false;
        if (c == 0x1A) {
            // Nothing after it is input: drop the rest of the block too, so
            // that the fast path of ReadPhysical cannot copy on past it.
            input_ended = true;
            chunk_len = chunk_pos;
            return -1;
        }
        return c;
    }
}

// Reads at most size - 1 bytes of one physical line into dest, stopping after
// a line feed, and terminates it.  Returns false when the input had nothing
// left; *length is the number of bytes read, and *complete tells whether
// the whole line was read (up to its line feed or the end of the input).
bool ReadPhysical(std::uint8_t* dest, int size, bool* complete, int* length) {
    int n = 0;
    *complete = false;
    while (n < size - 1) {
        // Copy straight from the block while no byte needs a second look.
        while (n < size - 1 && chunk_pos < chunk_len) {
            const std::uint8_t c = chunk[chunk_pos];
            if (c == '\r' || c == 0x1A) break;
            ++chunk_pos;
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
void CheckPhysical(const std::uint8_t* text, int length, bool complete) {
    if (!complete) {
        bReadingStopped = true;  // the rest of the line would be read as lines of its own
        FailLine(iInputLineNum, "line too big for input buffer");
    }
    if (std::memchr(text, 0, static_cast<std::size_t>(length)))
        FailLine(iInputLineNum, "NUL character in line");
}

// Drops the rest of a physical line, through its line feed.
void SkipRestOfLine() {
    int c;
    while ((c = NextByte()) != -1 && c != '\n') {
    }
}

// Removes a trailing line feed; returns the text length.
int StripNewline(std::uint8_t* text) {
    int len = static_cast<int>(std::strlen(reinterpret_cast<char*>(text)));
    if (len > 0 && text[len - 1] == '\n') text[--len] = 0;
    return len;
}

}  // namespace

void ResetInputReader() {
    after_cr = false;
    chunk_len = 0;
    chunk_pos = 0;
    text_pos = 0;
    input_ended = false;
}

void OpenInput() {
    if (sInFile.empty()) {
        fIn = stdin;
    } else {
        fIn = OpenFile(sInFile.c_str(), "rb");
        if (!fIn) Fail("Could not open input file.\n");
    }
    ResetInputReader();
}

void OpenInputText(const char* text, std::size_t size) {
    fIn = nullptr;
    text_in = reinterpret_cast<const std::uint8_t*>(text);
    text_size = size;
    ResetInputReader();
}

void RewindInput() {
    if (fIn) {
        if (std::fseek(fIn, 0, SEEK_SET) != 0) Fail("Need seekable input for label support\n");
        std::clearerr(fIn);
    }
    ResetInputReader();
}

void CloseInput() {
    if (fIn && fIn != stdin) std::fclose(fIn);
    fIn = nullptr;
}

bool ReadProgramLine() {
    std::uint8_t* text = buf + 1;
    for (;;) {
        bool complete;
        int length;
        if (!ReadPhysical(text, iReadLimit - 1, &complete, &length)) return false;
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
        if (segments < kMaxSegments) {
            segment_at[segments] = static_cast<int>(at - buf);
            segment_line[segments++] = iInputLineNum;
        }
        StripNewline(at);
        len = static_cast<int>(std::strlen(reinterpret_cast<char*>(buf)));
    }
    if (len - 1 > iMaxLineText) FailLine(iInputLineNum, "line too big for input buffer");
    std::memcpy(raw_line, buf, static_cast<std::size_t>(len) + 1);
    ForgetSubstitutions();
    return true;
}

namespace {

// The place of offset in the line as read.
void PlaceOfRead(int offset, int* line, int* column, PlaceCursor* cursor) {
    int s = segments - 1;
    while (s > 0 && segment_at[s] > offset) --s;
    *line = segment_line[s];
    int k = segment_at[s];
    // Go on from an earlier place in the same physical line, if given one.
    if (cursor && cursor->segment == s && cursor->offset >= k && cursor->offset <= offset) {
        k = cursor->offset;
        *column = cursor->column;
    }
    // Characters, not bytes: UTF-8 continuation bytes take no column of
    // their own.
    for (; k < offset && raw_line[k]; ++k)
        if ((raw_line[k] & 0xC0) != 0x80) ++*column;
    if (cursor) *cursor = {s, k, *column};
}

}  // namespace

void SourcePlace(int offset, int* line, int* column, PlaceCursor* cursor) {
    *line = iInputLineNum;
    *column = 1;
    if (offset < 1 || segments == 0) return;
    PlaceOfRead(SourceOffset(offset), line, column, cursor);
}

void SourceByte(int offset, int* line, int* byte) {
    *line = iInputLineNum;
    *byte = 0;
    if (offset < 1 || segments == 0) return;
    offset = SourceOffset(offset);
    int s = segments - 1;
    while (s > 0 && segment_at[s] > offset) --s;
    *line = segment_line[s];
    *byte = offset - segment_at[s];
}

void SourceEnd(int* line, int* column) {
    *line = iInputLineNum;
    *column = 1;
    if (segments == 0) return;
    int end = static_cast<int>(std::strlen(reinterpret_cast<const char*>(raw_line)));
    while (end > 1 && IsSpace(raw_line[end - 1])) --end;
    PlaceOfRead(end, line, column, nullptr);
}

void NumberExplicitLine() {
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

void FinishNumbering(int from) {
    bNumbered = true;
    if (iLineNum < 0 || iLineNum > iMaxLineNum) FailLine(iInputLineNum, "line no. out of range");
    while (IsSpace(buf[from])) ++from;
    linestart = from;
}

}  // namespace basforge
