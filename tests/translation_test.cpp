// Statement translation in-process: keywords, characters, escapes, numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "run.h"
#include "support.h"

using testing_support::Hex;

namespace {

class Translation : public ::testing::Test {
  protected:
    basforge::Run run_{basforge::Settings()};

    // The warnings of the run so far, as basforge prints them.
    std::string Warnings() const {
        std::string text;
        for (const basforge::Failure& w : run_.Warnings()) text += w.Text();
        return text;
    }

    // The encoded body of one statement, NEWLINE included.
    std::string Body(const std::string& statement) {
        std::string body;
        if (const auto failure = run_.Translate(statement, &body, 7)) return "stopped: " + failure->Text();
        return Hex(body);
    }

    // The message the statement stops with, or "" if it converts.
    std::string FailureOf(const std::string& statement) {
        std::string body;
        const auto failure = run_.Translate(statement, &body, 7);
        return failure ? failure->Text() : "";
    }

    // The encoded body of a statement that converts.
    std::string Bytes(const std::string& statement) {
        std::string body;
        EXPECT_FALSE(run_.Translate(statement, &body, 7));
        return body;
    }
};

struct Case {
    const char* statement;
    const char* body;
};

// A run's failure is its own value: a failure thrown outside any run is
// caught where it is thrown, and a run's warnings stay with it.
TEST(Failures, AreValuesOfTheirRun) {
    EXPECT_THROW(basforge::Fail("outside\n"), basforge::Stopped);
    basforge::Run first{basforge::Settings()}, second{basforge::Settings()};
    std::string body;
    EXPECT_FALSE(first.Translate("PRINT \"\\x\"", &body));
    const auto failure = second.Translate("PRINT !", &body);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "Non-mappable character in input");
    ASSERT_EQ(first.Warnings().size(), 1u);
    EXPECT_TRUE(second.Warnings().empty());
}

