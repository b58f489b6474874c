// Reading images in-process: the checker, and the lister's text proven
// against the converter.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "run.h"
#include "image_check.h"
#include "listing.h"
#include "support.h"

using namespace basforge;
using testing_support::SysVar16;

namespace {

// The body the converter gives a statement, NEWLINE included.
std::string BodyOf(const std::string& statement) {
    Run run{Settings()};
    std::string body;
    if (const auto failure = run.Translate(statement, &body)) throw Stopped{*failure};
    return body;
}

// An image as the converter writes it, of the numbered statements.
std::string ImageOf(const std::vector<std::pair<int, std::string>>& lines) {
    std::string text;
    for (const auto& [number, statement] : lines) text += std::to_string(number) + " " + statement + "\n";
    const Conversion conversion = ConvertText(Settings(), text.data(), text.size());
    EXPECT_FALSE(conversion.failure);
    return std::string(conversion.image.begin(), conversion.image.end());
}

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

LineRecord Record(int number, const std::string& body) {
    return {number, reinterpret_cast<const std::uint8_t*>(body.data()), static_cast<int>(body.size()), 0};
}

// --------------------------------------------------------------- listing

TEST(ListLine, StatementsListAsAZX81ListsThemAndConvertBack) {
    const std::pair<const char*, const char*> cases[] = {
        {"print a", "PRINT A"},
        {"if a<>b then goto 10", "IF A<>B THEN GOTO 10"},
        {"let a=int(rnd*10)+1", "LET A=INT (RND*10)+1"},
        {"go sub 100", "GOSUB 100"},
        {"randomize", "RAND"},
        {"print at 1,2;tab 3;\"X\"", "PRINT AT 1,2;TAB 3;\"X\""},
        {"print a$( to 5)", "PRINT A$( TO 5)"},
        {"print a**2;pi;inkey$", "PRINT A**2;PI;INKEY$"},
        {"let x=a and not b or c", "LET X=A AND NOT B OR C"},
        {"for i=1 to 10 step .5", "FOR I=1 TO 10 STEP .5"},
        {"print 1.5e3;2e-3;1ea", "PRINT 1.5E3;2E-3;1EA"},
        {"rem  two   spaces, print kept", "REM  TWO   SPACES, PRINT KEPT"},
        {"rem", "REM"},
        {"", ""},
        {"print \"  a  b \"", "PRINT \"  A  B \""},
        {"print \"\\::\\' \\.:\\##\\~~\\!!\";\\  ;\\''", "PRINT \"\\::\\' \\.:\\##\\~~\\!!\";\\  ;\\''"},
        {"print \"%h%i% %t%h%e%r%e\"", "PRINT \"%H%I% %T%H%E%R%E\""},
        {"print \"say \\\"hi\\\" %\"\"", "PRINT \"SAY \\\"HI\\\" %\"\""},
        {"print \"#$()?;:,.<>=+-*/\"", "PRINT \"#$()?;:,.<>=+-*/\""},
        {"print \"a\\\"to b\"", "PRINT \"A\\\"TO B\""},  // a token after an escaped quote
        {"print [", "PRINT ["},                          // a code the converter passes through
        // names with digits, and literals straight after them or after another literal
        {"let x13=ab12+score100*p2q3", "LET X13=AB12+SCORE100*P2Q3"},
        {"print x1 23;n123 1e;x1e 5;0x10", "PRINT X1 23;N123 1E;X1E 5;0X10"},
        {"print 5 12;1e 5;1.5.5", "PRINT 5 12;1E 5;1.5.5"},
        {"rem ~~ and \\ kept", "REM ~~ AND \\ KEPT"},  // ~ is 0x7E in REM text
    };
    for (const auto& [statement, listed] : cases) {
        const std::string body = BodyOf(statement);
        const ListedLine l = ListLine(Record(10, body), 0);
        EXPECT_EQ(l.text, std::string("10") + (*listed ? " " : "") + listed) << statement;
        EXPECT_TRUE(l.exact) << statement << ": " << l.reason;
        EXPECT_EQ(l.comment, "") << statement;
    }
}

// Bodies a ZX81 or another converter wrote, which the converter's usual
// spelling would not give back.
// Every token as the ZX81's own ROM spells it: its token table (at 0x0111,
// each spelling's last character inverted, from the code 0xC0 after a
// leading "?", then RND, INKEY$ and PI) against the lister's spelling and
// the converter's, which must read the ROM's spelling as that token.
TEST(Tokens, AsTheROMSpellsThem) {
    if (testing_support::RomFile().empty()) GTEST_SKIP() << testing_support::kNoRom << ": the test is skipped";
    const std::string rom = testing_support::ReadFile(testing_support::RomFile());
    const std::string charset = " ??????????\"#$:?()><=+-*/;,.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::string> spellings(1);
    for (std::size_t at = 0x111; spellings.size() < 69; ++at) {
        const auto c = static_cast<std::uint8_t>(rom[at]);
        spellings.back() += charset[c & 0x3F];
        if (c & 0x80) spellings.emplace_back();
    }
    for (int code = 0x40; code <= 0xFF; ++code) {
        if (code > 0x42 && code < 0xC0) continue;
        const std::string& rom_spelling =
            spellings[static_cast<std::size_t>(code >= 0xC0 ? code - 0xC0 + 1 : code - 0x40 + 65)];
        EXPECT_EQ(TokenSpelling(static_cast<std::uint8_t>(code)), rom_spelling) << std::hex << code;
        if (code == tok::QUOTE_IMAGE || code == tok::UNUSED_C3) continue;
        // The converter reads the ROM's spelling as this token.
        const int pair = code >= 0xC0 ? 0xFF - code : 0xFF - (code + kWorkRnd - 0x40);
        std::string main = tokens[pair].main, alt = tokens[pair].alt;
        for (char& ch : main) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (char& ch : alt) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(main == rom_spelling || alt == rom_spelling) << std::hex << code << " " << rom_spelling;
    }
}

TEST(ListLine, ImportedBodies) {
    const std::string five = Bytes({0x7E, 0x83, 0x20, 0, 0, 0});  // the hidden 5
    struct Case {
        std::string body;
        const char* text;
        bool exact;
        const char* reason;  // a part of the reason
    } cases[] = {
        // A name whose letters spell a keyword is written apart.
        {Bytes({0xF1, 0x38, 0x39, 0x2A, 0x35, 0x1D, 0x14, 0x21}) + five + "\x76", "LET S T E P1=5", true, ""},
        // Two multiplication signs that are not the power token.
        {Bytes({0xF5, 0x26, 0x17, 0x17, 0x27, 0x76}), "PRINT A* *B", true, ""},
        // GO as a name before the TO token.
        {Bytes({0xF5, 0x2C, 0x34, 0xDF, 0x27, 0x76}), "PRINT G O TO B", true, ""},
        {Bytes({0xF1, 0x26, 0x14, 0x21, 0x7E, 0x82, 0x20, 0, 0, 0, 0x76}), "LET A=5", false,
         "the hidden value of the number at byte 4 differs from its text: the image holds 7E 82 20 00 00 00, "
         "the text gives 7E 83 20 00 00 00"},
        {Bytes({0xEA, 0x2A, 0x0C, 0x40, 0xC9, 0x76}), "REM E#RND TAN", false,
         "2 byte(s) cannot be written in basforge text, the first at byte 3: 0x40 (RND) in REM text"},
        {Bytes({0xEA, 0xA6, 0x76}), "REM %A", false, "0xA6 in REM text"},
        {Bytes({0xF5, 0x0B, 0x26, 0x00, 0xD9, 0x00, 0x27, 0x0B, 0x76}), "PRINT \"A OR  B\"", false,
         "byte 4 is the token OR inside a string"},
        {Bytes({0xF5, 0xC3, 0x76}), "PRINT ?", false, "the first at byte 1: 0xC3"},
        // A code with no character that the unknown escape puts in as it stands.
        {Bytes({0xF5, 0x43, 0x0B, 0x78, 0x0B, 0x76}), "PRINT \\C\"\\x\"", true, ""},
        {Bytes({0xEA, 0x26, 0x5C, 0x76}), "REM A\\", false, "ends with a backslash"},
        {Bytes({0xF5, 0x26}), "PRINT A", false, "does not end with NEWLINE"},
        {Bytes({0xF5, 0x1D, 0x7E, 0x81, 0x76}), "PRINT 1", false, "cut off"},
        {Bytes({0xEA}) + std::string(990, '\x26') + "\x76", nullptr, false, "basforge reads at most 989"},
    };
    for (const Case& c : cases) {
        const ListedLine l = ListLine(Record(10, c.body), 0);
        if (c.text) {
            EXPECT_EQ(l.text, std::string("10 ") + c.text) << c.reason;
        }
        EXPECT_EQ(l.exact, c.exact) << c.text << ": " << l.reason;
        EXPECT_NE(l.reason.find(c.reason), std::string::npos) << l.reason;
        if (!c.exact) {
            EXPECT_EQ(l.comment.rfind("# basforge-list: line 10 is not exact: " + l.reason + "\n", 0), 0u);
        }
    }
}

TEST(ListLine, CodesWithNoCharacterAreDumpedInHex) {
    const std::string body = Bytes({0xEA, 0xC9, 0x76});
    const ListedLine l = ListLine(Record(1, body), 0);
    EXPECT_FALSE(l.exact);
    EXPECT_NE(l.comment.find("# the image holds these 3 bytes:\n#   EA C9 76\n"), std::string::npos) << l.comment;
}

TEST(ListLine, LineNumbersBasforgeCannotWrite) {
    const std::string body = BodyOf("cls");
    const struct {
        int number, previous;
        const char* reason;
    } cases[] = {
        {0, 0, "its number 0 is outside 1 to 9999"},
        {10000, 0, "its number 10000 is outside 1 to 9999"},
        {10, 10, "its number 10 is not greater than the one before (10)"},
        {5, 10, "its number 5 is not greater than the one before (10)"},
    };
    for (const auto& c : cases) {
        const ListedLine l = ListLine(Record(c.number, body), c.previous);
        EXPECT_FALSE(l.exact);
        EXPECT_EQ(l.reason, c.reason);
        EXPECT_EQ(l.text, std::to_string(c.number) + " CLS");
    }
    EXPECT_TRUE(ListLine(Record(9999, body), 9998).exact);
}

TEST(PreviewLine, ShowsWhatAZX81Shows) {
    // (A quote image leaves the converter's string tracking out of step, so it comes last.)
    const std::string body = BodyOf("print \"\\' \\.:\\##\\,,\\~~\\@@%a%b#\";pi;a$( to 2);\"\\\"\"");
    EXPECT_EQ(PreviewLine(Record(20, body)),
              "20 PRINT \"\u2598\u259F\u2592\U0001FB8F\U0001FB8E\x1b[7m\u2592AB\x1b[27m\u00A3\";PI;A$( TO 2);\"\"\"\"");
}

// ----------------------------------------------------------------- checker

std::string Check(const std::string& image, ImageLayout* layout = nullptr) {
    ImageLayout l;
    std::string problem;
    const bool ok = CheckImage(reinterpret_cast<const std::uint8_t*>(image.data()), image.size(), &l, &problem);
    if (layout) *layout = l;
    return ok ? "ok" : problem;
}

void Poke16(std::string* image, int address, int value) {
    const auto at = static_cast<std::size_t>(address - 0x4009);
    (*image)[at] = static_cast<char>(value);
    (*image)[at + 1] = static_cast<char>(value >> 8);
}

TEST(CheckImage, AcceptsWhatTheConverterAndAZX81Write) {
    const std::string image = ImageOf({{10, "print 1"}, {20, "goto 10"}});
    ImageLayout l;
    ASSERT_EQ(Check(image, &l), "ok");
    EXPECT_EQ(l.lines, 2);
    EXPECT_EQ(l.autorun_line, -1);
    EXPECT_FALSE(l.collapsed);
    // A ZX81 saves up to E_LINE, without the edit line.
    EXPECT_EQ(Check(image.substr(0, image.size() - 1)), "ok");

    // Auto-run: NXTLIN at the second record.
    std::string autorun = image;
    Poke16(&autorun, 0x4029, 0x407D + 4 + 9);
    ASSERT_EQ(Check(autorun, &l), "ok");
    EXPECT_EQ(l.autorun_line, 20);

    // A collapsed display file (25 NEWLINEs) with variables behind it.
    const int program = SysVar16(image, 0x400C) - 0x407D;
    std::string collapsed = image.substr(0, static_cast<std::size_t>(116 + program)) + std::string(25, '\x76') +
                            Bytes({0x46, 0, 0, 0, 0, 0, 0x80});
    const int d = 0x407D + program;
    Poke16(&collapsed, 0x4010, d + 25);
    Poke16(&collapsed, 0x4014, d + 25 + 7);
    ASSERT_EQ(Check(collapsed, &l), "ok");
    EXPECT_TRUE(l.collapsed);
    EXPECT_EQ(l.vars_end - l.display_end, 7u);
}

TEST(CheckImage, RejectsDamage) {
    const std::string good = ImageOf({{10, "print 1"}, {20, "goto 10"}});
    const int d = SysVar16(good, 0x400C), v = SysVar16(good, 0x4010), e = SysVar16(good, 0x4014);
    auto with = [&](int address, int value) {
        std::string image = good;
        Poke16(&image, address, value);
        return image;
    };
    std::string no_display = good, no_end_marker = good;
    no_display[static_cast<std::size_t>(d - 0x4009)] = 0;
    no_end_marker[static_cast<std::size_t>(e - 0x4009 - 1)] = 0;
    const std::pair<std::string, const char*> cases[] = {
        {good.substr(0, 115), "too short for an image: 115 bytes"},
        {good + std::string(49143, '\0'), "too big for an image"},
        {with(0x400C, 0x4000), "the system variables are out of order: D_FILE 0x4000"},
        {with(0x4010, d), "the system variables are out of order"},
        {with(0x4014, v), "the system variables are out of order"},
        {good.substr(0, static_cast<std::size_t>(e - 0x4009 - 1)), "point past the end of the file"},
        {with(0x4014, 0xFFFF), "point past the end of the file"},
        {with(0x407D + 2, 200), "line 10 at 0x407D claims 200 bytes, past the end of the program"},
        {with(0x400C, d - 2), "does not start with NEWLINE"},
        {no_display, "the display file at 0x"},
        {no_end_marker, "end marker"},
    };
    for (const auto& [image, problem] : cases)
        EXPECT_NE(Check(image).find(problem), std::string::npos) << problem << " / " << Check(image);
}

// Whatever a cut-off or garbled image holds, checking and listing it stays
// inside the file.
TEST(CheckImage, EveryCutAndEveryByteFlipIsSafe) {
    const std::string good = ImageOf({{10, "rem x"}, {20, "print \"\\::\";1.5"}, {30, "goto 10"}});
    auto list_all = [](const std::string& image) {
        ImageLayout l;
        std::string problem;
        const auto* data = reinterpret_cast<const std::uint8_t*>(image.data());
        if (!CheckImage(data, image.size(), &l, &problem)) return;
        LineRecord line;
        int previous = 0;
        for (std::size_t at = kSysVarsSize; NextLine(data, l, &at, &line);) {
            ASSERT_LE(line.offset + 4 + static_cast<std::size_t>(line.length), l.program_end);
            ListLine(line, previous);
            PreviewLine(line);
            previous = line.number;
        }
    };
    for (std::size_t n = 0; n < good.size(); ++n) list_all(good.substr(0, n));
    for (std::size_t at = 0; at < 116 + 40; ++at)
        for (int bit = 0; bit < 8; ++bit) {
            std::string image = good;
            image[at] = static_cast<char>(image[at] ^ (1 << bit));
            list_all(image);
        }
}

// ------------------------------------------------ the extended form, as a property

// Images of the kinds real ones are: REM lines holding any bytes, code
// after a 1 REM's NEWLINE, line 0 and lines out of order, hidden values
// unlike their digits, variables, full, collapsed and odd display files,
// odd system variables, files that end at E_LINE or after it.
std::string GeneratedImage(std::mt19937& rng) {
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    auto bytes = [&](int n) {
        std::string b;
        for (int k = 0; k < n; ++k) b += static_cast<char>(pick(0, 255));
        return b;
    };
    std::string program;
    for (int lines = pick(0, 6); lines > 0; --lines) {
        std::string body;
        switch (pick(0, 4)) {
        case 0: body = BodyOf("rem x").substr(0, 1) + bytes(pick(0, 300)) + "\x76"; break;  // machine code in a REM
        case 1: body = "\xEA" + bytes(pick(0, 40)) + "\x76" + bytes(pick(1, 60)); break;    // code after the NEWLINE
        case 2:
            body = BodyOf("print 1;x13;\"hi\\::\"");
            body[4] = static_cast<char>(pick(0, 255));
            break;                                 // a hidden value changed
        case 3: body = bytes(pick(0, 20)); break;  // anything, perhaps no NEWLINE
        default: body = BodyOf("let a=2**b");
        }
        const int number = pick(0, 3) ? pick(0, 16383) : 0;
        program += static_cast<char>(number >> 8);
        program += static_cast<char>(number);
        program += static_cast<char>(body.size());
        program += static_cast<char>(body.size() >> 8);
        program += body;
    }
    if (pick(0, 3) == 0) program += bytes(pick(1, 30));  // no line records after the lines
    std::string display = "\x76";
    const int kind = pick(0, 2);
    for (int row = 0; row < 24; ++row) {
        const int len = kind == 0 ? 32 : kind == 1 ? 0 : pick(0, 40);
        for (int k = 0; k < len; ++k)
            display += static_cast<char>(kind == 2 ? pick(0, 255) : pick(0, 1) ? 0 : pick(0, 0xBF));
        display += "\x76";
    }
    std::string vars = pick(0, 1) ? bytes(pick(0, 200)) + "\x80" : std::string("\x80");
    std::string sysvars = bytes(116);
    const int d = 0x407D + static_cast<int>(program.size());
    const int v = d + static_cast<int>(display.size());
    const int e = v + static_cast<int>(vars.size());
    auto put16 = [&](int address, int value) {
        const auto at = static_cast<std::size_t>(address - 0x4009);
        sysvars[at] = static_cast<char>(value);
        sysvars[at + 1] = static_cast<char>(value >> 8);
    };
    put16(0x400C, d);
    put16(0x4010, v);
    put16(0x4014, e);
    if (pick(0, 1)) put16(0x4029, 0x407D);  // auto-run from the first record
    const std::string tail = pick(0, 2) ? bytes(pick(0, 3)) : std::string();
    return sysvars + program + display + vars + tail;
}

TEST(ExtendedListing, EveryGeneratedImageComesBack) {
    std::mt19937 rng(16383);
    for (int round = 0; round < 300; ++round) {
        const std::string image = GeneratedImage(rng);
        const auto* data = reinterpret_cast<const std::uint8_t*>(image.data());
        ImageLayout layout;
        std::string problem;
        ASSERT_TRUE(CheckLoadable(data, image.size(), &layout, &problem)) << problem;
        bool proven = false;
        const std::string text = ListImageExtended(data, image.size(), layout, &proven, &problem);
        ASSERT_TRUE(proven) << problem << "\n" << text;
        // The proof's own word is not enough: the text converts back, byte
        // for byte, to the image.
        Settings settings;
        settings.UseExtended = 1;
        const Conversion again = ConvertText(settings, text.data(), text.size());
        ASSERT_FALSE(again.failure) << again.failure->Text();
        ASSERT_EQ(std::string(again.image.begin(), again.image.end()), image) << text;
    }
}

}  // namespace
