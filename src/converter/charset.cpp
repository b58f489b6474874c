// The ZX81 character set: source bytes to ZX81 codes, and the block-graphics escapes.
#include <cstring>

#include "run.h"

namespace basforge {

std::uint8_t Run::ASCIIToZXChar(std::uint8_t c, int input_line) const {
    const int code = kStatementMap.code[c];
    if (code < 0) FailLine(input_line, "Non-mappable character in input");
    return static_cast<std::uint8_t>(code);
}

std::uint8_t Run::RemTextChar(std::uint8_t c, int input_line) const {
    const int code = kRemMap.code[c];
    if (code < 0) FailLine(input_line, "Non-mappable character in input");
    return static_cast<std::uint8_t>(code);
}

int Utf8Decode(const std::uint8_t* p, int* len) {
    const std::uint8_t c = p[0];
    int n, cp;
    if (c < 0x80)
        n = 1, cp = c;
    else if (c >= 0xC2 && c <= 0xDF)
        n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, cp = c & 0x07;
    else
        return -1;
    for (int k = 1; k < n; ++k) {
        if ((p[k] & 0xC0) != 0x80) return -1;  // a NUL ends the text here too
        cp = cp << 6 | (p[k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr int kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return -1;
    *len = n;
    return cp;
}

int Utf8Code(const std::uint8_t* p, int* len) {
    for (const ZXChar& c : characters) {
        if (!c.utf8[0]) continue;
        const auto n = std::strlen(c.utf8);
        if (std::strncmp(reinterpret_cast<const char*>(p), c.utf8, n) == 0) {  // stops at a NUL
            *len = static_cast<int>(n);
            return c.code;
        }
    }
    return -1;
}

std::uint8_t Run::Utf8Char(const std::uint8_t* p, int* len, int input_line) const {
    const int code = Utf8Code(p, len);
    if (code >= 0) return static_cast<std::uint8_t>(code);
    const int cp = Utf8Decode(p, len);
    if (cp < 0) FailLine(input_line, "invalid UTF-8 in input");
    FailLine(input_line, "non-mappable character U+%04X `%.*s' in input", cp, *len, reinterpret_cast<const char*>(p));
}

void Run::ReadUtf8Line(std::uint8_t* text) {
    for (std::uint8_t* p = text; *p; ++p) {
        if (*p < 0x80) continue;
        int len;
        iFailOffset = static_cast<int>(p - buf);
        const std::uint8_t code = Utf8Char(p, &len, iInputLineNum);
        p[0] = kUtf8Mark;
        p[1] = code;
        for (int k = 2; k < len; ++k) p[k] = kMarker;
        p += len - 1;
    }
}

int BlockGraphicCode(const std::uint8_t* pair) {
    for (int v = 0; v < kBlockGraphics; ++v)
        if (static_cast<std::uint8_t>(lookup[v][0]) == pair[0] && static_cast<std::uint8_t>(lookup[v][1]) == pair[1])
            return BlockCode(v);
    return -1;
}

std::uint8_t Run::BlockGraphic(const std::uint8_t* ptr, int input_line) const {
    const int code = BlockGraphicCode(ptr + 1);
    if (code < 0) FailLine(input_line, "invalid block graphics escape");
    return static_cast<std::uint8_t>(code);
}

}  // namespace basforge
