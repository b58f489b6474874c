// Renumbering and labels form: what the texts become, and that the programs
// still do what they did: renumbered, a program runs on the ZX81 (our own,
// with the genuine ROM) to the same screen and report code; in labels form
// and back it converts to the same image.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "basforge.h"
#include "program_generator.h"
#include "renumber.h"
#include "support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

using basforge::Renumbered;

const std::string kProgram =
    "# a game\n"
    "5 REM START\n"
    "7 PRINT \"GOTO 7\"\n"
    "9 IF A THEN GOTO 7\n"
    "12 GOSUB 90\n"   // no line 90: the ZX81 goes on at 100
    "15 GOTO A*10\n"  // computed
    "17 RUN 15\n"
    "18\n"
    "19 LIST 2000\n"  // past the end, and past the new end too
    "20 STOP\n"
    "100 RETURN\n";

TEST(Renumber, TextsAsWritten) {
    Renumbered r;
    std::string error;
    ASSERT_TRUE(basforge::RenumberText(kProgram, 100, 5, &r, &error)) << error;
    EXPECT_EQ(r.text,
              "# a game\n100 REM START\n105 PRINT \"GOTO 7\"\n110 IF A THEN GOTO 105\n115 GOSUB 145\n"
              "120 GOTO A*10\n125 RUN 120\n130\n135 LIST 2000\n140 STOP\n145 RETURN\n");
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].line, 6);
    EXPECT_EQ(r.warnings[0].column, 4);
    EXPECT_EQ(r.warnings[0].message, "the target of GOTO is computed: it cannot be moved with its line");

    ASSERT_TRUE(basforge::ToLabelsForm(kProgram, &r, &error)) << error;
    EXPECT_EQ(r.text,
              "# a game\nREM START\n@L7:\nPRINT \"GOTO 7\"\nIF A THEN GOTO @L7\nGOSUB @L100\n@L15:\nGOTO A*10\n"
              "RUN @L15\n \nLIST @L2000\nSTOP\n@L100:\nRETURN\n@L2000:\n");
    Renumbered back;
    ASSERT_TRUE(basforge::ToNumberedForm(r.text, 10, 10, &back, &error)) << error;
    EXPECT_EQ(back.text,
              "# a game\n10 REM START\n20 PRINT \"GOTO 7\"\n30 IF A THEN GOTO 20\n40 GOSUB 100\n50 GOTO A*10\n"
              "60 RUN 50\n70\n80 LIST 110\n90 STOP\n100 RETURN\n");

    // What basforge refuses is refused, with its message.
    EXPECT_FALSE(basforge::RenumberText("10 PRINT ~\n", 10, 10, &r, &error));
    EXPECT_EQ(error, "line 1: Non-mappable character in input");
    EXPECT_FALSE(basforge::RenumberText("10 STOP\n20 STOP\n", 9990, 10, &r, &error));
    EXPECT_EQ(error, "the lines would be numbered past 9999: give a smaller start or step");
}

std::string Convert(const std::string& text, const basforge::Settings& settings, bool* ok) {
    const basforge::Conversion converted = basforge::ConvertText(settings, text.data(), text.size());
    *ok = !converted.failure;
    return std::string(converted.image.begin(), converted.image.end());
}

// The programs to renumber: the examples in line numbers form, and generated ones.
std::vector<std::string> Programs() {
    std::vector<std::string> programs;
    for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR))
        if (entry.path().extension() == ".bas" && !FileExists(Sibling(entry.path().string(), ".args")))
            programs.push_back(ReadFile(entry.path().string()));
    ProgramGenerator generator(1982);
    for (int i = 0; i < 40; ++i) programs.push_back(generator.Program());
    return programs;
}

