// The ZX81 character set: source bytes to ZX81 codes, and the block-graphics escapes.
#include <cstring>

#include "run.h"

namespace basforge {

namespace {

// The block-graphics escapes in code order, from the character table: in
// a pair ' is an upper quarter, . a lower one and : both, left half first;
// ## ,, ~~ are the grey patterns and @@ ;; !! their inverses.
struct BlockEscapes {
    char pair[kBlockGraphics][3] = {};
    constexpr BlockEscapes() {
        int n = 0;
        for (const ZXChar& c : characters)
            if (c.escape[0]) {
                pair[n][0] = c.escape[0];
                pair[n][1] = c.escape[1];
                ++n;
            }
    }
};
constexpr BlockEscapes kBlockEscapes;

// The table holds them in the order BlockCode numbers them.
constexpr bool EscapesInBlockCodeOrder() {
    int n = 0;
    for (const ZXChar& c : characters)
        if (c.escape[0] && c.code != BlockCode(n++)) return false;
    return n == kBlockGraphics;
}
static_assert(EscapesInBlockCodeOrder(), "one escape for each block graphic, in code order");

// The mapping for every byte, built once from the tables above: a code, or
// -1 for the characters the ZX81 lacks.  Outside REM text ~ is one of them:
// its byte 0x7E is the number marker, and the ZX81 would take the five
// bytes after it for a hidden number.
struct CharMap {
    int code[256] = {};
    constexpr explicit CharMap(bool in_rem) {
        for (int c = 0; c < 256; ++c) code[c] = c;  // tokens, controls and the rest pass through
        for (const ZXChar& c : characters) {
            if (!c.plain[0]) continue;
            const auto byte = static_cast<std::uint8_t>(c.plain[0]);
            code[byte] = c.code;
            if (byte >= 'A' && byte <= 'Z') code[byte - 'A' + 'a'] = c.code;  // either case
        }
        code[kWorkRnd] = 0x40;
        code[kWorkInkey] = 0x41;
        code[kWorkPi] = 0x42;
        const char none[] = "!%&'@";
        for (const char* c = none; *c; ++c) code[static_cast<std::uint8_t>(*c)] = -1;
        if (!in_rem) code[static_cast<std::uint8_t>('~')] = -1;
    }
};

constexpr CharMap kStatementMap(false);
constexpr CharMap kRemMap(true);

}  // namespace

const char (&lookup)[kBlockGraphics][3] = kBlockEscapes.pair;

int ZXCodeOf(std::uint8_t c, bool in_rem) { return (in_rem ? kRemMap : kStatementMap).code[c]; }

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

// The characters of the ZX81 that Unicode has (the quarter blocks, the
// grey pattern and its halves, the inverse quarter blocks, and the pound
// sign) are the table's.
const char* Utf8Glyph(std::uint8_t code) {
    for (const ZXChar& c : characters)
        if (c.code == code && c.utf8[0]) return c.utf8;
    return nullptr;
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