TEST_F(Translation, StatementsEncodeToZX81Bytes) {
    const Case cases[] = {
        // keywords in any case, strings left alone
        {"PRINT \"HI\";A+2", "F5 0B 2D 2E 0B 19 26 15 1E 7E 82 00 00 00 00 76"},
        {"print a", "F5 26 76"},
        {"Print A", "F5 26 76"},
        {"PRINT \"PRINT\"", "F5 0B 35 37 2E 33 39 0B 76"},
        {"PRINT  A", "F5 26 76"},
        {"PRINT \"A  B\"", "F5 0B 26 00 00 27 0B 76"},
        {"", "76"},
        // spellings and overlaps
        {"GOTO 10", "EC 1D 1C 7E 84 20 00 00 00 76"},
        {"GO TO 10", "EC 1D 1C 7E 84 20 00 00 00 76"},
        {"goto10", "EC 1D 1C 7E 84 20 00 00 00 76"},
        {"GO  TO 10", "2C 34 DF 1D 1C 7E 84 20 00 00 00 76"},
        {"GO SUB 9", "ED 25 7E 84 10 00 00 00 76"},
        {"RANDOMIZE", "F9 76"},
        {"RAND", "F9 76"},
        {"CONT", "E8 76"},
        {"CONTINUE", "E8 76"},
        // the letter rule keeps keywords out of names
        {"LET FORM=1", "F1 2B 34 37 32 14 1D 7E 81 00 00 00 00 76"},
        {"LET TOTAL=0", "F1 39 34 39 26 31 14 1C 7E 00 00 00 00 00 76"},
        {"IF A<>B THEN STOP", "FA 26 DD 27 DE E3 76"},
        {"IF A>=B THEN STOP", "FA 26 DC 27 DE E3 76"},
        // <> is replaced first; its > is then gone, so >= is not found
        {"IF A<>=B", "FA 26 DD 14 27 76"},
        {"IF A<=>B", "FA 26 DB 12 27 76"},
        // ** is an operator wherever it stands
        {"PRINT A**2", "F5 26 D8 1E 7E 82 00 00 00 00 76"},
        {"PRINT 2**B", "F5 1E 7E 82 00 00 00 00 D8 27 76"},
        {"PRINT A***2", "F5 26 D8 17 1E 7E 82 00 00 00 00 76"},
        {"PRINT (A)**2", "F5 10 26 11 D8 1E 7E 82 00 00 00 00 76"},
        // functions whose working-line codes differ from their ZX81 codes
        {"PRINT INKEY$", "F5 41 76"},
        {"LET A=INT (RND*PI)", "F1 26 14 CF 10 40 17 42 11 76"},
        {"PRINT %PI;%INKEY$;%RND", "F5 C2 19 C1 19 C0 76"},
        // REM: one space marked, the rest is text, no keywords
        {"REM  HELLO", "EA 00 2D 2A 31 31 34 76"},
        {"REM PRINT 1", "EA 35 37 2E 33 39 00 1D 76"},
        {"REM \\.", "EA 5C 1B 76"},
        // a rem inside a name is no REM: the REM keyword after it still shields its text
        {"PRINT PREMIUM REM  PRINT", "F5 35 37 2A 32 2E 3A 32 EA 00 35 37 2E 33 39 76"},
        {"IF REMAIN=0 THEN REM PRINT 12",
         "FA 37 2A 32 26 2E 33 14 1C 7E 00 00 00 00 00 DE EA 35 37 2E 33 39 00 1D 1E 76"},
        {"PRINT \"REM\"", "F5 0B 37 2A 32 0B 76"},
        // a point with no digits is the number 0, with its exponent part
        {"PRINT .", "F5 1B 7E 00 00 00 00 00 76"},
        {"PRINT .E5", "F5 1B 2A 21 7E 00 00 00 00 00 76"},
        {"PRINT .E-3", "F5 1B 2A 16 1F 7E 00 00 00 00 00 76"},
        // the quote image and the inverse quote are characters, inside a
        // string and out: neither ends or opens one (as on a ZX81)
        {"PRINT \"\\\"PRINT\"", "F5 0B C0 35 37 2E 33 39 0B 76"},
        {"PRINT \"\\\"\";SIN X", "F5 0B C0 0B 19 C7 3D 76"},
        {"PRINT \"%\"AND\"", "F5 0B 8B 26 33 29 0B 76"},
        {"PRINT %\"PRINT", "F5 8B F5 76"},
        {"PRINT %\";\"PRINT\"", "F5 8B 19 0B 35 37 2E 33 39 0B 76"},
        // inverse video and escapes
        {"PRINT \"%A% %\"\"", "F5 0B A6 80 8B 0B 76"},
        {"PRINT \"\\.'\\::\\!!\\\"\"", "F5 0B 06 80 8A C0 0B 76"},
        {"PRINT \"\\ '\\' \\  \\##\\@@\"", "F5 0B 02 01 00 08 88 0B 76"},
        {"PRINT %12", "F5 9D 1E 7E 82 00 00 00 00 76"},
        {"PRINT \"A\tB\"", "F5 0B 26 27 0B 76"},
        {"PRINT %\t", "F5 89 76"},
        {"PRINT [", "F5 5B 76"},
        {"REM ~~", "EA 7E 7E 76"},                 // in REM text ~ is the byte 0x7E
        {"%REM 1", "EA 1D 7E 81 00 00 00 00 76"},  // % takes the token: no REM mode
        // number literals: start, extent, hidden value
        {"PRINT -5", "F5 16 21 7E 83 20 00 00 00 76"},
        {"PRINT A-5", "F5 26 16 21 7E 83 20 00 00 00 76"},
        // digits that follow a letter, directly or after digits, are part of the name
        {"LET A1=AB12", "F1 26 1D 14 26 27 1D 1E 76"},
        {"LET X13=5", "F1 3D 1D 1F 14 21 7E 83 20 00 00 00 76"},
        {"LET SCORE100=P2Q3", "F1 38 28 34 37 2A 1D 1C 1C 14 35 1E 36 1F 76"},
        {"PRINT X1 23", "F5 3D 1D 1E 1F 7E 85 38 00 00 00 76"},
        {"PRINT X1.5", "F5 3D 1D 1B 21 7E 80 00 00 00 00 76"},
        {"PRINT X1-2", "F5 3D 1D 16 1E 7E 82 00 00 00 00 76"},
        {"PRINT 1.5E3", "F5 1D 1B 21 2A 1F 7E 8B 3B 80 00 00 76"},
        {"PRINT 1.2.3", "F5 1D 1B 1E 7E 81 19 99 99 9A 1B 1F 7E 7F 19 99 99 9A 76"},
        {"PRINT 0X10", "F5 1C 7E 00 00 00 00 00 3D 1D 1C 76"},
        {"PRINT 1EX", "F5 1D 2A 7E 81 00 00 00 00 3D 76"},
        {"PRINT 1E+X", "F5 1D 2A 15 7E 81 00 00 00 00 3D 76"},
        {"PRINT .5", "F5 1B 21 7E 80 00 00 00 00 76"},
        {"PRINT -.5", "F5 16 1B 21 7E 80 00 00 00 00 76"},
        {"PRINT \"10\"", "F5 0B 1D 1C 0B 76"},
        {"PRINT 1E-400", "F5 1D 2A 16 20 1C 1C 7E 00 00 00 00 00 76"},
    };
    for (const Case& c : cases) EXPECT_EQ(Body(c.statement), c.body) << c.statement;
    EXPECT_EQ(Warnings(), "");
}

