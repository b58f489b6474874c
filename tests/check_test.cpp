// basforge-check end to end: the cases in tests/check (case.bas, its
// options in case.args, the exact report in case.out), agreement with
// basforge's own errors, the exit statuses and the memory notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "check.h"
#include "run.h"
#include "support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kCheck = BASFORGE_CHECK_EXE;
const std::string kCases = FIXTURES_DIR "/../check";

// 1 with an error in the report, 2 with warnings only, else 0.
int StatusOf(const std::string& report) {
    if (report.find(": error: ") != std::string::npos) return 1;
    return report.find(": warning: ") != std::string::npos ? 2 : 0;
}

std::string ManyLabels(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "@l" + std::to_string(i) + ":\n";
    return s;
}

TEST(Check, EveryCaseGivesItsReport) {
    int seen = 0;
    for (const std::string& bas : GoldenCases({kCases.c_str()}, ".bas")) {
        // Run from the cases' folder, so that the report names the file alone.
        const std::string name = fs::path(bas).filename().string();
        const RunResult r = RunGoldenCase(kCheck, bas, {}, kCases, true);
        EXPECT_EQ(GoldenDifference(Sibling(bas, ".out"), r.out), "");
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.status, StatusOf(ReadFile(Sibling(bas, ".out")))) << name;
        ++seen;
    }
    EXPECT_GE(seen, 4);
}

// Runs are values: a second program checked and converted in the middle of
// a first one's conversion, at every line of it, changes neither.
TEST(Check, RunsInterleavedLineByLineAnswerAsAlone) {
    basforge::Settings labels;
    labels.UseLabels = 1;
    const std::string first = "@top:\nPRINT \"%\"\"\nGOTO @top\n@end:\nSTOP\n";
    const std::string second = "10 PRINT \"A\n20 GOTO 30\n30 IF A THEN GOTO 5\n40 LET X=1E99\n";
    const std::vector<basforge::Problem> alone = basforge::CheckText(labels, second.data(), second.size());
    const basforge::Conversion first_alone = basforge::ConvertText(labels, first.data(), first.size());
    ASSERT_FALSE(first_alone.failure);
    ASSERT_GE(alone.size(), 2u);

    struct Interleaved : basforge::LineVisitor {
        const basforge::Settings* settings;
        const std::string* second;
        const std::vector<basforge::Problem>* alone;
        int lines = 0;
        bool AfterLine(const basforge::Run&, const basforge::LineReport& report) override {
            ++lines;
            const auto problems = basforge::CheckText(*settings, second->data(), second->size());
            EXPECT_EQ(problems.size(), alone->size());
            for (std::size_t k = 0; k < problems.size() && k < alone->size(); ++k)
                EXPECT_EQ(basforge::FormatProblem("b", problems[k]), basforge::FormatProblem("b", (*alone)[k]));
            return report.failure == nullptr;
        }
    } visitor;
    visitor.settings = &labels;
    visitor.second = &second;
    visitor.alone = &alone;
    basforge::Run run(labels);
    run.OpenInputText(first.data(), first.size());
    ASSERT_FALSE(run.ConvertAll(&visitor));
    std::vector<std::uint8_t> image;
    ASSERT_FALSE(run.MakeImage(&image));
    EXPECT_EQ(image, first_alone.image);
    EXPECT_EQ(visitor.lines, 10);  // both passes
}

