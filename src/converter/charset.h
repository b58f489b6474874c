// The ZX81's characters as the converter's text rules know them: ASCII
// classes, the ZX81 codes the working line uses, the sizes of the buffers,
// the block-graphics and sign tables, escapes, UTF-8 and number literals.
// Pure functions of their arguments: nothing here stops a run.
#ifndef BASFORGE_CHARSET_H
#define BASFORGE_CHARSET_H

#include <cstddef>
#include <cstdint>

#include "zx81.h"

namespace basforge {

// ASCII letters, digits and white space, as the text's rules know them
// (whatever the locale).
constexpr bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool IsSpace(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// ---------------------------------------------------------------- ZX81 codes
constexpr std::uint8_t kMarker = 0x01;      // deletion marker in the working line
constexpr std::uint8_t kUtf8Mark = 0x80;    // -u: the next byte is a ZX81 code, read as UTF-8
constexpr std::uint8_t kNewline = 0x76;     // ends line records, display rows, edit line
constexpr std::uint8_t kNumberMark = 0x7E;  // followed by a five-byte number
constexpr std::uint8_t kRemToken = tok::REM;
constexpr std::uint8_t kQuoteImage = tok::QUOTE_IMAGE;
// A byte of the working line that is never stored: a deleted byte, a tab
// (in strings and REM text too), a space outside them.
constexpr bool IsUnstored(std::uint8_t c, bool in_text = false) {
    return c == kMarker || c == '\t' || (c == ' ' && !in_text);
}
constexpr std::uint8_t kInverse = 0x80;            // ORed into a character code
constexpr std::uint8_t kWorkRnd = tok::RND;        // working-line codes of RND, INKEY$, PI;
constexpr std::uint8_t kWorkInkey = tok::INKEY_S;  // the character mapping turns them
constexpr std::uint8_t kWorkPi = tok::PI;          // into 0x40, 0x41, 0x42

// ------------------------------------------------------------------- sizes
constexpr int kReadBufSize = 1024;  // what the line reader may fill, NUL included
constexpr int kMaxLineText = 989;   // the longest program line, in bytes
constexpr int kLineLimit = 2038;    // encoder: no element may start beyond this
// The extended text form (-e) carries whole records of real images, machine
// code in REM lines written as \xHH escapes among them: a line's text may
// then hold four characters for each byte of a full program area, and its
// body fill the program area.
constexpr int kExtReadBufSize = 1 << 18;
constexpr int kExtMaxLineText = kExtReadBufSize - 2;
constexpr int kExtLineLimit = 32767 - 4 - 1;
// The working line can grow when label references become digits: an empty
// name and its one-byte terminator (2 bytes) become up to 4 digits and the
// terminator.  A line of the read limit therefore stays below twice the
// limit and 2560 bytes more; in the extended form a line that would outgrow
// it stops the run.
constexpr int WorkLineSize(int read_limit) { return 2 * read_limit + 2560; }
constexpr int kProgramAreaSize = 32768;                          // holds at most 32767 bytes
constexpr int kDisplaySize = 793;                                // NEWLINE, then 24 rows of 32 spaces and NEWLINE
constexpr int kImageOverhead = kSysVarsSize + kDisplaySize + 2;  // 911
constexpr int kFileNameSize = 4096;                              // the longest path the system accepts, NUL included
constexpr int kMaxLabels = 512;
constexpr int kLabelNameMax = 32;

// ------------------------------------------------ ZX81 tables shared by all tools
// The 22 block-graphics escapes of the character table (zx81.h): index
// 0..10 give codes 0x00..0x0A, 11..21 give 0x80..0x8A.
constexpr int kBlockGraphics = 22;
constexpr std::uint8_t BlockCode(int index) { return static_cast<std::uint8_t>(index < 11 ? index : index + 117); }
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
inline constexpr BlockEscapes kBlockEscapes;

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

inline constexpr CharMap kStatementMap(false);
inline constexpr CharMap kRemMap(true);

inline constexpr const char (&lookup)[kBlockGraphics][3] = kBlockEscapes.pair;

// ------------------------------------------------------ escapes
// The byte of a \xHH escape at p (p[0] is the backslash), or -1 if p holds none.
int HexEscapeAt(const std::uint8_t* p);
// The byte that the two hexadecimal digits at p (either case) stand for, or -1.
int HexPairAt(const std::uint8_t* p);
// True for the bytes that, after a backslash, begin a block-graphics escape.
bool StartsBlockGraphic(std::uint8_t c);
// --------------------------------------------------- character set
// The ZX81 code the conversion gives for c, or -1 where it stops the run;
// in_rem asks for REM text, where ~ is the byte 0x7E.
constexpr int ZXCodeOf(std::uint8_t c, bool in_rem = false) { return (in_rem ? kRemMap : kStatementMap).code[c]; }
// The code of the block-graphics escape pair at p (the two bytes after the
// backslash), or -1.
int BlockGraphicCode(const std::uint8_t* pair);
// UTF-8 text (-u): the Unicode character of a ZX81 code (the quarter
// blocks, greys, inverse quarter blocks, pound sign), or nullptr.
constexpr const char* Utf8Glyph(std::uint8_t code) {
    for (const ZXChar& c : characters)
        if (c.code == code && c.utf8[0]) return c.utf8;
    return nullptr;
}
// The ZX81 code of the UTF-8 character at p and its length in *len, or -1
// when it is none of those.
int Utf8Code(const std::uint8_t* p, int* len);
// The code point of the UTF-8 sequence at p and its length in *len, or -1
// when the bytes are not UTF-8.
int Utf8Decode(const std::uint8_t* p, int* len);
// ------------------------------------------------------ number literals
// True when the text at p has the form of a number literal (p[0], and the
// bytes after it), whatever stands before it: a digit, a point (alone it is
// the number 0, as on a ZX81), or a sign before either.
bool NumberStartsAt(const std::uint8_t* p);
// True when the byte at p belongs to a name begun before it, so that no
// literal starts there: a letter stands just before p, or p is a digit and
// only digits stand between it and a letter (X13, SCORE100).  Nothing
// before begin is read.
bool ContinuesName(const std::uint8_t* begin, const std::uint8_t* p);
// The encoder's start rule: a literal's form at p, not inside a name.
bool LiteralStartsAt(const std::uint8_t* begin, const std::uint8_t* p);
// Length of the longest literal starting at p.
int NumberExtent(const std::uint8_t* p);
// Converts a value; returns 1 and fills *pexp, *pman, or 0 when out of range.
int dbl2zx81(double num, int* pexp, std::uint32_t* pman);
// Extended form: when p holds \x7E and five more \xHH escapes (a literal's
// hidden value given as it is), copies the five bytes and returns the 24
// characters they take; 0 otherwise.
int GivenHiddenNumber(const std::uint8_t* p, std::uint8_t* five);
// The five hidden bytes of the literal text p[0..len) under the rule into
// five; false when its value is out of range (the ZX81's rule: where the
// ROM would refuse the line).
bool HiddenNumber(const std::uint8_t* p, int len, std::uint8_t* five, int rule);
}  // namespace basforge

#endif
