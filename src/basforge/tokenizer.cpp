// Keyword tokenizer: the shadow copy, the REM cut, keyword replacement and
// the REM restore.
#include <cstring>

#include "basforge.h"

namespace basforge {

// The keyword table, in search order: the pair at index n has the code 255 - n.
// Order matters: longer spellings come before the shorter ones they contain.
const TokenPair tokens[kTokenPairs] = {
    {"copy", ""},     {"return", ""},   {"clear", ""},  {"unplot", ""},  {"cls", ""},
    {"if", ""},       {"randomize", "rand"}, {"save", ""}, {"run", ""},  {"plot", ""},
    {"print", ""},    {"poke", ""},     {"next", ""},   {"pause", ""},   {"let", ""},
    {"list", ""},     {"load", ""},     {"input", ""},  {"go sub", "gosub"}, {"go to", "goto"},
    {"for", ""},      {"rem", ""},      {"dim", ""},    {"continue", "cont"}, {"scroll", ""},
    {"new", ""},      {"fast", ""},     {"slow", ""},   {"stop", ""},    {"llist", ""},
    {"lprint", ""},   {"step", ""},     {"to", ""},     {"then", ""},    {"<>", ""},
    {">=", ""},       {"<=", ""},       {"and", ""},    {"or", ""},      {"**", ""},
    {"not", ""},      {"chr$", ""},     {"str$", ""},   {"usr", ""},     {"peek", ""},
    {"abs", ""},      {"sgn", ""},      {"sqr", ""},    {"int", ""},     {"exp", ""},
    {"ln", ""},       {"atn", ""},      {"acs", ""},    {"asn", ""},     {"tan", ""},
    {"cos", ""},      {"sin", ""},      {"len", ""},    {"val", ""},     {"code", ""},
    {"", ""},         {"tab", ""},      {"at", ""},     {"", ""},        {"pi", ""},
    {"inkey$", ""},   {"rnd", ""},
};

namespace {

bool IsLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
std::uint8_t Lower(std::uint8_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// The byte before shadow position i; the start counts as a non-letter.
std::uint8_t Before(int i) { return i > 0 ? lcasebuf[i - 1] : ' '; }

// A spelling with no letter in it (<>, <=, >=, **) cannot be part of a name,
// so it is taken wherever it stands; all others must not touch a letter.
bool NeedsNonLetters(const char* spelling) {
    for (const char* s = spelling; *s; ++s)
        if (IsLetter(static_cast<std::uint8_t>(*s))) return true;
    return false;
}

// Lower-case copy of the statement with the contents of strings blanked.
void BuildShadowCopy() {
    int in_quotes = 0;
    int i = 0;
    for (const std::uint8_t* p = buf + linestart; *p; ++p, ++i) {
        if (*p == '"') in_quotes = !in_quotes;
        lcasebuf[i] = (in_quotes && *p != '"') ? ' ' : Lower(*p);
    }
    lcasebuf[i] = 0;
}

// Cuts the statement at its first "rem" if that is the REM keyword.
void CutAtRem() {
    remptr = -1;
    const char* found = std::strstr(reinterpret_cast<const char*>(lcasebuf), "rem");
    if (!found) return;
    const int i = static_cast<int>(found - reinterpret_cast<const char*>(lcasebuf));
    if (IsLetter(Before(i)) || IsLetter(lcasebuf[i + 3])) return;
    remptr = linestart + i;
    const int marked = lcasebuf[i + 3] == ' ' ? 3 : 2;
    lcasebuf[i] = buf[remptr] = 0;
    for (int k = 1; k <= marked; ++k) lcasebuf[i + k] = buf[remptr + k] = kMarker;
}

// Replaces every acceptable occurrence of spelling by code.
void ReplaceKeyword(const char* spelling, std::uint8_t code) {
    const int toklen = static_cast<int>(std::strlen(spelling));
    const bool letter_rule = NeedsNonLetters(spelling);
    const char* shadow = reinterpret_cast<const char*>(lcasebuf);
    for (const char* found = std::strstr(shadow, spelling); found;
         found = std::strstr(found + toklen, spelling)) {
        const int i = static_cast<int>(found - shadow);
        if (letter_rule && (IsLetter(Before(i)) || IsLetter(lcasebuf[i + toklen]))) continue;
        std::uint8_t* work = buf + linestart + i;
        lcasebuf[i] = work[0] = code;
        for (int k = 1; k < toklen; ++k) lcasebuf[i + k] = work[k] = kMarker;
        for (std::uint8_t* s = work + toklen; *s == ' '; ++s) *s = kMarker;
    }
}

}  // namespace

void TokenizeStatement() {
    BuildShadowCopy();
    CutAtRem();
    for (int n = 0; n < kTokenPairs; ++n) {
        if (tokens[n].main[0]) ReplaceKeyword(tokens[n].main, TokenCode(n));
        if (tokens[n].alt[0]) ReplaceKeyword(tokens[n].alt, TokenCode(n));
    }
}

void RestoreRem() {
    if (remptr >= 0) buf[remptr] = kRemToken;
}

}  // namespace basforge