// What names a line moves with it, however the line around it is written.
TEST(Renumber, EveryNameOfALineMoves) {
    const struct {
        const char* text;
        int start, step;
        const char* renumbered;
    } cases[] = {
        // an inverse quote inside a string ends nothing: the GOTO after it is seen
        {"10 IF INKEY$=\"%\"\" THEN GOTO 30\n20 GOTO 10\n30 STOP\n", 100, 10,
         "100 IF INKEY$=\"%\"\" THEN GOTO 120\n110 GOTO 100\n120 STOP\n"},
        {"10 PRINT \"\\\"\";\n20 GOTO 10\n", 5, 5, "5 PRINT \"\\\"\";\n10 GOTO 5\n"},
        {"10 LLIST 20\n20 STOP\n", 1, 1, "1 LLIST 2\n2 STOP\n"},
        // the extended form's auto-run line, in decimal or hexadecimal
        {"#!autorun 20\n10 PRINT\n20 STOP\n", 100, 50, "#!autorun 150\n100 PRINT\n150 STOP\n"},
        {"#!autorun 0x14\n10 PRINT\n20 STOP\n", 1, 1, "#!autorun 2\n1 PRINT\n2 STOP\n"},
    };
    for (const auto& c : cases) {
        Renumbered r;
        std::string error;
        ASSERT_TRUE(basforge::RenumberText(c.text, c.start, c.step, &r, &error)) << error;
        EXPECT_EQ(r.text, c.renumbered);
        EXPECT_TRUE(r.warnings.empty());
    }
    // examples/flash.bas keeps running from the line it ran from.
    const std::string flash = ReadFile(std::string(EXAMPLES_DIR) + "/flash.bas");
    Renumbered r;
    std::string error;
    ASSERT_TRUE(basforge::RenumberText(flash, 100, 10, &r, &error)) << error;
    basforge::Settings extended;
    extended.UseExtended = 1;
    const basforge::Conversion before = basforge::ConvertText(extended, flash.data(), flash.size());
    const basforge::Conversion after = basforge::ConvertText(extended, r.text.data(), r.text.size());
    ASSERT_FALSE(after.failure) << after.failure->Text();
    const std::string image_before(before.image.begin(), before.image.end()),
        image_after(after.image.begin(), after.image.end());
    EXPECT_EQ(SysVar16(image_before, basforge::sv::NXTLIN), SysVar16(image_after, basforge::sv::NXTLIN));
    // A jump past the end needs a number past the new last line.
    EXPECT_FALSE(basforge::RenumberText("10 GOTO 30\n20 STOP\n", 9998, 1, &r, &error));
    EXPECT_EQ(error,
              "line 10: GOTO 30 goes past the last line, and no line number is left there once the last line "
              "is 9999: give a smaller start or step");
}

// Labels form and back gives the image the labels form gives.  Of the
// programs, the examples all convert; a generated one may not (a line
// too long, say), and is passed over.
TEST(Renumber, LabelsFormAndBackGiveTheSameImage) {
    int converted = 0;
    for (const std::string& program : Programs()) {
        bool ok;
        Convert(program, basforge::Settings(), &ok);
        if (!ok) continue;
        Renumbered labels, numbered;
        std::string error;
        ASSERT_TRUE(basforge::ToLabelsForm(program, &labels, &error)) << error << "\n" << program;
        ASSERT_TRUE(basforge::ToNumberedForm(labels.text, 100, 10, &numbered, &error)) << error << "\n" << labels.text;
        basforge::Settings as_labels;
        as_labels.UseLabels = 1;
        as_labels.iStartLineNum = 100;
        as_labels.iLineInc = 10;
        bool labels_ok, numbered_ok;
        const std::string from_labels = Convert(labels.text, as_labels, &labels_ok);
        const std::string from_numbers = Convert(numbered.text, basforge::Settings(), &numbered_ok);
        ASSERT_TRUE(labels_ok && numbered_ok) << labels.text << "\n" << numbered.text;
        EXPECT_EQ(Hex(from_labels), Hex(from_numbers)) << program;
        ++converted;
    }
    EXPECT_GE(converted, 30);
}