TEST_F(Translation, UnknownEscapeWarnsAndInsertsTheByte) {
    EXPECT_EQ(Body("PRINT \"\\x\""), "F5 0B 78 0B 76");
    EXPECT_EQ(Warnings(), "line 7: warning: unknown escape `x', inserting literally\n");
}

TEST_F(Translation, RejectedInputStopsWithItsMessage) {
    const std::string nonmappable = "line 7: Non-mappable character in input\n";
    const std::string block = "line 7: invalid block graphics escape\n";
    const std::string range = "line 7: exponent out of range (number too big)\n";
    const Case cases[] = {
        {"PRINT \"!\"", nonmappable.c_str()},
        {"PRINT A&B", nonmappable.c_str()},
        {"PRINT \"'\"", nonmappable.c_str()},
        {"PRINT @", nonmappable.c_str()},
        {"REM 100%", nonmappable.c_str()},
        {"REM @", nonmappable.c_str()},
        {"PRINT %", nonmappable.c_str()},              // nothing after the inverse prefix
        {"PRINT \"A~BCDEFGH\"", nonmappable.c_str()},  // 0x7E would be a number marker
        {"PRINT ~", nonmappable.c_str()},
        {"PRINT %~", nonmappable.c_str()},
        {"PRINT \"\\~~\"", ""},  // the grey escape is unchanged
        {"PRINT \\.", block.c_str()},
        {"PRINT \"\\.x\"", block.c_str()},
        {"PRINT 1.8E38", range.c_str()},
        {"PRINT 1E400", range.c_str()},
        {"PRINT 1E-39", range.c_str()},
        {"PRINT 1E-310", range.c_str()},
        {"PRINT 1.7E38", ""},
        {"PRINT 0", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FailureOf(c.statement), c.body) << c.statement;
}

// "PRINT " then 254 times "1+" (8 bytes each) fills 2033 bytes.
std::string NearLimit(int extra_parens) {
    std::string s = "PRINT ";
    for (int i = 0; i < 254; ++i) s += "1+";
    return s + std::string(static_cast<std::size_t>(extra_parens), ')');
}

// The walk every reader of a converted line uses is the encoder's own: the
// body is what the walk gives, and each unit it does not call blank is one
// byte of it (no literal here adds a hidden value).  A tab is dropped even
// in a string or REM text, and REM's byte starts REM text wherever it stands.
TEST(ConvertedLine, TheWalkIsTheEncoders) {
    basforge::Settings extended;
    extended.UseExtended = 1;
    const struct {
        const char* statement;
        bool extended;
        const char* body;
    } cases[] = {
        {"PRINT \"A\tB\"", false, "F5 0B 26 27 0B 76"},
        {"REM A\tB C", false, "EA 26 27 00 28 76"},
        {"PRINT \"%A\\\"\\::\"", false, "F5 0B A6 C0 80 0B 76"},
        {"LET A$=\"REM\"", false, "F1 26 0D 14 0B 37 2A 32 0B 76"},
        {"PRINT \"\\xEA\";A", true, "F5 0B EA 0B 19 26 76"},
        {"REM \\xCD\\x41 \\xq", true, "EA CD 41 00 5C 3D 36 76"},
        {"PRINT\tA\t;B", false, "F5 26 19 27 76"},
        {"PRINT \"\xEA\\\"A\"", false, "F5 0B EA 5C 0B 26 0B 76"},
    };
    for (const auto& c : cases) {
        basforge::Run run{c.extended ? extended : basforge::Settings()};
        std::string body;
        ASSERT_FALSE(run.Translate(c.statement, &body)) << c.statement;
        EXPECT_EQ(Hex(body), c.body) << c.statement;
        std::size_t kept = 0;
        run.WalkStatement([&](const basforge::Run::Unit& unit) {
            kept += unit.kind != basforge::Run::Unit::kBlank;
            return true;
        });
        EXPECT_EQ(kept + 1, body.size()) << c.statement;
    }
}

TEST_F(Translation, LineLimitAdmitsAnElementStartingAt2038) {
    // The fifth ')' starts at 2037, a sixth at 2038 (accepted), a seventh at 2039.
    EXPECT_EQ(FailureOf(NearLimit(6)), "");
    EXPECT_EQ(Bytes(NearLimit(6)).size(), 2040u);
    EXPECT_EQ(FailureOf(NearLimit(7)), "line 7: line too big\n");
}

TEST_F(Translation, LongLiteralAtTheLimitFitsTheBuffer) {
    // A 400-digit literal that starts at 2038 is one element, written whole.
    const std::string s = NearLimit(5) + std::string(400, '0');
    ASSERT_EQ(FailureOf(s), "");
    const std::string body = Bytes(s);
    ASSERT_EQ(body.size(), 2038u + 400 + 6 + 1);
    EXPECT_EQ(Hex(body.substr(2038 + 400)), "7E 00 00 00 00 00 76");
}

struct NumberCase {
    double value;
    const char* bytes;  // "" when out of range
};

std::string Five(double value) {
    int exponent = 0;
    std::uint32_t mantissa = 0;
    if (!basforge::dbl2zx81(value, &exponent, &mantissa)) return "";
    const std::uint8_t b[5] = {static_cast<std::uint8_t>(exponent), static_cast<std::uint8_t>(mantissa >> 24),
                               static_cast<std::uint8_t>(mantissa >> 16), static_cast<std::uint8_t>(mantissa >> 8),
                               static_cast<std::uint8_t>(mantissa)};
    return Hex(b, 5);
}

TEST(Numbers, FiveByteForm) {
    const NumberCase cases[] = {
        {0, "00 00 00 00 00"},
        {1, "81 00 00 00 00"},
        {0.5, "80 00 00 00 00"},
        {10, "84 20 00 00 00"},
        {100, "87 48 00 00 00"},
        {0.1, "7D 4C CC CC CD"},
        {65535, "90 7F FF 00 00"},
        {-5, "83 20 00 00 00"},  // the hidden value is always positive
        {0.75, "80 40 00 00 00"},
        {3.14, "82 48 F5 C2 8F"},
        {0.9999999999, "81 00 00 00 00"},  // rounds up to 1, not down to 0.5
        {1.9999999999, "82 00 00 00 00"},
        {1.7e38, "FF 7F C9 9E 3C"},
        {0x1p-129, "00 00 00 00 00"},  // the smallest accepted value: exponent byte 0
        {0x1.8p-129, "00 40 00 00 00"},
        {0x1p-128, "01 00 00 00 00"},
        {0x1p127, ""},
        {1.8e38, ""},
        {0x1.ffffffffp126, ""},  // would carry into 2^127
        {0x1.fffffffep126, "FF 7F FF FF FF"},
        {1e-39, ""},
        {4.9e-324, ""},
    };
    for (const NumberCase& c : cases) EXPECT_EQ(Five(c.value), c.bytes) << c.value;
}

TEST(Numbers, StartRuleAndExtent) {
    struct {
        const char* text;
        bool starts;
        int extent;
    } cases[] = {
        {"5", true, 1},     {"-5", true, 2},    {"+5", true, 2},   {".5", true, 2},  {"-.5", true, 3},
        {"+.5x", true, 3},  {"-x", false, 0},   {".x", true, 1},   {"-.", false, 0}, {".E-3", true, 4},
        {"1.2.3", true, 3}, {"1.5E3", true, 5}, {"1e-5", true, 4}, {"1EX", true, 2}, {"1E+X", true, 3},
        {"12.", true, 3},   {"0X10", true, 1},
    };
    for (const auto& c : cases) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(c.text);
        EXPECT_EQ(basforge::NumberStartsAt(p), c.starts) << c.text;
        if (c.starts) {
            EXPECT_EQ(basforge::NumberExtent(p), c.extent) << c.text;
        }
    }
}

