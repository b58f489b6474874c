// The ZX81's own facts, each in one table: its keyword tokens and their
// spellings, its characters, and its system variables with their addresses, sizes and the
// values a freshly saved program holds.  Every tool takes codes, names and
// addresses from here.
#ifndef BASFORGE_ZX81_H
#define BASFORGE_ZX81_H

#include <cstdint>

namespace basforge {

// ------------------------------------------------------------ tokens
// Every token in code order, from 0xFF down: its name in code, its code,
// and the text spellings the converter reads (lower case; the alternative
// may be ""), in the order it searches them.  Order matters there: longer
// spellings come before the shorter ones they contain.  0xC0 (the quote
// image) and 0xC3 have no spelling and are never searched.  The last three
// are RND, INKEY$ and PI as the working line holds them: the character
// mapping turns them into the ZX81's 0x40, 0x41 and 0x42.
// clang-format off
#define BASFORGE_TOKENS(X)                                                                               \
    X(COPY, 0xFF, "copy", "") X(RETURN, 0xFE, "return", "") X(CLEAR, 0xFD, "clear", "")                   \
    X(UNPLOT, 0xFC, "unplot", "") X(CLS, 0xFB, "cls", "") X(IF, 0xFA, "if", "")                          \
    X(RAND, 0xF9, "randomize", "rand") X(SAVE, 0xF8, "save", "") X(RUN, 0xF7, "run", "")                 \
    X(PLOT, 0xF6, "plot", "") X(PRINT, 0xF5, "print", "") X(POKE, 0xF4, "poke", "")                      \
    X(NEXT, 0xF3, "next", "") X(PAUSE, 0xF2, "pause", "") X(LET, 0xF1, "let", "")                        \
    X(LIST, 0xF0, "list", "") X(LOAD, 0xEF, "load", "") X(INPUT, 0xEE, "input", "")                      \
    X(GOSUB, 0xED, "go sub", "gosub") X(GOTO, 0xEC, "go to", "goto") X(FOR, 0xEB, "for", "")             \
    X(REM, 0xEA, "rem", "") X(DIM, 0xE9, "dim", "") X(CONT, 0xE8, "continue", "cont")                    \
    X(SCROLL, 0xE7, "scroll", "") X(NEW, 0xE6, "new", "") X(FAST, 0xE5, "fast", "")                      \
    X(SLOW, 0xE4, "slow", "") X(STOP, 0xE3, "stop", "") X(LLIST, 0xE2, "llist", "")                      \
    X(LPRINT, 0xE1, "lprint", "") X(STEP, 0xE0, "step", "") X(TO, 0xDF, "to", "")                        \
    X(THEN, 0xDE, "then", "") X(NOT_EQUAL, 0xDD, "<>", "") X(AT_LEAST, 0xDC, ">=", "")                   \
    X(AT_MOST, 0xDB, "<=", "") X(AND, 0xDA, "and", "") X(OR, 0xD9, "or", "")                             \
    X(POWER, 0xD8, "**", "") X(NOT, 0xD7, "not", "") X(CHR_S, 0xD6, "chr$", "")                          \
    X(STR_S, 0xD5, "str$", "") X(USR, 0xD4, "usr", "") X(PEEK, 0xD3, "peek", "")                         \
    X(ABS, 0xD2, "abs", "") X(SGN, 0xD1, "sgn", "") X(SQR, 0xD0, "sqr", "") X(INT, 0xCF, "int", "")       \
    X(EXP, 0xCE, "exp", "") X(LN, 0xCD, "ln", "") X(ATN, 0xCC, "atn", "") X(ACS, 0xCB, "acs", "")         \
    X(ASN, 0xCA, "asn", "") X(TAN, 0xC9, "tan", "") X(COS, 0xC8, "cos", "") X(SIN, 0xC7, "sin", "")       \
    X(LEN, 0xC6, "len", "") X(VAL, 0xC5, "val", "") X(CODE, 0xC4, "code", "") X(UNUSED_C3, 0xC3, "", "") \
    X(TAB, 0xC2, "tab", "") X(AT, 0xC1, "at", "") X(QUOTE_IMAGE, 0xC0, "", "") X(PI, 0xBF, "pi", "")      \
    X(INKEY_S, 0xBE, "inkey$", "") X(RND, 0xBD, "rnd", "")
// clang-format on

// Token codes by name: tok::PRINT, tok::THEN, ...
namespace tok {
#define BASFORGE_TOKEN_CODE(name, code, main, alt) constexpr std::uint8_t name = code;
BASFORGE_TOKENS(BASFORGE_TOKEN_CODE)
#undef BASFORGE_TOKEN_CODE
constexpr std::uint8_t kFirstStatement = LPRINT;  // the statement keywords run from LPRINT to COPY
// The codes an image holds for RND, INKEY$ and PI: the working line's RND,
// INKEY_S and PI become these.
constexpr std::uint8_t kStoredRnd = 0x40, kStoredInkey = 0x41, kStoredPi = 0x42;
static_assert(INKEY_S - RND == kStoredInkey - kStoredRnd && PI - RND == kStoredPi - kStoredRnd, "in the same order");
}  // namespace tok

// Whether a code is a keyword: in an image (a line record's body), and in
// the working line before the character mapping.
constexpr bool IsStoredToken(std::uint8_t code) {
    return code >= tok::QUOTE_IMAGE || (code >= tok::kStoredRnd && code <= tok::kStoredPi);
}
constexpr bool IsWorkToken(std::uint8_t code) { return code >= tok::RND; }

// One keyword pair: the main spelling and an alternative (or ""), lower case.
// The pair at index n has the token code 255 - n.
struct TokenPair {
    const char* main;
    const char* alt;
};
#define BASFORGE_TOKEN_PAIR(name, code, main, alt) {main, alt},
constexpr TokenPair tokens[] = {BASFORGE_TOKENS(BASFORGE_TOKEN_PAIR)};
#undef BASFORGE_TOKEN_PAIR
constexpr int kTokenPairs = sizeof tokens / sizeof tokens[0];
constexpr std::uint8_t TokenCode(int pair) { return static_cast<std::uint8_t>(255 - pair); }
static_assert(kTokenPairs == 67 && TokenCode(kTokenPairs - 1) == tok::RND, "one pair per code, 0xFF down to 0xBD");

// ------------------------------------------------------------ characters
// The ZX81's characters, 0x00 to 0x3F, and the inverse block graphics and
// greys 0x80 to 0x8A: the name in code, the code, the ASCII character the
// converter reads for it ("" for none), its block-graphics escape (the two
// characters after the backslash, "" for none) and its Unicode character
// in UTF-8 ("" where Unicode has none).  Every other inverse character is
// written as % and the character; 0x40 to 0x42 are RND, INKEY$ and PI.
// clang-format off
#define BASFORGE_CHARACTERS(X) \
    X(SPACE, 0x00, " ", "  ", "") \
    X(GRAPHIC_1, 0x01, "", "' ", "\u2598") \
    X(GRAPHIC_2, 0x02, "", " '", "\u259D") \
    X(GRAPHIC_3, 0x03, "", "''", "\u2580") \
    X(GRAPHIC_4, 0x04, "", ". ", "\u2596") \
    X(GRAPHIC_5, 0x05, "", ": ", "\u258C") \
    X(GRAPHIC_6, 0x06, "", ".'", "\u259E") \
    X(GRAPHIC_7, 0x07, "", ":'", "\u259B") \
    X(GREY, 0x08, "", "##", "\u2592") \
    X(GREY_LOWER, 0x09, "", ",,", "\U0001FB8F") \
    X(GREY_UPPER, 0x0A, "", "~~", "\U0001FB8E") \
    X(QUOTE, 0x0B, "\"", "", "") \
    X(POUND, 0x0C, "#", "", "\u00A3") \
    X(DOLLAR, 0x0D, "$", "", "") \
    X(COLON, 0x0E, ":", "", "") \
    X(QUESTION, 0x0F, "?", "", "") \
    X(OPEN, 0x10, "(", "", "") \
    X(CLOSE, 0x11, ")", "", "") \
    X(GREATER, 0x12, ">", "", "") \
    X(LESS, 0x13, "<", "", "") \
    X(EQUALS, 0x14, "=", "", "") \
    X(PLUS, 0x15, "+", "", "") \
    X(MINUS, 0x16, "-", "", "") \
    X(TIMES, 0x17, "*", "", "") \
    X(DIVIDE, 0x18, "/", "", "") \
    X(SEMICOLON, 0x19, ";", "", "") \
    X(COMMA, 0x1A, ",", "", "") \
    X(POINT, 0x1B, ".", "", "") \
    X(DIGIT_0, 0x1C, "0", "", "") \
    X(DIGIT_1, 0x1D, "1", "", "") \
    X(DIGIT_2, 0x1E, "2", "", "") \
    X(DIGIT_3, 0x1F, "3", "", "") \
    X(DIGIT_4, 0x20, "4", "", "") \
    X(DIGIT_5, 0x21, "5", "", "") \
    X(DIGIT_6, 0x22, "6", "", "") \
    X(DIGIT_7, 0x23, "7", "", "") \
    X(DIGIT_8, 0x24, "8", "", "") \
    X(DIGIT_9, 0x25, "9", "", "") \
    X(A, 0x26, "A", "", "") \
    X(B, 0x27, "B", "", "") \
    X(C, 0x28, "C", "", "") \
    X(D, 0x29, "D", "", "") \
    X(E, 0x2A, "E", "", "") \
    X(F, 0x2B, "F", "", "") \
    X(G, 0x2C, "G", "", "") \
    X(H, 0x2D, "H", "", "") \
    X(I, 0x2E, "I", "", "") \
    X(J, 0x2F, "J", "", "") \
    X(K, 0x30, "K", "", "") \
    X(L, 0x31, "L", "", "") \
    X(M, 0x32, "M", "", "") \
    X(N, 0x33, "N", "", "") \
    X(O, 0x34, "O", "", "") \
    X(P, 0x35, "P", "", "") \
    X(Q, 0x36, "Q", "", "") \
    X(R, 0x37, "R", "", "") \
    X(S, 0x38, "S", "", "") \
    X(T, 0x39, "T", "", "") \
    X(U, 0x3A, "U", "", "") \
    X(V, 0x3B, "V", "", "") \
    X(W, 0x3C, "W", "", "") \
    X(X, 0x3D, "X", "", "") \
    X(Y, 0x3E, "Y", "", "") \
    X(Z, 0x3F, "Z", "", "") \
    X(INVERSE_SPACE, 0x80, "", "::", "\u2588") \
    X(INVERSE_GRAPHIC_1, 0x81, "", ".:", "\u259F") \
    X(INVERSE_GRAPHIC_2, 0x82, "", ":.", "\u2599") \
    X(INVERSE_GRAPHIC_3, 0x83, "", "..", "\u2584") \
    X(INVERSE_GRAPHIC_4, 0x84, "", "':", "\u259C") \
    X(INVERSE_GRAPHIC_5, 0x85, "", " :", "\u2590") \
    X(INVERSE_GRAPHIC_6, 0x86, "", "'.", "\u259A") \
    X(INVERSE_GRAPHIC_7, 0x87, "", " .", "\u2597") \
    X(INVERSE_GREY, 0x88, "", "@@", "") \
    X(INVERSE_GREY_LOWER, 0x89, "", ";;", "") \
    X(INVERSE_GREY_UPPER, 0x8A, "", "!!", "")
// clang-format on

// Character codes by name: ch::QUOTE, ch::DIGIT_0, ch::A, ...
namespace ch {
#define BASFORGE_CHARACTER_CODE(name, code, plain, escape, utf8) constexpr std::uint8_t name = code;
BASFORGE_CHARACTERS(BASFORGE_CHARACTER_CODE)
#undef BASFORGE_CHARACTER_CODE
}  // namespace ch

struct ZXChar {
    const char* name;
    std::uint8_t code;
    const char* plain;   // "" for none
    const char* escape;  // "" for none
    const char* utf8;    // "" for none
};
#define BASFORGE_CHARACTER_ENTRY(name, code, plain, escape, utf8) {#name, code, plain, escape, utf8},
constexpr ZXChar characters[] = {BASFORGE_CHARACTERS(BASFORGE_CHARACTER_ENTRY)};
#undef BASFORGE_CHARACTER_ENTRY
constexpr bool IsLetterCode(std::uint8_t code) { return code >= ch::A && code <= ch::Z; }
constexpr bool IsDigitCode(std::uint8_t code) { return code >= ch::DIGIT_0 && code <= ch::DIGIT_9; }

// ------------------------------------------------------------ system variables
// Every system variable in address order: its name, address, size in bytes,
// and the value a program basforge writes holds in it, stopped and listing
// (SLOW mode, the cursor home, no key pressed).  Those that follow from the
// image's layout (E_PPC, D_FILE, DF_CC, VARS, E_LINE, CH_ADD, STKBOT,
// STKEND, NXTLIN) are 0 here; PRBUFF ends with its NEWLINE; SPARE1 and
// SPARE2 are the two the ZX81 leaves unused.
// clang-format off
#define BASFORGE_SYSVARS(X)                                                                                    \
    X(VERSN, 0x4009, 1, 0x00) X(E_PPC, 0x400A, 2, 0) X(D_FILE, 0x400C, 2, 0) X(DF_CC, 0x400E, 2, 0)          \
    X(VARS, 0x4010, 2, 0) X(DEST, 0x4012, 2, 0) X(E_LINE, 0x4014, 2, 0) X(CH_ADD, 0x4016, 2, 0)              \
    X(X_PTR, 0x4018, 2, 0) X(STKBOT, 0x401A, 2, 0) X(STKEND, 0x401C, 2, 0) X(BERG, 0x401E, 1, 0)             \
    X(MEM, 0x401F, 2, 0x405D) X(SPARE1, 0x4021, 1, 0) X(DF_SZ, 0x4022, 1, 2) X(S_TOP, 0x4023, 2, 0)          \
    X(LAST_K, 0x4025, 2, 0xFFFF) X(DB_ST, 0x4027, 1, 0x0F) X(MARGIN, 0x4028, 1, 0x37)                       \
    X(NXTLIN, 0x4029, 2, 0) X(OLDPPC, 0x402B, 2, 0) X(FLAGX, 0x402D, 1, 0) X(STRLEN, 0x402E, 2, 0)           \
    X(T_ADDR, 0x4030, 2, 0x0C6B) X(SEED, 0x4032, 2, 0) X(FRAMES, 0x4034, 2, 0xFD7D) X(COORDS, 0x4036, 2, 0) \
    X(PR_CC, 0x4038, 1, 0xBC) X(S_POSN, 0x4039, 2, 0x1821) X(CDFLAG, 0x403B, 1, 0x40)                       \
    X(PRBUFF, 0x403C, 33, 0) X(MEMBOT, 0x405D, 30, 0) X(SPARE2, 0x407B, 2, 0)
// clang-format on

// The system variables below VERSN: the machine's own state, which LOAD
// leaves and SAVE does not write (name, address, size in bytes).
// clang-format off
#define BASFORGE_MACHINE_SYSVARS(X) \
    X(ERR_NR, 0x4000, 1) X(FLAGS, 0x4001, 1) X(ERR_SP, 0x4002, 2) X(RAMTOP, 0x4004, 2) X(MODE, 0x4006, 1) X(PPC, 0x4007, 2)
// clang-format on

// System variable addresses by name: sv::D_FILE, sv::NXTLIN, sv::FLAGS, ...
namespace sv {
#define BASFORGE_SYSVAR_ADDRESS(name, address, size, start) constexpr std::uint16_t name = address;
BASFORGE_SYSVARS(BASFORGE_SYSVAR_ADDRESS)
#undef BASFORGE_SYSVAR_ADDRESS
#define BASFORGE_MACHINE_SYSVAR_ADDRESS(name, address, size) constexpr std::uint16_t name = address;
BASFORGE_MACHINE_SYSVARS(BASFORGE_MACHINE_SYSVAR_ADDRESS)
#undef BASFORGE_MACHINE_SYSVAR_ADDRESS
}  // namespace sv

struct SysVar {
    const char* name;
    std::uint16_t address;
    int size;        // in bytes: 1, 2, or 33 and 30 for PRBUFF and MEMBOT
    unsigned start;  // the value in a program basforge writes (1- and 2-byte ones)
};
#define BASFORGE_SYSVAR_ENTRY(name, address, size, start) {#name, address, size, start},
constexpr SysVar sysvars[] = {BASFORGE_SYSVARS(BASFORGE_SYSVAR_ENTRY)};
#undef BASFORGE_SYSVAR_ENTRY
constexpr int kSysVarCount = sizeof sysvars / sizeof sysvars[0];
// The system variable of that name (exact, capitals), or nullptr.
const SysVar* FindSysVar(const char* name);

// ------------------------------------------------------------ variables
// A variable in the variables area starts with a byte whose top three bits
// are its kind and whose low five its letter (the letter's code less
// 0x20); the area ends with kVarsEnd.  After it: a number its five bytes; a
// long-named number the name's other characters (the last with bit 7) and
// five bytes; a string or an array two bytes of length, then the string,
// or the dimensions' count, two bytes each, and the elements; a FOR loop's
// variable five bytes each of value, limit and step and two of the line
// NEXT goes on at.
namespace var {
constexpr std::uint8_t kString = 0x40, kNumber = 0x60, kNumberArray = 0x80, kLongNumber = 0xA0, kCharArray = 0xC0,
                       kForLoop = 0xE0, kEnd = 0x80;
constexpr std::uint8_t kKindMask = 0xE0, kLetterMask = 0x1F, kLetterBase = 0x20;
}  // namespace var

// ------------------------------------------------------------ memory
// Where a ZX81's memory starts and where its RAM ends in each size.
constexpr std::uint16_t kSysVarsAddr = sv::VERSN;
constexpr std::uint16_t kProgramAddr = 0x407D;  // just past the system variables
constexpr unsigned kRam1KEnd = 0x4400, kRam2KEnd = 0x4800, kRam16KEnd = 0x8000;
// The most an image can hold: the memory from the system variables up.
constexpr int kMaxImageSize = 0x10000 - kSysVarsAddr;
constexpr int kSysVarsSize = kProgramAddr - kSysVarsAddr;  // 116
static_assert(kSysVarsSize == 116, "the system variables end where the program starts");

}  // namespace basforge

#endif
