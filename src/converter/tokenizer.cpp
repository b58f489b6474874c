// Keyword tokenizer: the shadow copy, the REM cut, keyword replacement and
// the REM restore.
#include <algorithm>
#include <cstring>
#include <iterator>

#include <initializer_list>

#include "run.h"

namespace basforge {

namespace {

std::uint8_t Lower(std::uint8_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// The byte before shadow position i; the start counts as a non-letter.
std::uint8_t Before(const std::uint8_t* shadow, int i) { return i > 0 ? shadow[i - 1] : ' '; }

// A spelling with no letter in it (<>, <=, >=, **) cannot be part of a name,
// so it is taken wherever it stands; all others must not touch a letter.
constexpr bool NeedsNonLetters(const char* spelling) {
    for (const char* s = spelling; *s; ++s)
        if (IsLetter(static_cast<std::uint8_t>(*s))) return true;
    return false;
}

// The searched spellings in table order, with what the search needs of each.
struct Spelling {
    const char* text;
    int length;
    bool letter_rule;
    std::uint8_t code;
    std::uint64_t bytes;  // ByteSet of its characters
};

// A 64-bit summary of which byte values occur: a spelling can only be found
// in a line whose summary holds all of its bits.
constexpr std::uint64_t ByteBit(std::uint8_t c) { return std::uint64_t{1} << (c & 63); }

constexpr std::uint64_t ByteSet(const char* text) {
    std::uint64_t set = 0;
    for (; *text; ++text) set |= ByteBit(static_cast<std::uint8_t>(*text));
    return set;
}

constexpr int Length(const char* text) {
    int n = 0;
    while (text[n]) ++n;
    return n;
}

struct SpellingList {
    Spelling entries[2 * kTokenPairs] = {};
    int count = 0;
    constexpr SpellingList() {
        for (int n = 0; n < kTokenPairs; ++n)
            for (const char* text : {tokens[n].main, tokens[n].alt})
                if (text[0])
                    entries[count++] = {text, Length(text), NeedsNonLetters(text), TokenCode(n), ByteSet(text)};
    }
};

constexpr SpellingList kSpellings;

}  // namespace

// Lower-case copy of the statement with the contents of strings blanked;
// in the extended form \xHH escapes are blanked too, so that their digits
// neither spell nor touch a keyword.  Only a plain double quote opens or
// ends a string: the quote image \" and the inverse quote %" are characters
// (of the string, inside one), as the encoder and the ZX81 take them.
void Run::BuildShadowCopy() {
    int in_quotes = 0;
    int i = 0;
    for (const std::uint8_t* p = buf + linestart; *p; ++p, ++i) {
        if (UseExtended && HexEscapeAt(p) >= 0) {
            std::memset(lcasebuf + i, ' ', 4);
            p += 3;
            i += 3;
            continue;
        }
        // An escape or an inverse character is one unit: its quote is no delimiter.
        const int unit = *p == '\\' ? EscapeLength(p) : *p == '%' && p[1] ? 2 : 1;
        if (unit > 1 && (in_quotes || p[1] == '"')) {
            for (int k = 0; k < unit; ++k) lcasebuf[i + k] = in_quotes ? ' ' : Lower(p[k]);
            p += unit - 1;
            i += unit - 1;
            continue;
        }
        if (*p == '"') in_quotes = !in_quotes;
        lcasebuf[i] = (in_quotes && *p != '"') ? ' ' : Lower(*p);
    }
    lcasebuf[i] = 0;
}

// Cuts the statement at the first "rem" that is the REM keyword (no letter
// on either side); one inside a name (REMAIN, PREMIUM) is passed over, so
// that the text after a later REM is never searched for keywords.
void Run::CutAtRem() {
    remptr = -1;
    const char* shadow = reinterpret_cast<const char*>(lcasebuf);
    for (const char* found = std::strstr(shadow, "rem"); found; found = std::strstr(found + 1, "rem")) {
        const int i = static_cast<int>(found - shadow);
        if (IsLetter(Before(lcasebuf, i)) || IsLetter(lcasebuf[i + 3])) continue;
        remptr = linestart + i;
        const int marked = buf[remptr + 3] == ' ' ? 3 : 2;  // a space, not a blanked escape
        lcasebuf[i] = buf[remptr] = 0;
        for (int k = 1; k <= marked; ++k) lcasebuf[i + k] = buf[remptr + k] = kMarker;
        return;
    }
}

// Where each byte value occurs in the shadow copy (first_, later_): with
// it each spelling visits only the places its first letter stands, so the
// table walk costs the line's length plus its matches, not 134 scans.
void Run::IndexShadowCopy() {
    std::fill(std::begin(first_), std::end(first_), -1);
    present_ = 0;
    for (int i = static_cast<int>(std::strlen(reinterpret_cast<const char*>(lcasebuf))) - 1; i >= 0; --i) {
        later_[i] = first_[lcasebuf[i]];
        first_[lcasebuf[i]] = i;
        present_ |= ByteBit(lcasebuf[i]);
    }
}

namespace {

// True when the spelling stands at shadow position i.  The first byte is
// compared too: the index was built before any replacement, and an earlier
// keyword may since have put a token or a marker there.
bool SpelledAt(const std::uint8_t* shadow, const Spelling& spelling, int i) {
    for (int k = 0; k < spelling.length; ++k)
        if (shadow[i + k] != static_cast<std::uint8_t>(spelling.text[k])) return false;
    return true;
}

// Replaces every acceptable occurrence of the spelling, left to right; after
// each occurrence, accepted or not, the search resumes toklen bytes on.
// Replacements write only tokens and markers, which are in no spelling, so a
// stale index entry simply fails the comparison of its first byte.
void ReplaceKeyword(const Spelling& spelling, std::uint8_t* lcasebuf, std::uint8_t* statement, const int* first,
                    const int* later) {
    const int toklen = spelling.length;
    int resume = 0;
    for (int i = first[static_cast<std::uint8_t>(spelling.text[0])]; i >= 0; i = later[i]) {
        if (i < resume || !SpelledAt(lcasebuf, spelling, i)) continue;
        resume = i + toklen;
        if (spelling.letter_rule && (IsLetter(Before(lcasebuf, i)) || IsLetter(lcasebuf[i + toklen]))) continue;
        std::uint8_t* work = statement + i;
        lcasebuf[i] = work[0] = spelling.code;
        for (int k = 1; k < toklen; ++k) lcasebuf[i + k] = work[k] = kMarker;
        for (std::uint8_t* s = work + toklen; *s == ' '; ++s) *s = kMarker;
    }
}

}  // namespace

void Run::TokenizeStatement() {
    BuildShadowCopy();
    CutAtRem();
    IndexShadowCopy();
    const SpellingList& list = kSpellings;
    for (int k = 0; k < list.count; ++k)
        if ((list.entries[k].bytes & ~present_) == 0)
            ReplaceKeyword(list.entries[k], lcasebuf, buf + linestart, first_, later_);
}

void Run::RestoreRem() {
    if (remptr >= 0) buf[remptr] = kRemToken;
}

}  // namespace basforge