// In labels form the auto-run line is its line's label: the converted
// program starts at the same statement (NXTLIN points at its record), and
// back in numbers it is a number again.
TEST(Renumber, TheAutorunLineKeepsItsLineInLabelsForm) {
    const std::string program = "#!autorun 20\n10 PRINT \"ONE\"\n20 PRINT \"TWO\"\n30 PRINT \"SIX\"\n";
    Renumbered labels, numbered;
    std::string error;
    ASSERT_TRUE(basforge::ToLabelsForm(program, &labels, &error)) << error;
    EXPECT_EQ(labels.text, "#!autorun @L20\nPRINT \"ONE\"\n@L20:\nPRINT \"TWO\"\nPRINT \"SIX\"\n");
    ASSERT_TRUE(basforge::ToNumberedForm(labels.text, 100, 10, &numbered, &error)) << error;
    EXPECT_EQ(numbered.text, "#!autorun 110\n100 PRINT \"ONE\"\n110 PRINT \"TWO\"\n120 PRINT \"SIX\"\n");
    // The statement each image starts at.
    auto started = [](const std::string& image) {
        auto byte = [&image](std::size_t at) { return std::size_t{static_cast<unsigned char>(image[at])}; };
        const std::size_t at = (byte(0x4029 - 0x4009) | byte(0x402A - 0x4009) << 8) - 0x4009;
        return image.substr(at + 4, byte(at + 2) | byte(at + 3) << 8);
    };
    basforge::Settings extended, extended_labels;
    extended.UseExtended = extended_labels.UseExtended = 1;
    extended_labels.UseLabels = 1;
    bool ok_numbers, ok_labels;
    const std::string before = Convert(program, extended, &ok_numbers),
                      after = Convert(labels.text, extended_labels, &ok_labels);
    ASSERT_TRUE(ok_numbers && ok_labels);
    EXPECT_EQ(Hex(started(before)), Hex(started(after)));
    // A label the program lacks is refused, not taken for line 0.
    const std::string unknown = Convert("#!autorun @NOWHERE\nPRINT 1\n", extended_labels, &ok_labels);
    EXPECT_FALSE(ok_labels);
}

// Renumbered, a program runs as it did: the same screen, and the same report
// code (its line is the renumbered one).
TEST(Renumber, RenumberedProgramsRunAsBefore) {
    if (RomFile().empty()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    int ran = 0;
    for (const std::string& program : Programs()) {
        bool ok;
        const std::string before = Convert(program, basforge::Settings(), &ok);
        if (!ok) continue;
        Renumbered r;
        std::string error;
        ASSERT_TRUE(basforge::RenumberText(program, 1000, 7, &r, &error)) << error;
        const std::string after = Convert(r.text, basforge::Settings(), &ok);
        ASSERT_TRUE(ok) << r.text;
        TempDir dir;
        WriteFile(dir / "before.p", before);
        WriteFile(dir / "after.p", after);
        // A program that waits in INPUT, or loops, ends with the frames given.
        const std::vector<std::string> run = {"--rom", RomFile(), "--frames", "300", "--keys", "RUN\\n"};
        std::vector<std::string> a = run, b = run;
        a.push_back("before.p");
        b.push_back("after.p");
        const RunResult x = RunTool(BASFORGE_RUN_EXE, a, dir.path()), y = RunTool(BASFORGE_RUN_EXE, b, dir.path());
        EXPECT_EQ(x.status, y.status) << program;
        // The screens, but for the report's line number.
        auto report_code = [](std::string screen) {
            const std::size_t slash = screen.rfind('/');
            if (slash != std::string::npos && slash > 0 && screen.find('\n', slash) == screen.size() - 1)
                screen.erase(slash);
            return screen;
        };
        EXPECT_EQ(report_code(x.out), report_code(y.out)) << program << "\n" << r.text;
        ++ran;
    }
    EXPECT_GE(ran, 30);
}

TEST(Renumber, CommandLines) {
    TempDir dir;
    WriteFile(dir / "game.bas", kProgram);
    const RunResult r = RunTool(BASFORGE_RENUMBER_EXE, {"-s", "100", "-i", "5", "game.bas"}, dir.path());
    EXPECT_EQ(r.status, 2);  // a computed target
    EXPECT_EQ(r.err, "game.bas:6:4: warning: the target of GOTO is computed: it cannot be moved with its line\n");
    EXPECT_EQ(r.out.substr(0, 23), "# a game\n100 REM START\n");
    const RunResult labels = RunTool(BASFORGE_RENUMBER_EXE, {"--labels", "-o", "game-l.bas", "game.bas"}, dir.path());
    EXPECT_EQ(labels.status, 2);
    EXPECT_EQ(ReadFile(dir / "game-l.bas").substr(0, 43), "# basforge -l\n# a game\nREM START\n@L7:\nPRINT");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{"-s", "abc", "game.bas"}, "basforge-renumber: -s must be a number from 1 to 9999, not `abc'\n"},
        // a numbered program has no line 0
        {{"-s", "0", "game.bas"}, "basforge-renumber: -s must be a number from 1 to 9999, not `0'\n"},
        {{"-i", "0", "game.bas"}, "basforge-renumber: -i must be a number from 1 to 9990, not `0'\n"},
        {{"--labels", "--numbers", "game.bas"}, "basforge-renumber: --labels and --numbers contradict each other\n"},
        {{"missing.bas"}, "basforge-renumber: missing.bas: cannot open\n"},
#ifndef _WIN32
        // an input that never ends is read only as far as a program's text could go
        {{"/dev/zero"}, "basforge-renumber: /dev/zero: more than 64 MiB, more than any ZX81 program's text\n"},
#endif
    };
    for (const auto& c : refused) {
        const RunResult bad = RunTool(BASFORGE_RENUMBER_EXE, c.args, dir.path());
        EXPECT_EQ(bad.status, 1) << c.err;
        EXPECT_EQ(bad.err, c.err);
    }
}

