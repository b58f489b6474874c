// The ZX81 character set: source bytes to ZX81 codes, and the block-graphics escapes.
#include "basforge.h"

namespace basforge {

constexpr SignCode sign_codes[kSignCodes] = {
    {' ', 0x00}, {'"', 0x0B}, {'#', 0x0C}, {'$', 0x0D}, {'(', 0x10}, {')', 0x11},
    {'*', 0x17}, {'+', 0x15}, {',', 0x1A}, {'-', 0x16}, {'.', 0x1B}, {'/', 0x18},
    {':', 0x0E}, {';', 0x19}, {'<', 0x13}, {'=', 0x14}, {'>', 0x12}, {'?', 0x0F},
};

// In a pair ' is an upper quarter, . a lower one and : both, left half first;
// ## ,, ~~ are the grey patterns and @@ ;; !! their inverses.
const char lookup[kBlockGraphics][3] = {
    "  ", "' ", " '", "''", ". ", ": ", ".'", ":'", "##", ",,", "~~",
    "::", ".:", ":.", "..", "':", " :", "'.", " .", "@@", ";;", "!!",
};

namespace {

// The mapping for every byte, built once from the tables above: a code, or
// -1 for the characters the ZX81 lacks.  Outside REM text ~ is one of them:
// its byte 0x7E is the number marker, and the ZX81 would take the five
// bytes after it for a hidden number.
struct CharMap {
    int code[256] = {};
    constexpr explicit CharMap(bool in_rem) {
        for (int c = 0; c < 256; ++c) code[c] = c;  // tokens, controls and the rest pass through
        for (int c = 'a'; c <= 'z'; ++c) code[c] = code[c - 'a' + 'A'] = c - 59;
        for (int c = '0'; c <= '9'; ++c) code[c] = c - 20;
        for (const SignCode& s : sign_codes) code[static_cast<std::uint8_t>(s.sign)] = s.code;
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

std::uint8_t Mapped(const CharMap& map, std::uint8_t c, int iLineNum) {
    const int code = map.code[c];
    if (code < 0) Fail("line %d: Non-mappable character in input\n", iLineNum);
    return static_cast<std::uint8_t>(code);
}

}  // namespace

int ZXCodeOf(std::uint8_t c, bool in_rem) { return (in_rem ? kRemMap : kStatementMap).code[c]; }

std::uint8_t ASCIIToZXChar(std::uint8_t c, int iLineNum) { return Mapped(kStatementMap, c, iLineNum); }

std::uint8_t RemTextChar(std::uint8_t c, int iLineNum) { return Mapped(kRemMap, c, iLineNum); }

std::uint8_t BlockGraphic(const std::uint8_t* ptr, int iInputLineNum) {
    for (int v = 0; v < kBlockGraphics; ++v)
        if (static_cast<std::uint8_t>(lookup[v][0]) == ptr[1] &&
            static_cast<std::uint8_t>(lookup[v][1]) == ptr[2])
            return BlockCode(v);
    Fail("line %d: invalid block graphics escape\n", iInputLineNum);
}

}  // namespace basforge