// The literal's hidden bytes as the plain rule reads: the nearest double
// (strtod), then the five-byte form.
std::string PlainHidden(const std::string& text) { return Five(std::strtod(text.c_str(), nullptr)); }

TEST(Numbers, HiddenValueIsTheNearestDoubleRounded) {
    // Literals of every shape: digit counts about the fast path's 15-digit
    // and 10^22 edges, leading and trailing zeros, points and exponents.
    std::mt19937 random(1981);
    auto digits = [&](int count) { return testing_support::RandomDigits(random, count); };
    for (int round = 0; round < 50000; ++round) {
        std::string text = digits(static_cast<int>(random() % 19));
        if (random() % 2) text += "." + digits(static_cast<int>(random() % 19));
        if (text.empty() || text == ".") text += "7";
        if (random() % 3 == 0) {
            text += random() % 2 ? "E" : "e";
            if (random() % 2) text += random() % 2 ? "-" : "+";
            text += std::to_string(random() % 45);
        }
        const auto* p = reinterpret_cast<const std::uint8_t*>(text.c_str());
        ASSERT_EQ(basforge::NumberExtent(p), static_cast<int>(text.size())) << text;
        std::uint8_t five[5];
        const std::string expected = PlainHidden(text);
        if (expected.empty()) {
            EXPECT_FALSE(basforge::HiddenNumber(p, static_cast<int>(text.size()), five, basforge::kNearestRule))
                << text;
        } else {
            ASSERT_TRUE(basforge::HiddenNumber(p, static_cast<int>(text.size()), five, basforge::kNearestRule)) << text;
            ASSERT_EQ(Hex(five, 5), expected) << text;
        }
    }
}

