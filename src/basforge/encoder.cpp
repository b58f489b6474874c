// Line encoder: the statement in the working line to the body of a ZX81 line.
#include "basforge.h"

namespace basforge {

namespace {

// The bytes after a backslash that make a block-graphics escape.
bool StartsBlockGraphic(std::uint8_t c) {
    switch (c) {
    case ' ': case '!': case '#': case '\'': case ',': case '.': case ':': case ';': case '@': case '~':
        return true;
    default:
        return false;
    }
}

}  // namespace

int EncodeStatement() {
    int in_quotes = 0;
    int in_rem = 0;
    int outptr = 0;
    const std::uint8_t* p = buf + linestart;
    while (*p) {
        if (outptr > kLineLimit) Fail("line %d: line too big\n", iInputLineNum);
        const std::uint8_t c = *p;
        if (c == '"') in_quotes = !in_quotes;
        if (c == kMarker || c == '\t' || (c == ' ' && !in_quotes && !in_rem)) {
            ++p;
            continue;
        }
        if (c == kRemToken) in_rem = 1;
        if (!in_rem && c == '%') {
            // Nothing to invert at the end of the statement: a lone % has no
            // ZX81 character, as anywhere else it is not a prefix.
            if (p[1] == 0) Fail("line %d: Non-mappable character in input\n", iInputLineNum);
            outbuf[outptr++] = ASCIIToZXChar(p[1], iInputLineNum) | kInverse;
            p += 2;
            continue;
        }
        if (!in_rem && c == '\\') {
            const std::uint8_t next = p[1];
            if (next == 0) {
                ++p;  // a trailing backslash asked for a continuation: nothing to emit
            } else if (StartsBlockGraphic(next)) {
                outbuf[outptr++] = BlockGraphic(p, iInputLineNum);
                p += 3;
            } else if (next == '"') {
                outbuf[outptr++] = kQuoteImage;
                p += 2;
            } else {
                Warn("line %d: warning: unknown escape `%c', inserting literally\n", iInputLineNum, next);
                outbuf[outptr++] = next;
                p += 2;
            }
            continue;
        }
        if (!in_rem && !in_quotes && LiteralStartsAt(buf, p)) {
            p += EncodeNumber(p, outbuf + outptr, kOutBufSize - 1 - outptr, &outptr);
            continue;
        }
        outbuf[outptr++] = in_rem ? RemTextChar(c, iInputLineNum) : ASCIIToZXChar(c, iInputLineNum);
        ++p;
    }
    outbuf[outptr++] = kNewline;
    return outptr;
}

}  // namespace basforge
