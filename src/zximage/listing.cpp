// The lister's renderer: ZX81 line bodies to basforge text or a preview.
#include "listing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "run.h"

namespace basforge {

namespace {

// A short text held in place, built at compile time.
struct Text {
    char s[12] = {};
    std::uint8_t n = 0;
    constexpr void Add(char c) { s[n++] = c; }
    constexpr void Add(const char* t) {
        while (*t) Add(*t++);
    }
    constexpr bool empty() const { return n == 0; }
    constexpr std::string_view view() const { return {s, n}; }
    constexpr operator std::string_view() const { return view(); }
};

// A token as a ZX81 lists it: the short spelling where the converter knows
// two (GOSUB, GOTO, RAND, CONT), in capitals.
constexpr Text Spelling(std::uint8_t code) {
    Text name;
    if (code == tok::QUOTE_IMAGE) return name.Add("\"\""), name;
    if (code == tok::UNUSED_C3) return name.Add('?'), name;
    int pair = 0;
    if (code >= kWorkRnd)
        pair = 255 - code;
    else if (IsStoredToken(code))
        pair = 255 - (code - tok::kStoredRnd + tok::RND);
    else
        return name.Add('?'), name;
    const char* spelling = tokens[pair].alt[0] ? tokens[pair].alt : tokens[pair].main;
    for (const char* s = spelling; *s; ++s) name.Add(static_cast<char>(*s >= 'a' && *s <= 'z' ? *s - 32 : *s));
    return name;
}

}  // namespace

std::string TokenSpelling(std::uint8_t code) { return std::string(Spelling(code).view()); }

namespace {

constexpr bool IsInverseText(std::uint8_t c) { return c >= 0x8B && c <= 0xBF; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// The source character of a code that can stand in a literal's text
// (digits, point, E, signs), or 0.
char LiteralChar(std::uint8_t code) {
    if (IsDigitCode(code)) return static_cast<char>('0' + code - ch::DIGIT_0);
    switch (code) {
    case ch::POINT: return '.';
    case ch::E: return 'E';
    case ch::PLUS: return '+';
    case ch::MINUS: return '-';
    default: return 0;
    }
}

// Where the literal whose number marker is at m begins, given the literal
// characters from..m before it: the earliest digit or point from which
// the converter reads one literal ending exactly at m, and of those the
// earliest whose value gives the image's hidden bytes; -1 when none reads
// so.  A sign before it is text either way (the hidden value has none).
// Only after a letter is there a choice (N123 1E): anywhere else the
// converter starts a literal at the first digit.
int LiteralStart(const std::uint8_t* body, int n, int from, int m, int rule) {
    // A name may stand before the run or begin inside it (the E of E1 0).
    bool after_name = from > 0 && IsLetterCode(body[from - 1]);
    char text[kReadBufSize];
    if (m - from >= kReadBufSize) from = m - (kReadBufSize - 1);
    for (int k = from; k < m; ++k) text[k - from] = LiteralChar(body[k]);
    text[m - from] = 0;
    int first_valid = -1;
    for (int s = from; s < m; ++s) {
        if (s > from && IsLetterCode(body[s - 1])) after_name = true;
        const auto* p = reinterpret_cast<const std::uint8_t*>(text + (s - from));
        if (!(std::isdigit(static_cast<unsigned char>(*p)) || *p == '.') || !NumberStartsAt(p) ||
            NumberExtent(p) != m - s)
            continue;
        if (!after_name) return s;
        std::uint8_t five[5];
        if (m + 6 <= n && HiddenNumber(p, m - s, five, rule) && std::memcmp(five, body + m + 1, 5) == 0) return s;
        if (first_valid < 0) first_valid = s;
    }
    return first_valid;
}

// The signs that make up <>, <=, >= and **.
bool IsSign(char c) { return c == '<' || c == '>' || c == '=' || c == '*'; }

// ------------------------------------------------------------ tokens
// The ZX81 lists commands and the words between them (THEN, TO, STEP, AND,
// OR) with a space on both sides, functions with a space after, and the
// signs and RND, INKEY$, PI with none.
enum class Spacing { kNone, kAfter, kBoth };

Spacing SpacingOf(std::uint8_t code) {
    if (code == tok::OR || code == tok::AND || code >= tok::THEN) return Spacing::kBoth;
    if (code >= tok::AT && code <= tok::NOT && code != tok::UNUSED_C3) return Spacing::kAfter;
    return Spacing::kNone;
}

// --------------------------------------------------------- characters
// The source text that gives each ZX81 code, derived from the converter's
// own character mapping so that the two can never disagree, and made when
// the lister is compiled: it looks every byte up here.
struct SourceChars {
    char plain[256] = {};   // a printable byte mapping to the code, or 0
    char rem[256] = {};     // the same in REM text
    Text escape[256];       // its block-graphics escape, or ""
    Text spelled[256];      // outside REM text: escape, character or %character; "" if none
    Text rem_text[256];     // in REM text, or "" if none
    Text token[256];        // the token's name, for token codes
    Text backslashed[256];  // a backslash and the byte, for the printable bytes
    Text hex[256];          // the extended form's \xHH
    constexpr SourceChars() {
        for (int c = 0x20; c < 0x7F; ++c) {
            if ((c >= 'a' && c <= 'z') || c == '\\' || c == '%') continue;  // capitals; escape and inverse prefixes
            const int code = ZXCodeOf(static_cast<std::uint8_t>(c));
            if (code >= 0 && code < 256 && !plain[code]) plain[code] = static_cast<char>(c);
            const int rem_code = ZXCodeOf(static_cast<std::uint8_t>(c), true);
            if (rem_code >= 0 && rem_code < 256 && !rem[rem_code]) rem[rem_code] = static_cast<char>(c);
        }
        rem[0x5C] = '\\';  // a backslash is a plain character in REM text
        for (int v = 0; v < kBlockGraphics; ++v) {
            Text& e = escape[BlockCode(v)];
            e.Add('\\');
            e.Add(lookup[v]);
        }
        constexpr char kHexDigits[] = "0123456789ABCDEF";
        for (int c = 0; c < 256; ++c) {
            if (!escape[c].empty()) {
                spelled[c] = escape[c];
            } else if (plain[c]) {
                spelled[c].Add(plain[c]);
            } else if (IsInverseText(static_cast<std::uint8_t>(c)) && plain[c & 0x7F]) {
                spelled[c].Add('%');
                spelled[c].Add(plain[c & 0x7F]);
            }
            if (rem[c]) rem_text[c].Add(rem[c]);
            if (IsStoredToken(static_cast<std::uint8_t>(c))) token[c] = Spelling(static_cast<std::uint8_t>(c));
            if (c > 0x20 && c < 0x7F) {
                backslashed[c].Add('\\');
                backslashed[c].Add(static_cast<char>(c));
            }
            hex[c].Add("\\x");
            hex[c].Add(kHexDigits[c >> 4]);
            hex[c].Add(kHexDigits[c & 15]);
        }
    }
};

constexpr SourceChars kChars;

const SourceChars& Chars() { return kChars; }

std::string_view TokenName(std::uint8_t code) { return kChars.token[code].view(); }

// ------------------------------------------------------------ renderer
enum class Style {
    kSource,   // basforge text, spaced as a ZX81 lists it
    kSplit,    // basforge text with names split where letters could spell a keyword
    kPreview,  // UTF-8, as a ZX81 shows it
};
enum class Context { kStatement, kString, kRem };

// Renders one statement; records what no source text can express.

class Renderer {
  public:
    // With record_numbers the offsets of the hidden numbers are kept (for
    // saying why a line is not exact).
    // With extended, every byte that has no source text is written as a
    // \xHH escape, and hidden values unlike their digits (computed under
    // rule) as \x7E and five more.
    // With utf8, the ZX81's characters that Unicode has are written as themselves.
    explicit Renderer(Style style, bool record_numbers = false, bool extended = false, int rule = kNearestRule,
                      bool utf8 = false)
        : style_(style), record_numbers_(record_numbers), extended_(extended), utf8_(utf8), rule_(rule) {}

    void Run(const std::uint8_t* body, int n);

    std::string text;
    int unwritable = 0;  // bytes with no source text
    int first_unwritable = -1;
    std::string first_unwritable_what;  // the first one and where it stands
    std::vector<int> numbers;           // offsets of the hidden numbers' markers
    bool cut_number = false;            // a hidden number cut off by the end of the line
    int string_token = -1;              // offset of the first token inside a string
    int given_numbers = 0;              // extended: hidden values written out as escapes

  private:
    void Token(std::uint8_t code);
    void Piece(std::string_view piece, bool starts_with_letter, bool starts_literal = false);
    void Character(const std::uint8_t* body, int n, int i);
    std::string_view SourceText(const std::uint8_t* body, int n, int i, bool* ok) const;
    std::string PreviewText(std::uint8_t c) const;
    void Unwritable(const std::uint8_t* body, int i);
    bool EndsWithLetter() const { return !text.empty() && IsUpper(text.back()); }
    bool WouldJoinName(char first);
    bool WouldExtendLiteral(char first);
    void Hex(const std::uint8_t* body, int from, int to);
    bool HiddenAsComputed(const std::uint8_t* body, int n, int i) const;

    Style style_;
    bool record_numbers_;
    bool extended_;
    bool utf8_;
    int rule_;
    Context context_ = Context::kStatement;
    bool pending_space_ = false;       // a token's space after it, not written yet
    bool letter_guard_ = false;        // a token ending in a letter or $: a letter after it needs a space
    bool after_number_ = false;        // a hidden number was just passed
    bool in_literal_ = false;          // between a literal's first digit and its hidden number
    int literal_run_end_ = 0;          // end of the run of literal characters last looked at
    int literal_start_ = -1;           // where the literal in that run begins, or -1
    std::size_t literal_text_at_ = 0;  // where the last literal begins in text
};

void Renderer::Run(const std::uint8_t* body, int n) {
    text.reserve(static_cast<std::size_t>(4 * n + 16));  // a token's name and spaces: rarely more
    for (int i = 0; i < n;) {
        const std::uint8_t c = body[i];
        if (context_ == Context::kStatement && c == kNumberMark) {
            // The hidden value after a literal: not written, converted again.
            if (record_numbers_) numbers.push_back(i);
            if (n - i < 6) cut_number = true;
            if (extended_ && !HiddenAsComputed(body, n, i)) {
                Hex(body, i, std::min(n, i + 6));
                ++given_numbers;
            }
            i += std::min(6, n - i);
            after_number_ = true;
            in_literal_ = false;
            continue;
        }
        const bool source_quote_image = style_ != Style::kPreview && c == kQuoteImage && context_ != Context::kRem;
        if (IsStoredToken(c) && !source_quote_image) {
            if (extended_ && (context_ != Context::kStatement || c == tok::UNUSED_C3)) {
                Hex(body, i, i + 1);  // a token in REM text or a string is a byte there
                ++i;
                continue;
            }
            if (style_ != Style::kPreview && (context_ == Context::kRem || c == tok::UNUSED_C3)) Unwritable(body, i);
            if (context_ == Context::kString && string_token < 0) string_token = i;
            Token(c);
            if (c == kRemToken && context_ == Context::kStatement) {
                context_ = Context::kRem;
                // One space after REM belongs to the keyword; the text follows as it is.
                if (i + 1 < n) text += ' ';
                pending_space_ = false;
            }
            ++i;
            continue;
        }
        Character(body, n, i);
        if (c == ch::QUOTE && context_ != Context::kRem)
            context_ = context_ == Context::kString ? Context::kStatement : Context::kString;
        ++i;
    }
}

void Renderer::Unwritable(const std::uint8_t* body, int i) {
    if (unwritable++) return;
    first_unwritable = i;
    first_unwritable_what = Hex8(body[i]);
    if (IsStoredToken(body[i]) && body[i] != tok::UNUSED_C3)
        first_unwritable_what += " (" + std::string(TokenName(body[i])) + ")";
    if (context_ == Context::kRem)
        first_unwritable_what += " in REM text, which takes no escapes, inverse video or tokens (machine code?)";
    else if (context_ == Context::kString)
        first_unwritable_what += " in a string";
}

void Renderer::Token(std::uint8_t code) {
    const std::string_view name = TokenName(code);
    const Spacing spacing = SpacingOf(code);
    if (style_ != Style::kPreview && context_ == Context::kString) {
        // A token inside a string has no text the converter reads back as a
        // token (a string's keywords stay letters): it is written as the
        // ZX81 lists it, and the proof reports the line as not exact.
        if (pending_space_) text += ' ';
        text += name;
        pending_space_ = true;
        letter_guard_ = after_number_ = false;
        return;
    }
    if (spacing == Spacing::kBoth) {
        if (!text.empty()) text += ' ';
        pending_space_ = false;
    } else {
        if (pending_space_) text += ' ';
        pending_space_ = false;
        // A letter just before would hide the keyword from the converter.
        if (style_ != Style::kPreview && IsUpper(name[0]) && EndsWithLetter()) text += ' ';
    }
    text += name;
    letter_guard_ = false;
    after_number_ = false;
    if (spacing != Spacing::kNone)
        pending_space_ = true;
    else if (style_ != Style::kPreview && (IsUpper(name.back()) || name.back() == '$'))
        letter_guard_ = true;
}

// True when the converter, reading first after the text so far, would take
// it as part of a name (its own start rule decides), so that a literal
// written there needs a space before it.
bool Renderer::WouldJoinName(char first) {
    text.push_back(first);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
    const bool joins = ContinuesName(begin, begin + text.size() - 1);
    text.pop_back();
    return joins;
}

// Writes body[from..to) as \xHH escapes.
void Renderer::Hex(const std::uint8_t* body, int from, int to) {
    for (int k = from; k < to; ++k) Piece(Chars().hex[body[k]].view(), false);
    after_number_ = false;
}

// True when the marker at i follows a literal written in the text whose
// computed hidden value is the five bytes the image holds.
bool Renderer::HiddenAsComputed(const std::uint8_t* body, int n, int i) const {
    if (!in_literal_ || n - i < 6) return false;
    const auto* literal = reinterpret_cast<const std::uint8_t*>(text.c_str()) + literal_text_at_;
    const int len = static_cast<int>(text.size() - literal_text_at_);
    std::uint8_t five[5];
    return NumberExtent(literal) == len && HiddenNumber(literal, len, five, rule_) &&
           std::memcmp(five, body + i + 1, 5) == 0;
}

// True when first, written straight after the last literal, would be read
// as more of that literal (5 then 12 must be written 5 12).
bool Renderer::WouldExtendLiteral(char first) {
    const std::size_t length = text.size() - literal_text_at_;
    text.push_back(first);
    const int extent = NumberExtent(reinterpret_cast<const std::uint8_t*>(text.c_str()) + literal_text_at_);
    text.pop_back();
    return static_cast<std::size_t>(extent) > length;
}

inline void Renderer::Piece(std::string_view piece, bool starts_with_letter, bool starts_literal) {
    if (pending_space_)
        text += ' ';
    else if (starts_literal && WouldJoinName(piece[0]))
        text += ' ';  // else the digits would join the name
    else if (after_number_ && WouldExtendLiteral(piece[0]))
        text += ' ';  // 12 E, not 12E
    else if (letter_guard_ && starts_with_letter && context_ == Context::kStatement)
        text += ' ';
    else if (style_ == Style::kSplit && context_ == Context::kStatement && !after_number_ &&
             ((starts_with_letter && EndsWithLetter()) || (IsSign(piece[0]) && !text.empty() && IsSign(text.back()))))
        text += ' ';  // letters of a name, or signs, kept apart so that they spell no keyword
    pending_space_ = letter_guard_ = after_number_ = false;
    if (starts_literal) literal_text_at_ = text.size();
    if (piece.size() == 1)
        text.push_back(piece[0]);  // the usual case, kept inline
    else
        text += piece;
}

void Renderer::Character(const std::uint8_t* body, int n, int i) {
    const std::uint8_t c = body[i];
    if (style_ == Style::kPreview) {
        Piece(PreviewText(c), false);
        return;
    }
    const std::string_view utf8 = utf8_ ? Utf8Text(c, context_ == Context::kRem) : std::string_view();
    if (!utf8.empty()) {
        Piece(utf8, false);
        return;
    }
    bool ok = true;
    const std::string_view text_of = SourceText(body, n, i, &ok);
    // The extended form writes a byte with no text as itself, and does not
    // lean on the converter's unknown-escape warning either.
    const bool as_hex = extended_ && (!ok || text_of.data() == Chars().backslashed[c].s);
    const std::string_view piece = as_hex ? Chars().hex[c].view() : text_of;
    if (!ok && !as_hex) Unwritable(body, i);
    bool starts_literal = false;
    if (context_ == Context::kStatement && !in_literal_ && LiteralChar(c)) {
        if (i >= literal_run_end_) {
            // A new run of literal characters: where does its literal begin?
            int end = i;
            while (end < n && LiteralChar(body[end])) ++end;
            literal_start_ = end < n && body[end] == kNumberMark ? LiteralStart(body, n, i, end, rule_) : -1;
            literal_run_end_ = end;
        }
        starts_literal = i == literal_start_;
    }
    if (starts_literal) in_literal_ = true;
    Piece(piece, !piece.empty() && IsUpper(piece[0]), starts_literal);
}

// The source text for the character at i in the current context; *ok is
// false where none exists (the text returned is then the closest one).
constexpr std::string_view kSpace = " ", kBlankEscape = "\\  ", kInverseSpace = "% ",
                           kFullBlock = "\\::", kQuoteEscape = "\\\"", kQuoteImageText = "\"\"", kUnknown = "?";

std::string_view Renderer::SourceText(const std::uint8_t* body, int n, int i, bool* ok) const {
    const SourceChars& chars = Chars();
    const std::uint8_t c = body[i];
    if (context_ == Context::kRem) {
        // REM text is taken byte for byte: no escapes, no inverse video.
        if (!chars.rem_text[c].empty()) return chars.rem_text[c];
        // No source text: the closest, as a ZX81 lists it.
        *ok = false;
        return !chars.spelled[c].empty() ? chars.spelled[c] : c == kQuoteImage ? kQuoteImageText : kUnknown;
    }
    if (c == ch::SPACE) return context_ == Context::kString ? kSpace : kBlankEscape;
    if (c == 0x80) {
        // The inverse space is a full block: written as inverse video amid inverse text.
        int before = i - 1, after = i + 1;
        while (before >= 0 && body[before] == 0x80) --before;
        while (after < n && body[after] == 0x80) ++after;
        const bool amid_text =
            (before >= 0 && IsInverseText(body[before])) || (after < n && IsInverseText(body[after]));
        return amid_text ? kInverseSpace : kFullBlock;
    }
    if (c == kQuoteImage) return kQuoteEscape;
    if (!chars.spelled[c].empty()) return chars.spelled[c];
    // Any other printable byte after a backslash is put in as it stands
    // (the converter warns about it, as it did when the image was made).
    if (c > 0x20 && c < 0x7F && c != '"' && !StartsBlockGraphic(c)) return chars.backslashed[c];
    *ok = false;
    return kUnknown;
}

std::string Renderer::PreviewText(std::uint8_t c) const {
    const SourceChars& chars = Chars();
    if (c == ch::SPACE) return " ";
    if (c == 0x80) return std::string(kReverseOn) + " " + kReverseOff;  // the inverse space
    if (const char* glyph = Utf8Glyph(c)) return glyph;
    if ((c >= 0x88 && c <= 0x8A) || c == 0x8C) return std::string(kReverseOn) + Utf8Glyph(c & 0x7F) + kReverseOff;
    if (c < 0x40) return std::string(1, chars.plain[c]);
    if (IsInverseText(c)) return std::string(kReverseOn) + chars.plain[c & 0x7F] + kReverseOff;
    return "?";
}

// ------------------------------------------------------ proving the text
// Converts a statement back with the converter's own translation: the
// bytes it makes, or none with the converter's message when it stops on
// the text.  Its warnings are not the lister's: the bytes decide.
std::optional<std::string> TranslateBack(const std::string& statement, std::string* message, bool extended, int rule,
                                         bool utf8) {
    Settings settings;
    settings.UseExtended = extended;
    settings.UseUtf8 = utf8;
    settings.iNumberRule = rule;
    Run run(settings);
    std::string body;
    if (const auto failure = run.Translate(statement, &body)) {
        *message = failure->message;
        return std::nullopt;
    }
    return body;
}

// True when the converter's bytes, less the last drop of them, are the line's.
bool SameAsLine(const std::optional<std::string>& got, const LineRecord& line, std::size_t drop = 0) {
    return got && got->size() >= drop && got->size() - drop == static_cast<std::size_t>(line.length) &&
           std::memcmp(got->data(), line.body, got->size() - drop) == 0;
}

// The n bytes of s from from (fewer at its end) as HexBytes writes them.
std::string HexAt(const std::string& s, int from, int n) {
    const int end = std::min(static_cast<int>(s.size()), from + n);
    return HexBytes(reinterpret_cast<const std::uint8_t*>(s.data()) + from,
                    static_cast<std::size_t>(std::max(0, end - from)));
}

// Why the text converts to other bytes than the image holds.
std::string Difference(const std::string& image, const std::string& got, const std::vector<int>& numbers) {
    int first = 0;
    while (first < static_cast<int>(std::min(image.size(), got.size())) &&
           image[static_cast<std::size_t>(first)] == got[static_cast<std::size_t>(first)])
        ++first;
    if (image.size() == got.size())
        for (int at : numbers)
            if (first > at && first <= at + 5)
                return "the hidden value of the number at byte " + std::to_string(at) +
                       " differs from its text: the image holds " + HexAt(image, at, 6) + ", the text gives " +
                       HexAt(got, at, 6);
    return "the text converts to other bytes from byte " + std::to_string(first) + ": the image holds " +
           HexAt(image, first, 8) + ", the text gives " + HexAt(got, first, 8);
}

void AddReason(std::string* reasons, const std::string& reason) {
    if (!reasons->empty()) *reasons += "; ";
    *reasons += reason;
}

std::string BodyDump(const LineRecord& line) {
    std::string dump;
    for (int at = 0; at < line.length; at += 24)
        dump += "#   " + HexBytes(line.body + at, static_cast<std::size_t>(std::min(24, line.length - at))) + "\n";
    return dump;
}

}  // namespace

std::string HexBytes(const std::uint8_t* p, std::size_t n) {
    std::string hex;
    char byte[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", p[i]);
        hex += byte;
    }
    return hex;
}

ListedLine ListLine(const LineRecord& line, int previous_number, bool utf8) {
    ListedLine out;
    std::string reasons;
    if (line.number < 1 || line.number > 9999)
        AddReason(&reasons, "its number " + std::to_string(line.number) + " is outside 1 to 9999");
    else if (line.number <= previous_number)
        AddReason(&reasons, "its number " + std::to_string(line.number) + " is not greater than the one before (" +
                                std::to_string(previous_number) + ")");

    const bool has_newline = line.length > 0 && line.body[line.length - 1] == kNewline;
    const int n = has_newline ? line.length - 1 : line.length;
    bool dump = false;
    if (!has_newline) {
        AddReason(&reasons, "the line does not end with NEWLINE");
        dump = true;
    }

    Renderer plain(Style::kSource, false, false, kNearestRule, utf8);
    plain.Run(line.body, n);
    std::string& statement = plain.text;
    const std::string prefix = std::to_string(line.number) + (statement.empty() ? "" : " ");
    if (plain.unwritable) {
        AddReason(&reasons, std::to_string(plain.unwritable) +
                                " byte(s) cannot be written in basforge text, the first at byte " +
                                std::to_string(plain.first_unwritable) + ": " + plain.first_unwritable_what);
        dump = true;
    } else if (plain.cut_number) {
        AddReason(&reasons, "a hidden number is cut off by the end of the line");
        dump = true;
    } else if (prefix.size() + statement.size() > static_cast<std::size_t>(kMaxLineText)) {
        AddReason(&reasons, "the text is " + std::to_string(prefix.size() + statement.size()) +
                                " characters long, basforge reads at most " + std::to_string(kMaxLineText));
    } else if (statement.size() && statement.back() == '\\') {
        AddReason(&reasons, "the text ends with a backslash, which would join the next line");
    } else if (has_newline) {
        std::string message;
        const std::optional<std::string> back = TranslateBack(statement, &message, false, kNearestRule, utf8);
        bool same = SameAsLine(back, line);
        if (!same) {
            const std::string got = back ? *back : std::string();
            // Letters of names may spell a keyword: try again with them apart.
            Renderer split(Style::kSplit, false, false, kNearestRule, utf8);
            split.Run(line.body, n);
            std::string split_message;
            if (prefix.size() + split.text.size() <= static_cast<std::size_t>(kMaxLineText) &&
                SameAsLine(TranslateBack(split.text, &split_message, false, kNearestRule, utf8), line)) {
                statement.swap(split.text);
                same = true;
            } else if (plain.string_token >= 0) {
                AddReason(&reasons, "byte " + std::to_string(plain.string_token) + " is the token " +
                                        std::string(TokenName(line.body[plain.string_token])) + " inside a string");
            } else if (!message.empty()) {
                AddReason(&reasons, "basforge stops on it: " + message);
            } else {
                Renderer numbered(Style::kSource, true);
                numbered.Run(line.body, n);
                const std::string image(reinterpret_cast<const char*>(line.body),
                                        static_cast<std::size_t>(line.length));
                AddReason(&reasons, Difference(image, got, numbered.numbers));
            }
        }
    }

    statement.insert(0, prefix);  // within the room the renderer reserved
    out.text = std::move(statement);
    if (!reasons.empty()) {
        out.exact = false;
        out.reason = reasons;
        out.comment = "# basforge-list: line " + std::to_string(line.number) + " is not exact: " + reasons + "\n";
        if (dump)
            out.comment += "# the image holds these " + std::to_string(line.length) + " bytes:\n" + BodyDump(line);
    }
    return out;
}

namespace {}  // namespace

namespace {

// The characters as themselves (-u), and the inverse greys as % and the
// grey (no % in REM text).
struct Utf8Texts {
    Text plain[256], rem[256];
    constexpr Utf8Texts() {
        for (int c = 0; c < 256; ++c) {
            const auto code = static_cast<std::uint8_t>(c);
            if (const char* glyph = Utf8Glyph(code)) {
                plain[c].Add(glyph);
                rem[c].Add(glyph);
            } else if (c >= 0x88 && c <= 0x8A) {
                plain[c].Add('%');
                plain[c].Add(Utf8Glyph(code & 0x7F));
            }
        }
    }
};
constexpr Utf8Texts kUtf8Texts;

}  // namespace

std::string_view Utf8Text(std::uint8_t code, bool in_rem) {
    return in_rem ? kUtf8Texts.rem[code] : kUtf8Texts.plain[code];
}

std::string_view DisplayCharText(std::uint8_t code, bool utf8) {
    if (utf8 && !Utf8Text(code, false).empty()) return Utf8Text(code, false);
    if (code == ch::SPACE) return kSpace;
    if (code == 0x80) return kInverseSpace;
    if (code == kQuoteImage) return kQuoteEscape;
    return Chars().spelled[code].empty() ? Chars().hex[code] : Chars().spelled[code];
}

ListedLine ListLineExtended(const LineRecord& line, int rule, bool utf8) {
    ListedLine out;
    out.no_newline = line.length == 0 || line.body[line.length - 1] != kNewline;
    const int n = out.no_newline ? line.length : line.length - 1;
    // The converter's bytes for text, less the NEWLINE a #!no-newline line drops.
    auto gives_line = [&](std::string* text) {
        if (!text->empty() && text->back() == '\\') text->replace(text->size() - 1, 1, "\\x5C");  // no joining
        std::string message;
        return SameAsLine(TranslateBack(*text, &message, true, rule, utf8), line, out.no_newline ? 1 : 0);
    };
    for (const Style style : {Style::kSource, Style::kSplit}) {
        Renderer r(style, false, true, rule, utf8);
        r.Run(line.body, n);
        if (gives_line(&r.text)) {
            out.text = std::to_string(line.number) + (r.text.empty() ? "" : " ") + r.text;
            out.given_numbers = r.given_numbers;
            return out;
        }
    }
    // Every byte as itself: always exact.
    std::string all;
    for (int k = 0; k < n; ++k) all += Chars().hex[line.body[k]].view();
    out.text = std::to_string(line.number) + (all.empty() ? "" : " ") + all;
    out.given_numbers = n;  // more than any readable listing of the line leaves
    return out;
}

std::string PreviewLine(const LineRecord& line) {
    const bool has_newline = line.length > 0 && line.body[line.length - 1] == kNewline;
    Renderer preview(Style::kPreview);
    preview.Run(line.body, has_newline ? line.length - 1 : line.length);
    // One reverse-video run instead of a switch around every character.
    const std::string seam = std::string(kReverseOff) + kReverseOn;
    for (std::size_t at; (at = preview.text.find(seam)) != std::string::npos;) preview.text.erase(at, seam.size());
    return std::to_string(line.number) + (preview.text.empty() ? "" : " " + preview.text);
}

}  // namespace basforge