TEST(CharacterSet, MappingAndBlockGraphics) {
    const basforge::Run run{basforge::Settings()};
    EXPECT_EQ(run.ASCIIToZXChar('A', 1), 0x26);
    EXPECT_EQ(run.ASCIIToZXChar('a', 1), 0x26);
    EXPECT_EQ(run.ASCIIToZXChar('Z', 1), 0x3F);
    EXPECT_EQ(run.ASCIIToZXChar('0', 1), 0x1C);
    EXPECT_EQ(run.ASCIIToZXChar('9', 1), 0x25);
    EXPECT_EQ(run.ASCIIToZXChar('#', 1), 0x0C);
    EXPECT_EQ(run.ASCIIToZXChar(0xF5, 1), 0xF5);
    // every escape gives its own code, in table order
    const std::uint8_t codes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                  0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A};
    for (int i = 0; i < basforge::kBlockGraphics; ++i) {
        const std::uint8_t esc[4] = {'\\', static_cast<std::uint8_t>(basforge::lookup[i][0]),
                                     static_cast<std::uint8_t>(basforge::lookup[i][1]), 0};
        EXPECT_EQ(run.BlockGraphic(esc, 1), codes[i]) << basforge::lookup[i];
    }
}

// ------------------------------------------------ the keyword search, plainly
namespace plain {

bool IsLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The tokenizer written as the table walk reads, with no index: the shadow
// copy, the REM cut, then every spelling in table order searched through
// the whole shadow copy from its start.  Spellings without letters (<>, >=,
// <=, **) are taken wherever they stand.  Returns the working line from
// buf[0] over the statement's original length.
std::string Tokenize(const std::string& statement) {
    std::string work = " " + statement;
    const std::size_t start = 1;
    std::string shadow;
    bool in_quotes = false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = start; i < work.size(); ++i) {
        const char c = work[i];
        // \ and % take the next character with them (a block graphic the
        // two after it): a quote among those is a character, no delimiter.
        std::size_t unit = 1;
        if (c == '%' && i + 1 < work.size()) unit = 2;
        if (c == '\\' && i + 1 < work.size())
            unit = std::string(" !#',.:;@~").find(work[i + 1]) != std::string::npos && i + 2 < work.size() ? 3 : 2;
        if (unit > 1 && (in_quotes || work[i + 1] == '"')) {
            for (std::size_t k = 0; k < unit; ++k) shadow += in_quotes ? ' ' : lower(work[i + k]);
            i += unit - 1;
            continue;
        }
        if (c == '"') in_quotes = !in_quotes;
        shadow += (in_quotes && c != '"') ? ' ' : lower(c);
    }
    auto at = [&](std::size_t i) -> std::uint8_t {
        return i < shadow.size() ? static_cast<std::uint8_t>(shadow[i]) : 0;
    };
    auto before = [&](std::size_t i) -> std::uint8_t { return i > 0 ? static_cast<std::uint8_t>(shadow[i - 1]) : ' '; };
    std::size_t end = shadow.size();  // the REM cut ends the searched statement
    std::size_t rem = shadow.find("rem");
    while (rem != std::string::npos && (IsLetter(before(rem)) || IsLetter(at(rem + 3))))
        rem = shadow.find("rem", rem + 1);
    if (rem != std::string::npos) {
        const std::size_t marked = at(rem + 3) == ' ' ? 3 : 2;
        shadow[rem] = work[start + rem] = 0;
        for (std::size_t k = 1; k <= marked; ++k) shadow[rem + k] = work[start + rem + k] = 1;
        end = rem;
    }
    for (int n = 0; n < basforge::kTokenPairs; ++n) {
        for (const char* spelling : {basforge::tokens[n].main, basforge::tokens[n].alt}) {
            const std::size_t toklen = std::strlen(spelling);
            if (toklen == 0) continue;
            bool has_letter = false;
            for (const char* s = spelling; *s; ++s) has_letter = has_letter || IsLetter(static_cast<std::uint8_t>(*s));
            for (std::size_t i = shadow.find(spelling); i != std::string::npos && i + toklen <= end;
                 i = shadow.find(spelling, i + toklen)) {
                if (has_letter && (IsLetter(before(i)) || IsLetter(at(i + toklen)))) continue;
                shadow[i] = work[start + i] = static_cast<char>(basforge::TokenCode(n));
                for (std::size_t k = 1; k < toklen; ++k) shadow[i + k] = work[start + i + k] = 1;
                for (std::size_t s = start + i + toklen; s < work.size() && work[s] == ' '; ++s) work[s] = 1;
            }
        }
    }
    return work;
}

}  // namespace plain