// The file header says which form the text is in: labels form is numbered
// as basforge -l numbers it, and the output has the header its form needs.
TEST(Renumber, TheHeaderGivesTheFormAndGetsTheNewOne) {
    const struct {
        std::string text;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"# basforge -l -s 100 -i 10\n@start:\nPRINT 1\nGOTO @start\n", {}, "# basforge\n100 PRINT 1\n110 GOTO 100\n"},
        // the command line wins over the header
        {"# basforge -l -s 100 -i 10\n@start:\nPRINT 1\nGOTO @start\n",
         {"-s", "5"},
         "# basforge\n5 PRINT 1\n15 GOTO 5\n"},
        {"# basforge -lu -s 100\n@a:\nPRINT \"\xe2\x96\x92\"\nGOTO @a\n",
         {"--numbers"},
         "# basforge -u\n100 PRINT \"\xe2\x96\x92\"\n102 GOTO 100\n"},
        {"10 GOTO 20\n20 STOP\n", {"--labels"}, "# basforge -l\nGOTO @L20\n@L20:\nSTOP\n"},
        {"# basforge -u\n10 GOTO 20\n20 STOP\n", {"--labels"}, "# basforge -l -u\nGOTO @L20\n@L20:\nSTOP\n"},
        // a first line that is no header stays, and labels form gets one before it
        {"# basforge rules\n10 GOTO 10\n", {"--labels"}, "# basforge -l\n# basforge rules\n@L10:\nGOTO @L10\n"},
        // plain renumbering keeps the header as it is
        {"# basforge -u\n10 GOTO 10\n", {"-s", "7"}, "# basforge -u\n7 GOTO 7\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        WriteFile(dir / "in.bas", c.text);
        std::vector<std::string> args = c.args;
        args.push_back("in.bas");
        const RunResult r = RunTool(BASFORGE_RENUMBER_EXE, args, dir.path());
        EXPECT_EQ(r.status, 0) << c.text << r.err;
        EXPECT_EQ(r.out, c.out) << c.text;
        // what it writes converts as its header says to what the text converted to
        WriteFile(dir / "out.bas", r.out);
        const RunResult before = RunTool(BASFORGE_EXE, {"--header", "-o", "before.p", "in.bas"}, dir.path());
        const RunResult after = RunTool(BASFORGE_EXE, {"--header", "-o", "after.p", "out.bas"}, dir.path());
        ASSERT_EQ(before.status, 0) << before.err;
        ASSERT_EQ(after.status, 0) << after.err;
        const bool same_numbers = c.args.empty() || (c.args[0] != "--labels" && c.args[0] != "-s");
        if (same_numbers) {
            EXPECT_EQ(ReadFile(dir / "before.p"), ReadFile(dir / "after.p")) << c.text;
        }
    }
}

}  // namespace
