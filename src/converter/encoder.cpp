// Line encoder: the statement in the working line to the body of a ZX81 line.
#include <algorithm>
#include <cstring>

#include "run.h"

namespace basforge {

bool StartsBlockGraphic(std::uint8_t c) {
    for (int v = 0; v < kBlockGraphics; ++v)
        if (static_cast<std::uint8_t>(lookup[v][0]) == c) return true;
    return false;
}

namespace {

bool IsHex(std::uint8_t c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
int HexValue(std::uint8_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

int HexPairAt(const std::uint8_t* p) {
    if (!IsHex(p[0]) || !IsHex(p[1])) return -1;
    return HexValue(p[0]) << 4 | HexValue(p[1]);
}

int HexEscapeAt(const std::uint8_t* p) { return p[0] == '\\' && p[1] == 'x' ? HexPairAt(p + 2) : -1; }

int Run::EscapeLength(const std::uint8_t* p) const {
    if (p[1] == 0) return 1;
    if (UseExtended && HexEscapeAt(p) >= 0) return 4;
    if (UseUtf8 && p[1] == kUtf8Mark) return 3;
    if (StartsBlockGraphic(p[1]) && p[2] != 0) return 3;
    return 2;
}

// The escape whose backslash is at p, with avail bytes from p on that may
// belong to it, as one byte at *out (none for a backslash with nothing
// after it); returns the bytes it takes.  Every context but REM text reads
// escapes here: \xHH in the extended form, a block graphic, the quote
// image, and (-u) a character written as itself; any other byte after the
// backslash is inserted as it is, with a warning.
int Run::EncodeEscape(const std::uint8_t* p, int avail, std::uint8_t* out, int* written) {
    const std::uint8_t next = avail > 1 ? p[1] : 0;
    if (next == 0) return 1;  // a trailing backslash asked for a continuation: nothing to emit
    if (UseExtended && next == 'x') {
        if (avail < 4 || HexEscapeAt(p) < 0)
            FailLine(iInputLineNum, "bad escape `\\x': two hexadecimal digits must follow");
        out[(*written)++] = static_cast<std::uint8_t>(HexEscapeAt(p));
        return 4;
    }
    if (StartsBlockGraphic(next) && avail >= 3) {
        out[(*written)++] = BlockGraphic(p, iInputLineNum);
        return 3;
    }
    if (next == '"') {
        out[(*written)++] = kQuoteImage;
        return 2;
    }
    if (UseUtf8 && next == kUtf8Mark && avail >= 3) {
        // A character written as itself is no escape either: it goes in as
        // it is, as any other character after a backslash.
        WarnLine(iInputLineNum, "unknown escape `%s', inserting literally", Utf8Glyph(p[2]));
        out[(*written)++] = p[2];
        return 3;
    }
    if (StartsBlockGraphic(next)) FailLine(iInputLineNum, "invalid block graphics escape");  // cut short
    WarnLine(iInputLineNum, "unknown escape `%c', inserting literally", next);
    out[(*written)++] = next;
    return 2;
}

int Run::EncodeText(const std::uint8_t* text, int len, std::uint8_t* out, int room) {
    int n = 0;
    for (int i = 0; i < len;) {
        if (n >= room) return -1;
        const std::uint8_t c = text[i];
        if (c < 0x20) FailLine(iInputLineNum, "Non-mappable character in input");
        int utf8_len = 0;
        if (c == '%') {
            if (i + 1 >= len) FailLine(iInputLineNum, "Non-mappable character in input");
            const bool utf8 = UseUtf8 && text[i + 1] >= 0x80;
            out[n++] =
                (utf8 ? Utf8Char(text + i + 1, &utf8_len, iInputLineNum) : ASCIIToZXChar(text[i + 1], iInputLineNum)) |
                kInverse;
            i += 1 + (utf8 ? utf8_len : 1);
        } else if (UseUtf8 && c >= 0x80) {
            out[n++] = Utf8Char(text + i, &utf8_len, iInputLineNum);
            i += utf8_len;
        } else if (c == '\\') {
            i += EncodeEscape(text + i, len - i, out, &n);
        } else {
            out[n++] = ASCIIToZXChar(c, iInputLineNum);
            ++i;
        }
    }
    return n;
}

int Run::EncodeStatement() {
    int outptr = 0;
    const std::uint8_t* name_from = buf;  // names and their digits go back no further
    int placed = 0;                       // outbuf bytes whose source offset is set
    int next = linestart;                 // an element may take more than its unit (a literal)
    WalkStatement([&](const Unit& unit) {
        if (unit.at < next) return true;
        const std::uint8_t* p = buf + unit.at;
        // The bytes the last element wrote came from where it began.
        for (; placed < outptr; ++placed) outsrc[placed] = iFailOffset;
        iFailOffset = unit.at;
        if (outptr > iLineLimit) FailLine(iInputLineNum, "line too big");
        next = unit.at + unit.length;
        if (unit.kind == Unit::kBlank) return true;
        const std::uint8_t c = *p;
        const bool rem = unit.kind == Unit::kRemText || c == kRemToken;
        if (UseExtended && unit.escape && c == '\\' && p[1] == 'x') {
            // Any byte, unmapped, anywhere in the line; it separates names
            // and literals as a sign would.
            if (unit.length != 4) FailLine(iInputLineNum, "bad escape `\\x': two hexadecimal digits must follow");
            outbuf[outptr++] = static_cast<std::uint8_t>(HexEscapeAt(p));
            name_from = buf + next;
        } else if (UseUtf8 && c == kUtf8Mark) {
            // A ZX81 character written as itself (-u), in REM text and strings too.
            outbuf[outptr++] = p[1];
            name_from = buf + next;
        } else if (!rem && c == '%') {
            // Nothing to invert at the end of the statement: a lone % has no
            // ZX81 character, as anywhere else it is not a prefix.
            if (p[1] == 0) FailLine(iInputLineNum, "Non-mappable character in input");
            const bool utf8 = UseUtf8 && p[1] == kUtf8Mark;
            outbuf[outptr++] = (utf8 ? p[2] : ASCIIToZXChar(p[1], iInputLineNum)) | kInverse;
        } else if (!rem && c == '\\') {
            next = unit.at + EncodeEscape(p, iWorkSize - unit.at, outbuf, &outptr);
        } else if (unit.kind == Unit::kCharacter && LiteralStartsAt(name_from, p)) {
            const int from = outptr, text = NumberExtent(p);
            next = unit.at + EncodeNumber(p, outbuf + outptr, iOutSize - 1 - outptr, &outptr);
            // A literal's text is its characters one for one; its hidden value comes after its last.
            for (int k = 0; from + k < outptr; ++k) outsrc[from + k] = iFailOffset + std::min(k, text);
            placed = outptr;
            name_from = buf + next;  // past a hidden value given as escapes, too
        } else {
            outbuf[outptr++] = rem ? RemTextChar(c, iInputLineNum) : ASCIIToZXChar(c, iInputLineNum);
        }
        return true;
    });
    for (; placed < outptr; ++placed) outsrc[placed] = iFailOffset;
    outsrc[outptr] = linestart + static_cast<int>(std::strlen(reinterpret_cast<const char*>(buf + linestart)));
    outbuf[outptr++] = kNewline;
    return outptr;
}

}  // namespace basforge