TEST(Tokens, IndexedSearchEqualsThePlainTableWalk) {
    // Statements built from spellings in mixed case, their overlaps, signs,
    // strings, REM and letters, so that keywords touch, overlap and hide.
    std::vector<std::string> pieces = {" ", "  ", "\"", "<", ">",  "=",    "*",   "$",    "a", "x", "e", "m",
                                       "1", "(",  ":",  "%", "\\", "\\\"", "rem", "REM ", "o", "t", "n"};
    for (int n = 0; n < basforge::kTokenPairs; ++n)
        for (const char* spelling : {basforge::tokens[n].main, basforge::tokens[n].alt})
            if (spelling[0]) pieces.push_back(spelling);
    std::mt19937 random(81);
    for (int round = 0; round < 20000; ++round) {
        std::string statement;
        const int count = 1 + static_cast<int>(random() % 12);
        for (int k = 0; k < count; ++k) {
            std::string piece = pieces[random() % pieces.size()];
            for (char& c : piece)
                if (random() % 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            statement += piece;
        }
        basforge::Run run{basforge::Settings()};
        ASSERT_EQ(Hex(run.Tokenized(statement)), Hex(plain::Tokenize(statement))) << statement;
    }
}

}  // namespace

namespace {

// Directive numbers are decimal (leading zeros too) or 0x hexadecimal.
TEST(Directives, NumbersAreDecimalOrHexadecimal) {
    basforge::Settings extended;
    extended.UseExtended = 1;
    const struct {
        const char* text;
        const char* failure;
    } cases[] = {
        {"#!autorun 010\n8 PRINT\n10 PRINT\n", ""},
        {"#!autorun 0x0A\n8 PRINT\n10 PRINT\n", ""},
        {"#!autorun 09\n9 STOP\n10 PRINT\n", ""},
        {"#!autorun 1e1\n10 PRINT\n", "line 1: bad directive: expected a number\n"},
        {"#!autorun -10\n10 PRINT\n", "line 1: bad directive: expected a number\n"},
        {"#!autorun 010\n8 PRINT\n", "line 1: #!autorun names line 10, which is not in the program\n"},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        const basforge::Conversion converted = basforge::ConvertText(extended, text.data(), text.size());
        EXPECT_EQ(converted.failure ? converted.failure->Text() : "", c.failure) << c.text;
        if (converted.failure) continue;
        // NXTLIN names the second record, or the first for line 9.
        const int nxtlin = converted.image[basforge::sv::NXTLIN - basforge::kSysVarsAddr] |
                           converted.image[basforge::sv::NXTLIN - basforge::kSysVarsAddr + 1] << 8;
        const int first_record_size =
            4 + (converted.image[basforge::kSysVarsSize + 2] | converted.image[basforge::kSysVarsSize + 3] << 8);
        EXPECT_EQ(nxtlin, basforge::kProgramAddr + (text.find("9 STOP") != std::string::npos ? 0 : first_record_size))
            << c.text;
    }
}

}  // namespace