// Where basforge stops, basforge-check reports the same message on the
// same line first, and goes on to the lines after it.
TEST(Check, ErrorsAreBasforgesOwn) {
    const struct {
        std::string input;
        std::vector<std::string> args;
    } cases[] = {
        {"10 PRINT ~\n", {}},
        {"10 PRINT 1\n5 PRINT 2\n", {}},
        {"PRINT 1\n", {}},
        {"10 PRINT \"\\:~\"\n", {}},
        {"10 PRINT 1E40\n", {}},
        {"10 PRINT %\n", {}},
        {"10000 PRINT\n", {}},
        {" GOTO @nowhere\n", {"-l"}},
        {"@a: PRINT\n@a: PRINT\n", {"-l"}},
        {"@averyveryverylonglabelname: PRINT\n", {"-l"}},
        {"10 PRINT 1\n", {"-l"}},
        {"#!frames 1\n", {"-e"}},
        {"10 PRINT \\xZZ\n", {"-e"}},
        {"#!numbers zx81\n10 PRINT 1.8E38\n", {"-e"}},
        {"10 PRINT \"\xC3\xA9\"\n", {"-u"}},
        {"10 PRINT \"\xA3\"\n", {"-u"}},
        {std::string("10 PRINT 1\0;2\n", 14), {}},
        {ManyLabels(513), {"-l", "-s", "1", "-i", "1"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const bool labels = !c.args.empty() && c.args[0] == "-l";
        WriteFile(dir / "in.bas", c.input + (labels ? " PRINT ~\n" : "9000 PRINT ~\n"));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", "out.p", "in.bas"});
        const RunResult converted = RunTool(BASFORGE_EXE, args, dir.path());
        ASSERT_EQ(converted.status, 1) << c.input;
        int line = 0, skip = 0;
        ASSERT_EQ(std::sscanf(converted.err.c_str(), "line %d: %n", &line, &skip), 1) << converted.err;
        const std::string message = converted.err.substr(static_cast<std::size_t>(skip));

        args = c.args;
        args.push_back("in.bas");
        const RunResult checked = RunTool(kCheck, args, dir.path());
        EXPECT_EQ(checked.status, 1) << c.input;
        const std::string prefix = "in.bas:" + std::to_string(line) + ":";
        ASSERT_EQ(checked.out.rfind(prefix, 0), 0u) << c.input << checked.out;
        const std::size_t error = checked.out.find(": error: ");
        EXPECT_EQ(checked.out.substr(error + 9, message.size()), message) << c.input << checked.out;
        // The check went on: the extra last line's error is reported too
        // (labels mode after an undefined label finds it in its second pass).
        EXPECT_NE(checked.out.find("Non-mappable character in input"), std::string::npos) << c.input << checked.out;
        EXPECT_EQ(checked.out.find("program too big"), std::string::npos) << c.input << checked.out;
    }
}

// The options that shape reading are read as basforge reads them: the same
// words are refused, with the same message, and the same accepted.
TEST(Check, OptionsAreBasforgesOwn) {
    const std::vector<std::vector<std::string>> lines = {
        {"-s", "abc"},   {"-s", "1e3"},  {"-s", ""},     {"-s", "0x10"}, {"-s", "-1"},
        {"-s", "10000"}, {"-s", "0"},    {"-s", "9999"}, {"-s", "+5"},   {"-i", "2.5"},
        {"-i", "0"},     {"-i", "9990"}, {"-i", "9991"}, {"-i", "1"},    {"-i", "99999999999999999999"},
    };
    TempDir dir;
    WriteFile(dir / "in.bas", "STOP\n");
    for (const auto& words : lines) {
        std::vector<std::string> args = {"-l"};
        args.insert(args.end(), words.begin(), words.end());
        args.push_back("in.bas");
        const RunResult checked = RunTool(kCheck, args, dir.path());
        args.insert(args.end() - 1, {"-o", "out.p"});
        const RunResult converted = RunTool(BASFORGE_EXE, args, dir.path());
        const std::string line = words[0] + " '" + words[1] + "'";
        EXPECT_EQ(checked.status == 1, converted.status == 1) << line;
        if (converted.status == 1) {
            EXPECT_EQ(checked.err, "basforge-check: " + converted.err) << line;
        }
    }
}

// One warning per character of a very long line costs the line's length, not
// its square: 87,000 of them took 6 s (a minute under the sanitizers).  A
// line sixteen times as long takes at most 64 times as long (its square
// would take 256 times); the best of two runs of each.
TEST(Check, LongLinesOfNonAsciiAreLinear) {
    TempDir dir;
    auto timed = [&](int characters, RunResult* r) {
        std::string line = "10 PRINT \"";
        for (int i = 0; i < characters; ++i) line += "\u2598";
        WriteFile(dir / "long.bas", line + "\"\n");
        double best = 1e9;
        for (int k = 0; k < 2; ++k) {
            const auto start = std::chrono::steady_clock::now();
            *r = RunTool(kCheck, {"-e", "long.bas"}, dir.path());
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };
    RunResult r;
    const double short_line = timed(87000 / 16, &r);
    const double long_line = timed(87000, &r);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 87001);
    EXPECT_NE(r.out.find("long.bas:1:87010: warning: non-ASCII character"), std::string::npos);
    std::printf("87,000 warnings: %.3f s (5,437: %.3f s)\n", long_line, short_line);
    EXPECT_LT(long_line, 64 * std::max(short_line, 0.005));
}

TEST(Check, FilesStatusesAndMemory) {
    TempDir dir;
    WriteFile(dir / "good.bas", "10 PRINT \"HI\"\n20 GOTO 10\n");
    WriteFile(dir / "warn.bas", "10 GOTO 20\n");
    WriteFile(dir / "bad.bas", "10 PRINT ~\n");
    EXPECT_EQ(RunTool(kCheck, {"good.bas"}, dir.path()).out, "");
    EXPECT_EQ(RunTool(kCheck, {"good.bas"}, dir.path()).status, 0);
    EXPECT_EQ(RunTool(kCheck, {"good.bas", "warn.bas"}, dir.path()).status, 2);
    const RunResult all = RunTool(kCheck, {"bad.bas", "warn.bas", "missing.bas"}, dir.path());
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.out,
              "bad.bas:1:10: error: Non-mappable character in input\n"
              "warn.bas:1:4: warning: GOTO 20: there is no line 20: a ZX81 goes on at the next line after it\n"
              "missing.bas: error: Could not open input file.\n");
    const RunResult piped = RunTool(kCheck, {}, dir.path(), dir / "warn.bas");
    EXPECT_EQ(piped.out.rfind("<stdin>:1:4: warning: GOTO 20", 0), 0u) << piped.out;
#ifndef _WIN32
    WriteFile(dir / "labels.bas", "@a: GOTO @a\n");
    // Labels mode reads standard input twice, from a pipe too: it is held in memory.
    const RunResult pipe = RunShell("cat labels.bas | '" + kCheck + "' -l -", dir.path());
    EXPECT_EQ(pipe.out, "");
    EXPECT_EQ(pipe.status, 0);
    WriteFile(dir / "bad-labels.bas", "@a: GOTO @b\n");
    EXPECT_EQ(RunShell("cat bad-labels.bas | '" + kCheck + "' -l", dir.path()).out,
              "<stdin>:1:10: error: undefined label\n");
#endif
    // Labels-mode text checked without -l gets one hint; a label that
    // starts with a keyword, a warning.
    WriteFile(dir / "unnumbered.bas", "PRINT 1\nGOTO @x\n");
    EXPECT_EQ(
        RunTool(kCheck, {"unnumbered.bas"}, dir.path()).out,
        "unnumbered.bas:1:1: error: missing line number\nunnumbered.bas:2:1: error: missing line number\n"
        "unnumbered.bas: note: no line starts with a line number: if this is labels-mode text, check it with -l\n");
    WriteFile(dir / "keyword-label.bas", "@new: PRINT 1\n@newgame: STOP\n@pi: STOP\nGOTO @newgame\n");
    EXPECT_EQ(RunTool(kCheck, {"-l", "keyword-label.bas"}, dir.path()).out,
              "keyword-label.bas:1:1: warning: the label @new starts with the keyword NEW: a reference @new is read "
              "as @ and NEW, so nothing can name this label\n"
              "keyword-label.bas:3:1: warning: the label @pi starts with the keyword PI: a reference @pi is read "
              "as @ and PI, so nothing can name this label\n");
    // Lines ended by CR alone run into one: a warning says so.
    WriteFile(dir / "mac.bas", "10 PRINT 1\r20 STOP\r");
    const RunResult mac = RunTool(kCheck, {"mac.bas"}, dir.path());
    EXPECT_NE(mac.out.find("mac.bas: warning: lines end in a carriage return alone"), std::string::npos) << mac.out;
    WriteFile(dir / "dos.bas", "10 PRINT 1\r\n20 STOP\r\n");
    EXPECT_EQ(RunTool(kCheck, {"dos.bas"}, dir.path()).out, "");
    // A misplaced or unknown option is named.
    const RunResult late = RunTool(kCheck, {"good.bas", "-l"}, dir.path());
    EXPECT_EQ(late.status, 1);
    EXPECT_EQ(late.err, "basforge-check: -l after the file name: options come first\n");
    EXPECT_EQ(RunTool(kCheck, {"-x", "good.bas"}, dir.path()).err,
              "basforge-check: option `-x' not recognised (-h lists them)\n");
#ifndef _WIN32
    const RunResult endless = RunTool(kCheck, {}, dir.path(), "/dev/zero");
    EXPECT_EQ(endless.status, 1);
    EXPECT_EQ(endless.out,
              "<stdin>: error: standard input holds more than 64 MiB, more than any ZX81 program's text\n");
#endif

    // A program past 16K, and one a 1K machine only takes with its display collapsed.
    std::string big;
    for (int n = 1; n <= 120; ++n) big += std::to_string(n) + " REM " + std::string(150, 'X') + "\n";
    WriteFile(dir / "big.bas", big);
    const RunResult too_big = RunTool(kCheck, {"big.bas"}, dir.path());
    EXPECT_EQ(too_big.status, 2);
    EXPECT_EQ(too_big.out.rfind("big.bas: warning: the program does not fit a 16K ZX81: in memory it reaches 0x", 0),
              0u)
        << too_big.out;
    WriteFile(dir / "small.bas", "10 REM " + std::string(150, 'X') + "\n");
    const RunResult small = RunTool(kCheck, {"small.bas"}, dir.path());
    EXPECT_EQ(small.status, 0);
    EXPECT_EQ(small.out,
              "small.bas: note: the program needs 2K: in memory it reaches 0x4434, past a 1K ZX81's 0x4400; "
              "with its display collapsed (basforge-patch --collapse) it fits 1K\n");
}

}  // namespace
