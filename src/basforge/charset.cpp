// The ZX81 character set: source bytes to ZX81 codes, and the block-graphics escapes.
#include "basforge.h"

namespace basforge {

const SignCode sign_codes[kSignCodes] = {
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

std::uint8_t ASCIIToZXChar(std::uint8_t c, int iLineNum) {
    if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c + ('a' - 'A'));
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 59);
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - 20);
    for (const SignCode& s : sign_codes)
        if (static_cast<std::uint8_t>(s.sign) == c) return s.code;
    switch (c) {
    case kWorkRnd: return 0x40;
    case kWorkInkey: return 0x41;
    case kWorkPi: return 0x42;
    case '!': case '%': case '&': case '\'': case '@':
        Fail("line %d: Non-mappable character in input\n", iLineNum);
    default: return c;  // token codes, control bytes and the rest pass through
    }
}

std::uint8_t BlockGraphic(const std::uint8_t* ptr, int iInputLineNum) {
    for (int v = 0; v < kBlockGraphics; ++v)
        if (static_cast<std::uint8_t>(lookup[v][0]) == ptr[1] &&
            static_cast<std::uint8_t>(lookup[v][1]) == ptr[2])
            return BlockCode(v);
    Fail("line %d: invalid block graphics escape\n", iInputLineNum);
}

}  // namespace basforge