namespace {

// The program area's line records of a text converted with -e, as hex.
std::string ProgramOf(const std::string& text, std::string* failure) {
    basforge::Settings extended;
    extended.UseExtended = 1;
    const basforge::Conversion converted = basforge::ConvertText(extended, text.data(), text.size());
    *failure = converted.failure ? converted.failure->Text() : "";
    if (converted.failure) return "";
    const int d_file = converted.image[basforge::sv::D_FILE - basforge::kSysVarsAddr] |
                       converted.image[basforge::sv::D_FILE - basforge::kSysVarsAddr + 1] << 8;
    std::string hex;
    char b[4];
    for (int a = basforge::kProgramAddr; a < d_file; ++a)
        std::snprintf(b, sizeof b, "%02X ", converted.image[static_cast<std::size_t>(a - basforge::kSysVarsAddr)]),
            hex += b;
    return hex;
}

// #!asm lines put their code into the REM line before them, where the
// ZX81 holds it: at 16514 for the first line, labels and $ by that place.
TEST(Directives, AssemblyGoesIntoTheRemBeforeIt) {
    const struct {
        const char* text;
        const char* program;
        const char* failure;
    } cases[] = {
        {"1 REM\n#!asm start: LD BC,start\n#!asm  RET\n10 PRINT USR 16514\n",
         "00 01 06 00 EA 01 82 40 C9 76 00 0A 0E 00 F5 D4 1D 22 21 1D 20 7E 8F 01 04 00 00 76 ", ""},
        // after the REM's own text, before its NEWLINE; a jump back by $
        {"1 REM X\n#!asm  JR $\n", "00 01 05 00 EA 3D 18 FE 76 ", ""},
        // the code of the last line ends the text
        {"5 REM\n#!asm  DB 1,2\n#!asm  DW 0x1234\n", "00 05 06 00 EA 01 02 34 12 76 ", ""},
        // a #!no-newline line: the code is its last bytes
        {"#!no-newline\n1 REM\n#!asm  NOP\n", "00 01 02 00 EA 00 ", ""},
        {"#!asm  NOP\n1 REM\n", "", "line 1: bad directive: #!asm continues a REM line: put it right after one\n"},
        {"1 PRINT\n#!asm  NOP\n", "", "line 2: bad directive: #!asm continues a REM line: put it right after one\n"},
        {"1 REM\n#!asm  NOP\n#!asm  LD A,(HL\n", "", "line 3: #!asm: `(HL': a ) expected\n"},
        {"1 REM\n#!asm  JP nowhere\n2 STOP\n", "", "line 2: #!asm: `nowhere' names a label the block does not have\n"},
        // the code's fault comes first, whatever the line after it holds
        {"1 REM\n#!asm  BOGUS\nPRINT\n", "", "line 2: #!asm: `BOGUS' is no Z80 instruction\n"},
        {"10 REM\n#!asm  BOGUS\n#!autorun 5\n", "", "line 2: #!asm: `BOGUS' is no Z80 instruction\n"},
        // a blank line or a comment goes on with the block
        {"1 REM\n#!asm  JR later\n\n# a comment\n#!asm later: RET\n", "00 01 05 00 EA 18 00 C9 76 ", ""},
    };
    for (const auto& c : cases) {
        std::string failure;
        EXPECT_EQ(ProgramOf(c.text, &failure), c.program) << c.text;
        EXPECT_EQ(failure, c.failure) << c.text;
    }
    // A label of the code, named from BASIC after it, is its address; in a
    // string it is no label (and @ no ZX81 character).
    std::string by_label, by_number, failure;
    by_label = ProgramOf("1 REM\n#!asm  NOP\n#!asm start: RET\n10 RAND USR @start+1\n", &failure);
    by_number = ProgramOf("1 REM\n#!asm  NOP\n#!asm start: RET\n10 RAND USR 16515+1\n", &failure);
    EXPECT_EQ(by_label, by_number);
    EXPECT_FALSE(by_label.empty());
    ProgramOf("1 REM\n#!asm start: RET\n10 PRINT \"@start\"\n", &failure);
    EXPECT_EQ(failure, "line 3: Non-mappable character in input\n");
    ProgramOf("10 RAND USR @start\n1 REM\n#!asm start: RET\n", &failure);
    EXPECT_EQ(failure, "line 1: Non-mappable character in input\n");  // a label is known after its block
}

}  // namespace
