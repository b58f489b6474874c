// basforge-run against the genuine ROM running on the headless ZX81: the
// screens in tests/run were made by tests/run/make_screens.sh with zx81run
// (LIST, RUN, or the screen LOAD leaves); the same images on this machine,
// with the same keys, must show the same screens and reports.  The ROM is
// the user's: without ../shared/zx81/zx81.rom the tests say so and skip.
// Then the ROM-number fixture typed on a ZX81 is typed again on this
// machine, which must store the same hidden numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#ifdef BASFORGE_PNG
#include <png.h>
#endif

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "keys.h"
#include "machine.h"
#include "support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kRun = BASFORGE_RUN_EXE;
const std::string kRom = RomFile();

bool HaveRom() { return !kRom.empty(); }

std::string LastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t.substr(t.rfind('\n') + 1);
}

TEST(Run, ScreensAndReportsAsTheROMShowsThem) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(GOLDEN_DIR "/../run")) {
        const std::string path = entry.path().string(), kind = entry.path().extension().string();
        if (kind != ".list" && kind != ".run" && kind != ".load") continue;
        const std::string name = entry.path().stem().string();
        std::string image = std::string(EXAMPLES_DIR) + "/" + name + ".p";
        if (!FileExists(image)) image = std::string(GOLDEN_DIR) + "/../images/" + name + ".p";
        const std::string keys = kind == ".list" ? "LIST\\n" : kind == ".run" ? "RUN\\n" : "";
        // The ROM's status line: a report (0 and 9 are no error), or none:
        // waiting for INPUT (status 2), or ready in the editor (0).
        const std::string status = LastLine(ReadFile(path));
        int expected = status.find("waiting for INPUT") != std::string::npos ? 2 : 0;
        std::string report;
        if (status.rfind("--- report ", 0) == 0) {
            report = status.substr(11, status.find(':') - 11);
            expected = report[0] == '0' || report[0] == '9' ? 0 : 1;
        }
        TempDir dir;
        const RunResult r = RunTool(kRun, {"--rom", kRom, image, "--keys", keys, "--expect", path}, dir.path());
        EXPECT_EQ(r.status, expected) << name << kind << "\n" << r.err << r.out;
        const RunResult only = RunTool(kRun, {"--rom", kRom, image, "--keys", keys, "--report"}, dir.path());
        // (a run short of a report says why: INPUT waits, or none for the editor)
        const std::string why = expected == 2 ? "waiting for INPUT\n" : "";
        EXPECT_EQ(only.out, report.empty() ? why : report + "\n") << name << kind;
        if (expected == 2) {
            EXPECT_NE(only.err.find("the program waits for INPUT"), std::string::npos) << name << kind;
        }
        ++seen;
    }
    EXPECT_GE(seen, 15);
}

// Keys are typed where the ROM waits for them: text in its editor and INPUT
// in SLOW and FAST mode (a PAUSE before an INPUT leaves the answer to the
// INPUT), and a key by its name wherever the ROM waits, so that {X} ends a
// PAUSE, held as a person holds it: INKEY$ just after the PAUSE still sees
// it, and SPACE is BREAK at the next line, as on a ZX81.
TEST(Run, KeysWhereverTheROMWaits) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    const struct {
        const char* program;  // "" for --no-load
        const char* keys;
        const char* first_row;
        const char* report;
    } cases[] = {
        {"10 FAST\n20 INPUT A\n30 PRINT A*2\n", "RUN\n21\n", "42", "0/30"},
        {"", "FAST\nPRINT 7\n", "7", "0/0"},
        {"10 PAUSE 40000\n20 PRINT \"DONE\"\n", "RUN\n{X}", "DONE", "0/20"},
        {"10 PAUSE 40000\n20 INPUT A$\n30 PRINT A$\n", "RUN\n{X}YZ\n", "YZ", "0/30"},
        {"10 FAST\n20 PAUSE 40000\n30 PRINT INKEY$\n", "RUN\n{Q}", "Q", "0/30"},
        {"10 PAUSE 40000\n20 PRINT \"A\"\n", "RUN\n{SPACE}", "", "D/20"},
        {"10 INPUT A\n20 PAUSE 50\n30 INPUT B\n40 PAUSE 50\n50 INPUT C\n60 PRINT A;B;C\n", "RUN\n5\n3\n7\n", "537",
         "0/60"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<std::string> args = {"--rom", kRom, "--keys", c.keys};
        if (*c.program) {
            WriteFile(dir / "in.bas", c.program);
            ASSERT_EQ(RunTool(BASFORGE_EXE, {"-o", "in.p", "in.bas"}, dir.path()).status, 0);
            args.push_back("in.p");
        } else {
            args.push_back("--no-load");
        }
        const RunResult r = RunTool(kRun, args, dir.path());
        EXPECT_EQ(r.status, c.report[0] == '0' ? 0 : 1) << c.program << c.keys << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_row) << c.program << c.keys;
        EXPECT_EQ(LastLine(r.out), c.report) << c.program << c.keys;
    }
    // Port 0xFE's bit 5 is not connected: it reads 1.
    const std::string rom_text = ReadFile(kRom);
    basforge::ZX81 m(std::vector<std::uint8_t>(rom_text.begin(), rom_text.end()));
    EXPECT_EQ(m.In(0x7FFE) & 0x20, 0x20);
}

// A line's time leaves out the display's, in SLOW mode as in FAST: the same
// lines cost the same program T-states in both (the NMI and INT taken, HALT's
// wait for the NMI and the keyboard scan that times the vertical sync are
// the display's).
TEST(Run, ALinesTimeIsTheSameInSlowAndFastMode) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    TempDir dir;
    const std::string body =
        "10 FOR I=1 TO 20\n20 LET Q=LN I\n30 LET A$=STR$ (Q*Q)+\"X\"\n40 PRINT AT 1,1;A$;TAB 20;I\n"
        "50 IF INT (I/2)=I/2 THEN GOSUB 100\n60 NEXT I\n70 STOP\n100 LET R=SQR I+SIN I\n110 RETURN\n";
    std::map<std::string, std::map<int, double>> times;
    for (const std::string mode : {"FAST", "SLOW"}) {
        WriteFile(dir / (mode + ".bas"), "5 " + mode + "\n" + body);
        ASSERT_EQ(RunTool(BASFORGE_EXE, {"-o", mode + ".p", mode + ".bas"}, dir.path()).status, 0);
        const RunResult r = RunTool(kRun, {"--rom", kRom, "--profile", "--frames", "20000", mode + ".p"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out.substr(r.out.find("--- profile")));
        std::string heading, row;
        std::getline(lines, heading);
        while (std::getline(lines, row)) {
            int line = 0;
            double t = 0;
            std::istringstream(row) >> line >> t;
            if (line != 5) times[mode][line] = t;
        }
    }
    ASSERT_EQ(times["FAST"].size(), 9u);
    for (const auto& [line, fast] : times["FAST"]) {
        const double ratio = times["SLOW"][line] / fast;
        EXPECT_GT(ratio, 0.999) << "line " << line;
        EXPECT_LT(ratio, 1.001) << "line " << line;
    }
}

// The debugger's views, against the genuine ROM: the trace of a program
// with a loop, a subroutine, an IF and an error lists its lines in the order
// a ZX81 runs them (written out by hand); a breakpoint stops before the
// line's effect shows; the variables agree with what the ZX81's own PRINT
// shows of each; the profile puts the one slow line first.
TEST(Run, DebuggingALineAtATime) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    TempDir dir;
    auto image = [&](const std::string& name, const std::string& text) {
        WriteFile(dir / (name + ".bas"), text);
        EXPECT_EQ(RunTool(BASFORGE_EXE, {"-o", name + ".p", name + ".bas"}, dir.path()).status, 0);
        return name + ".p";
    };
    const std::string program = image("loop",
                                      "10 LET A=1\n20 FOR I=1 TO 3\n30 GOSUB 100\n40 NEXT I\n"
                                      "50 IF A>5 THEN GOTO 70\n60 PRINT \"SMALL\"\n70 PRINT 1/0\n"
                                      "100 LET A=A*2\n110 RETURN\n");
    const RunResult traced = RunTool(kRun, {"--rom", kRom, program, "--trace"}, dir.path());
    EXPECT_EQ(traced.status, 1);  // 6/70: arithmetic overflow
    std::string lines;
    std::istringstream trace(traced.err);
    for (std::string line; std::getline(trace, line);) lines += line.substr(5, line.find(' ', 5) - 5) + " ";
    EXPECT_EQ(lines, "10 20 30 100 110 40 30 100 110 40 30 100 110 40 50 70 ");
    EXPECT_NE(traced.out.find("--- stopped at line 70: report 6\n"), std::string::npos) << traced.out;

    // A breakpoint: the line before it has printed, its own line not.
    const std::string three = image("three", "10 PRINT \"ONE\"\n20 PRINT \"TWO\"\n30 PRINT \"THREE\"\n");
    const RunResult stopped = RunTool(kRun, {"--rom", kRom, three, "--break", "20", "--break", "30"}, dir.path());
    EXPECT_EQ(stopped.status, 5);
    EXPECT_EQ(stopped.out.substr(0, 5), "ONE\n\n");
    EXPECT_NE(stopped.out.find("--- stopped at line 20: a breakpoint"), std::string::npos) << stopped.out;
    EXPECT_EQ(stopped.err, "");
    // A breakpoint on a line the program lacks never stops it: said.
    const RunResult never = RunTool(kRun, {"--rom", kRom, three, "--break", "25"}, dir.path());
    EXPECT_EQ(never.status, 0);
    EXPECT_EQ(never.err, "basforge-run: warning: --break 25: the program has no line 25, so it never stops there\n");
    const RunResult in_sub = RunTool(kRun, {"--rom", kRom, program, "--break", "100", "--vars"}, dir.path());
    EXPECT_EQ(in_sub.status, 5);
    EXPECT_NE(in_sub.out.find("--- GOSUB stack: 31 (from line 30)\n"), std::string::npos) << in_sub.out;
    EXPECT_NE(in_sub.out.find("I = 1 (FOR I ... TO 3 STEP 1, NEXT goes on at line 21) (exactly 1;"), std::string::npos)
        << in_sub.out;

    // The variables as PRINT shows them, two a row.
    const std::string values = image("values",
                                     "10 LET A=1/3\n20 LET B=1E-7\n30 LET C=123456789\n40 LET D=-0.05\n"
                                     "50 LET EX=PI*1E12\n60 LET F=0.5\n70 DIM G(3)\n80 LET G(2)=2/7\n"
                                     "90 LET H$=\"Q\\\"Z\"\n");
    const RunResult vars =
        RunTool(kRun, {"--rom", kRom, values, "--keys", "RUN\nPRINT A,B,C,D,EX,F,G(2),H$\n", "--vars"}, dir.path());
    EXPECT_EQ(vars.status, 0) << vars.err;
    std::vector<std::string> rows;
    std::istringstream out(vars.out);
    for (std::string row; rows.size() < 8 && std::getline(out, row);)
        for (const std::string& half :
             {row.substr(0, std::min<std::size_t>(16, row.size())), row.size() > 16 ? row.substr(16) : ""}) {
            std::string value = half;
            while (!value.empty() && value.back() == ' ') value.pop_back();
            rows.push_back(value);
        }
    const char* names[] = {"A", "B", "C", "D", "EX", "F"};
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NE(vars.out.find("\n" + std::string(names[k]) + " = " + rows[k] + " (exactly "), std::string::npos)
            << names[k] << " printed as " << rows[k] << "\n"
            << vars.out;
    EXPECT_NE(vars.out.find("\nG(3) = 0, " + rows[6] + ", 0\n"), std::string::npos) << vars.out;
    EXPECT_EQ(rows[7], "Q\"Z");  // PRINT shows the quote image as a quote
    EXPECT_NE(vars.out.find("\nH$ = \"Q\\\"Z\"\n"), std::string::npos) << vars.out;

    // The profile: the slow line first.
    const std::string slow =
        image("slow", "10 LET A=1\n20 FOR I=1 TO 10\n30 LET B=SIN I*COS I*EXP (I/10)\n40 NEXT I\n");
    const RunResult profile = RunTool(kRun, {"--rom", kRom, slow, "--profile"}, dir.path());
    EXPECT_EQ(profile.status, 0);
    const std::size_t head = profile.out.find("--- profile: line, T-states (without the display), runs, the line\n");
    ASSERT_NE(head, std::string::npos) << profile.out;
    std::istringstream first(profile.out.substr(profile.out.find('\n', head) + 1));
    int line = 0;
    unsigned long long t_states = 0, runs = 0;
    first >> line >> t_states >> runs;
    EXPECT_EQ(line, 30);
    EXPECT_EQ(runs, 10u);
    EXPECT_NE(profile.out.find("  30 LET B=SIN I*COS I*EXP (I/10)\n"), std::string::npos) << profile.out;
}

// Variables given as text in the extended form are the variables the ZX81
// finds: GOTO (which keeps them) and PRINT show them on the genuine ROM.
TEST(Run, VariablesGivenAsText) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    TempDir dir;
    WriteFile(dir / "table.bas",
              "10 PRINT HISCORE;\" \";T$(2);\"/\";T(3);\"/\";A$\n"
              "#!var HISCORE 1250\n#!var T$(3,5) |ONE  TWO  THREE|\n#!var T(3) 10 20 -30.5\n"
              "#!var A$ |\\\"QUOTED\\\"|\n");
    ASSERT_EQ(RunTool(BASFORGE_EXE, {"-e", "-o", "table.p", "table.bas"}, dir.path()).status, 0);
    const RunResult r = RunTool(kRun, {"--rom", kRom, "table.p", "--keys", "GOTO 10\n", "--vars"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "1250 TWO  /-30.5/\"QUOTED\"");
    EXPECT_NE(r.out.find("\nT$(3,5) = \"ONE  \", \"TWO  \", \"THREE\"\n"), std::string::npos) << r.out;
    // And the image lists them back as they were given.
    const RunResult listed = RunTool(BASFORGE_LIST_EXE, {"-e", "table.p"}, dir.path());
    EXPECT_NE(listed.out.find("#!var HISCORE 1250\n#!var T$(3,5) |ONE  TWO  THREE|\n#!var T(3) 10 20 -30.5\n"),
              std::string::npos)
        << listed.out;
}

// Numbers as the ROM's own PRINT shows them: --vars against the screen
// the same program PRINTs, for values where PRINT's rounding (to nine
// digits, half up, then to eight) differs from rounding once.
TEST(Run, NumbersAsTheROMsPrintShowsThem) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    const std::vector<std::string> values = {"SIN 1", "2147483648", "1/3",        "2/3",        "PI",
                                             "EXP 1", "SQR 2",      "1E10/7",     "123456785",  "0.000012345678",
                                             "-1/7",  "LN 10",      "99999999.5", "2709158845", "1E15/3"};
    std::string program;
    const std::string names = "ABCDEFGHIJKLMNO";
    for (std::size_t k = 0; k < values.size(); ++k)
        program += std::to_string(10 + k) + " LET " + names[k] + "=" + values[k] + "\n";
    for (std::size_t k = 0; k < values.size(); ++k) program += std::to_string(100 + k) + " PRINT " + names[k] + "\n";
    TempDir dir;
    WriteFile(dir / "n.bas", program);
    ASSERT_EQ(RunTool(BASFORGE_EXE, {"-o", "n.p", "n.bas"}, dir.path()).status, 0);
    const RunResult r = RunTool(kRun, {"--rom", kRom, "n.p", "--vars"}, dir.path());
    std::istringstream out(r.out);
    std::vector<std::string> screen;
    for (std::string row; screen.size() < values.size() && std::getline(out, row);) {
        while (!row.empty() && row.back() == ' ') row.pop_back();
        screen.push_back(row);
    }
    ASSERT_EQ(screen.size(), values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::string shown = std::string("\n") + names[k] + " = " + screen[k] + " ";
        EXPECT_NE(r.out.find(shown), std::string::npos) << values[k] << " PRINTs " << screen[k] << "\n" << r.out;
    }
}

// The README's making of examples/flash.p, on this ZX81: typed and run,
// dumped, patched to run by itself; its program is flash.p's, and it runs.
TEST(Run, FlashExampleAsTheReadmeMakesIt) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    TempDir dir;
    const std::string keys = std::string(EXAMPLES_DIR) + "/flash.keys";
    ASSERT_EQ(RunTool(kRun,
                      {"--rom", kRom, "--no-load", "--keys-file", keys, "--keys", "\\n", "--dump", "flash.p",
                       "--frames", "20000"},
                      dir.path())
                  .status,
              0);
    ASSERT_EQ(
        RunTool(BASFORGE_PATCH_EXE, {"--autorun", "1000", "--trim", "-o", "made.p", "flash.p"}, dir.path()).status, 0);
    const RunResult ours = RunTool(BASFORGE_LIST_EXE, {"made.p"}, dir.path());
    const RunResult shipped = RunTool(BASFORGE_LIST_EXE, {std::string(EXAMPLES_DIR) + "/flash.p"}, dir.path());
    EXPECT_EQ(ours.out, shipped.out);
    EXPECT_EQ(RunTool(kRun, {"--rom", kRom, "made.p", "--keys", "", "--report"}, dir.path()).out, "9/1060\n");
}

// A routine written in the text as assembly runs on the genuine ROM: USR
// gives BC, the sum the routine's loop made.
TEST(Run, MachineCodeWrittenInTheText) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    TempDir dir;
    ASSERT_EQ(RunTool(BASFORGE_EXE, {"-e", "-o", "sum.p", FIXTURES_DIR "/usr-sum.bas"}, dir.path()).status, 0);
    const RunResult r = RunTool(kRun, {"--rom", kRom, "sum.p"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "5050");
    EXPECT_NE(r.out.find("0/10"), std::string::npos) << r.out;
    // An instruction breakpoint at the loop: the instruction, the line that
    // called it, the registers as the routine has them there.
    const RunResult stopped = RunTool(kRun, {"--rom", kRom, "sum.p", "--break-at", "0x4087"}, dir.path());
    EXPECT_EQ(stopped.status, 5) << stopped.err;
    EXPECT_NE(stopped.out.find("--- stopped at 0x4087: LD E,B (an instruction breakpoint, frame "), std::string::npos)
        << stopped.out;
    EXPECT_NE(stopped.out.find(", in line 10)\n--- registers: A="), std::string::npos) << stopped.out;
    EXPECT_NE(stopped.out.find(" BC=0x64"), std::string::npos) << stopped.out;
    EXPECT_NE(stopped.out.find(" HL=0x0000 "), std::string::npos) << stopped.out;
    EXPECT_EQ(RunTool(kRun, {"--rom", kRom, "sum.p", "--break-at", "65536"}, dir.path()).err,
              "basforge-run: --break-at takes an address from 0 to 65535 (16514 or 0x4082), not `65536'\n");
    // Code that runs astray to 0x0000 is a crash, told with the instructions
    // that led there; code that never returns says where it runs.
    WriteFile(dir / "crash.bas", "1 REM\n#!asm  LD A,5\n#!asm  RST 0\n10 PRINT USR 16514\n");
    WriteFile(dir / "loop.bas", "1 REM\n#!asm loop: JR loop\n10 PRINT USR 16514\n");
    for (const char* name : {"crash", "loop"})
        ASSERT_EQ(RunTool(BASFORGE_EXE, {"-e", "-o", std::string(name) + ".p", std::string(name) + ".bas"}, dir.path())
                      .status,
                  0);
    const RunResult crash = RunTool(kRun, {"--rom", kRom, "crash.p"}, dir.path());
    EXPECT_EQ(crash.status, 3);
    EXPECT_NE(crash.out.find("--- crashed: the processor came to 0x0000, where the ZX81 starts again (frame "),
              std::string::npos)
        << crash.out;
    EXPECT_NE(crash.out.find("    0x4082 LD A,0x05\n    0x4084 RST 0x00\n"), std::string::npos) << crash.out;
    const RunResult loop = RunTool(kRun, {"--rom", kRom, "loop.p", "--frames", "100"}, dir.path());
    EXPECT_EQ(loop.status, 2);
    EXPECT_EQ(loop.err,
              "basforge-run: the frames ran out: the program still ran after 100 frames (in machine code at 0x4082) "
              "(give more with --frames)\n");
    // And it lists back as the code it is.
    const RunResult listed = RunTool(BASFORGE_LIST_EXE, {"-e", "sum.p"}, dir.path());
    EXPECT_NE(listed.out.find("#!asm L4087:  LD E,B\n#!asm         LD D,0x00\n#!asm         ADD HL,DE\n"
                              "#!asm         DJNZ L4087\n"),
              std::string::npos)
        << listed.out;
}

TEST(Run, TypedInAndDumpedAsAnImage) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    TempDir dir;
    const RunResult typed =
        RunTool(kRun, {"--rom", kRom, "--no-load", "--keys", "10 PRINT \"HI\";1.5\n20 GOTO 10\n", "--dump", "typed.p"},
                dir.path());
    EXPECT_EQ(typed.status, 0) << typed.err;  // the editor waits after keys that worked
    // Its dump is what SAVE writes: FAST mode's CDFLAG, which LOAD can take.
    const std::string dumped = ReadFile(dir / "typed.p");
    ASSERT_GT(dumped.size(), 116u);
    EXPECT_EQ(static_cast<unsigned char>(dumped[0x403B - 0x4009]) & 0x80, 0);
    const RunResult again = RunTool(kRun, {"--rom", kRom, "typed.p", "--keys", "RUN\n", "--frames", "50"}, dir.path());
    EXPECT_EQ(again.status, 2) << again.err;  // GOTO 10 for ever
    EXPECT_EQ(again.err,
              "basforge-run: the frames ran out: the program still ran after 50 frames (give more with --frames)\n");
    // A typed line the ROM refuses: status 4, naming the line; no dump is written.
    const RunResult refused =
        RunTool(kRun, {"--rom", kRom, "--no-load", "--keys", "10 PRINT (\n", "--dump", "refused.p"}, dir.path());
    EXPECT_EQ(refused.status, 4);
    EXPECT_EQ(refused.err.rfind("basforge-run: the ZX81 refused the typed line `10 PRINT (", 0), 0u) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "refused.p"));
    // An image too big for the RAM is refused before it runs.
    const RunResult big =
        RunTool(kRun, {"--rom", kRom, "--ram", "1", std::string(EXAMPLES_DIR) + "/guess.p"}, dir.path());
    EXPECT_EQ(big.status, 4);
    EXPECT_NE(big.err.find("past the 1K of RAM the ZX81 has"), std::string::npos) << big.err;
    WriteFile(dir / "typed.bas", "10 PRINT \"HI\";1.5\n20 GOTO 10\n");
    // The lines as the ROM stored them are basforge's (with the ROM's hidden numbers).
    const RunResult listed = RunTool(BASFORGE_LIST_EXE, {"typed.p"}, dir.path());
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "10 PRINT \"HI\";1.5\n20 GOTO 10\n");
}

// A .tzx holding the recording as a direct recording block (0x15): one
// sample a bit, 79 T-states of a Spectrum's clock each (44304 Hz).
std::string DirectRecordingTzx(const std::string& wav) {
    std::string tzx = std::string("ZXTape!\x1A\x01\x14", 10) + std::string("\x15\x4F\x00\x00\x00\x08", 6);
    const std::size_t samples = wav.size() - 44, bytes = (samples + 7) / 8;
    for (int k = 0; k < 3; ++k) tzx += static_cast<char>(bytes >> (8 * k) & 0xFF);
    std::string bits(bytes, '\0');
    for (std::size_t i = 0; i < samples; ++i)
        if (static_cast<unsigned char>(wav[44 + i]) > 128)
            bits[i / 8] = static_cast<char>(bits[i / 8] | 0x80 >> (i % 8));
    return tzx + bits;
}

// Every example from the tapes basforge-tape writes: a .p81 fed to the
// ROM's byte reader, and a .wav played to the ROM's own tape decoder, which
// must find every pulse of every bit; the run is the image's.
TEST(Run, TapesOfBasforgeTape) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
        if (entry.path().extension() != ".p") continue;
        TempDir dir;
        const std::string image = entry.path().string(), name = entry.path().stem().string();
        const RunResult plain = RunTool(kRun, {"--rom", kRom, image, "--keys", "LIST\n"}, dir.path());
        for (const char* format : {"p81", "tzx", "wav"}) {
            const std::string tape = name + "." + format;
            ASSERT_EQ(RunTool(BASFORGE_TAPE_EXE, {"-o", tape, image}, dir.path()).status, 0);
            const RunResult loaded = RunTool(kRun, {"--rom", kRom, tape, "--keys", "LIST\n"}, dir.path());
            EXPECT_EQ(loaded.status, plain.status) << tape << ": " << loaded.err;
            EXPECT_EQ(loaded.out, plain.out) << tape;
        }
        // The recording as a .tzx's direct recording, played to the ROM's decoder.
        WriteFile(dir / "direct.tzx", DirectRecordingTzx(ReadFile(dir / (name + ".wav"))));
        const RunResult direct = RunTool(kRun, {"--rom", kRom, "direct.tzx", "--keys", "LIST\n"}, dir.path());
        EXPECT_EQ(direct.status, plain.status) << name << ": " << direct.err;
        EXPECT_EQ(direct.out, plain.out) << name;
        ++seen;
    }
    EXPECT_GE(seen, 6);
}

// basforge-tape's .tzx through a peer's player (libspectrum's tape2wav,
// Debian's fuse-emulator-utils): the WAV it makes loads on the ROM.
TEST(Run, TzxThroughAPeersPlayer) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    if (std::system("tape2wav --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "tape2wav (fuse-emulator-utils) is not installed: the test is skipped";
    TempDir dir;
    const std::string image = std::string(EXAMPLES_DIR) + "/guess.p";
    ASSERT_EQ(RunTool(BASFORGE_TAPE_EXE, {"-o", "guess.tzx", image}, dir.path()).status, 0);
    const std::string play = "cd '" + dir.path() + "' && tape2wav guess.tzx guess.wav > /dev/null 2>&1";
    ASSERT_EQ(std::system(play.c_str()), 0);
    const RunResult plain = RunTool(kRun, {"--rom", kRom, image, "--keys", "LIST\n"}, dir.path());
    const RunResult played = RunTool(kRun, {"--rom", kRom, "guess.wav", "--keys", "LIST\n"}, dir.path());
    EXPECT_EQ(played.status, plain.status) << played.err;
    EXPECT_EQ(played.out, plain.out);
}

// Recordings as people make them: the pulses starting at once (the
// recording plays from when the ROM starts loading, not from when LOAD is
// typed), at a twelfth of full scale on the second channel of a stereo
// 16-bit file with the extensible format chunk and an offset; and one cut
// short says how far the ZX81 got.
TEST(Run, RecordingsAsPeopleMakeThem) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    TempDir dir;
    const std::string image = std::string(EXAMPLES_DIR) + "/guess.p";
    ASSERT_EQ(RunTool(BASFORGE_TAPE_EXE, {"-n", "GUESS", "-o", "guess.wav", image}, dir.path()).status, 0);
    const std::string wav = ReadFile(dir / "guess.wav");
    // basforge-tape's: 44 bytes of header, 8-bit mono at 44100 Hz, a second of silence first.
    const std::string samples = wav.substr(44 + 44100 - 2000);
    auto put = [](std::string* out, unsigned value, int bytes) {
        for (int k = 0; k < bytes; ++k) out->push_back(static_cast<char>(value >> (8 * k) & 0xFF));
    };
    std::string data;
    for (const char c : samples) {
        const int v = (static_cast<unsigned char>(c) - 128) * 256 / 12 + 1500;
        put(&data, 0, 2);  // the first channel silent
        put(&data, static_cast<unsigned>(v) & 0xFFFF, 2);
    }
    std::string file = "RIFF";
    put(&file, static_cast<unsigned>(4 + 8 + 40 + 8 + data.size()), 4);
    file += "WAVEfmt ";
    put(&file, 40, 4);
    put(&file, 0xFFFE, 2), put(&file, 2, 2), put(&file, 44100, 4), put(&file, 44100 * 4, 4), put(&file, 4, 2),
        put(&file, 16, 2);
    put(&file, 22, 2), put(&file, 16, 2), put(&file, 3, 4);
    file += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
    file += "data";
    put(&file, static_cast<unsigned>(data.size()), 4);
    WriteFile(dir / "people.wav", file + data);
    const RunResult plain = RunTool(kRun, {"--rom", kRom, image, "--keys", "LIST\n"}, dir.path());
    const RunResult loaded = RunTool(kRun, {"--rom", kRom, "people.wav", "--keys", "LIST\n"}, dir.path());
    EXPECT_EQ(loaded.status, plain.status) << loaded.err;
    EXPECT_EQ(loaded.out, plain.out);
    // Cut after about half the program.
    WriteFile(dir / "cut.wav", wav.substr(0, wav.size() / 2));
    const RunResult cut = RunTool(kRun, {"--rom", kRom, "cut.wav"}, dir.path());
    EXPECT_EQ(cut.status, 4);
    EXPECT_NE(cut.err.find("cut.wav: the recording ended, or the ZX81 lost it, after "), std::string::npos) << cut.err;
    EXPECT_NE(cut.err.find(" bytes had loaded of the 1177 its system variables ask for"), std::string::npos) << cut.err;
}

// The screen in UTF-8, and as a picture drawn with the ROM's own characters.
TEST(Run, Utf8AndPictures) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    TempDir dir;
    const std::string image = std::string(EXAMPLES_DIR) + "/graphics.p";
#ifndef BASFORGE_PNG
    // A build without libpng says so before it runs anything.
    for (const char* option : {"--png", "--expect-png"}) {
        const RunResult refused = RunTool(kRun, {"--rom", kRom, image, option, "screen.png"}, dir.path());
        EXPECT_EQ(refused.status, 4);
        EXPECT_EQ(refused.err, "basforge-run: " + std::string(option) +
                                   ": this build draws no pictures (it was made without libpng)\n");
    }
    EXPECT_FALSE(FileExists(dir / "screen.png"));
    const RunResult utf8 = RunTool(kRun, {"--rom", kRom, image, "-u"}, dir.path());
#else
    const RunResult utf8 = RunTool(kRun, {"--rom", kRom, image, "-u", "--png", "screen.png"}, dir.path());
#endif
    EXPECT_EQ(utf8.out.substr(0, utf8.out.find('\n')),
              "\u2597\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2596");
#ifdef BASFORGE_PNG
    // The picture (640 by 480: the TV's picture with each pixel doubled)
    // is the one kept in tests/run; another one is not.
    png_image picture{};
    picture.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&picture, (dir / "screen.png").c_str()));
    EXPECT_EQ(picture.width, 640u);
    EXPECT_EQ(picture.height, 480u);
    png_image_free(&picture);
    const std::string golden = std::string(GOLDEN_DIR) + "/../run/graphics.run.png";
    const RunResult same = RunTool(kRun, {"--rom", kRom, image, "--expect-png", golden}, dir.path());
    EXPECT_EQ(same.status, 0) << same.err;
    const RunResult other =
        RunTool(kRun, {"--rom", kRom, image, "--keys", "LIST\\n", "--expect-png", golden}, dir.path());
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("basforge-run: the picture differs from " + golden + " in "), std::string::npos)
        << other.err;
    // A 65-byte PNG whose header claims 60000 by 60000 pixels is a picture
    // of another size, said without reading 3.6 GB of it.
    auto chunk = [](const std::string& type, const std::string& data) {
        std::string c;
        for (int k = 3; k >= 0; --k) c += static_cast<char>(data.size() >> (8 * k) & 0xFF);
        c += type + data;
        std::uint32_t crc = 0xFFFFFFFF;  // PNG's CRC-32 of the type and data
        for (std::size_t i = 4; i < c.size(); ++i) {
            crc ^= static_cast<unsigned char>(c[i]);
            for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
        }
        crc ^= 0xFFFFFFFF;
        for (int k = 3; k >= 0; --k) c += static_cast<char>(crc >> (8 * k) & 0xFF);
        return c;
    };
    const std::string header = std::string("\0\0\xEA\x60\0\0\xEA\x60\x08\0\0\0\0", 13);
    const std::string empty = std::string("\x78\x9C\x03\0\0\0\0\x01", 8);
    WriteFile(dir / "huge.png",
              std::string("\x89PNG\r\n\x1A\n") + chunk("IHDR", header) + chunk("IDAT", empty) + chunk("IEND", ""));
    const RunResult huge = RunTool(kRun, {"--rom", kRom, image, "--expect-png", "huge.png"}, dir.path());
    EXPECT_EQ(huge.status, 1);
    EXPECT_NE(huge.err.find("it is 640x480, the file's 60000x60000"), std::string::npos) << huge.err;
    if (huge.peak_kb) {
        EXPECT_LT(huge.peak_kb, 200 * 1024);
    }
#endif
}

// A display routine of its own that resets the line counter every line
// (IN, then OUT at once: too short for a TV's vertical sync) and points I
// into RAM, as Forty-Niner's title screen does: the picture a ZX81 shows,
// kept as a golden picture once looked at, where the real image is beside
// the project.
TEST(Run, PseudoHiResOfARealImage) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    const std::string image = std::string(EXAMPLES_DIR) + "/../../shared/realp/FortyNiner.p";
    if (!fs::exists(image)) GTEST_SKIP() << image << " is not there: the test is skipped";
#ifdef BASFORGE_PNG
    TempDir dir;
    const std::string golden = std::string(GOLDEN_DIR) + "/../run/FortyNiner.title.png";
    const RunResult r = RunTool(kRun, {"--rom", kRom, "--frames", "300", "--expect-png", golden, image}, dir.path());
    EXPECT_EQ(r.status, 2) << r.err;  // still running, and the picture is the golden one
    EXPECT_EQ(r.err.find("differs"), std::string::npos) << r.err;
#endif
}

// The picture the video makes of a text screen is the display file drawn
// with the character bitmaps at I (the ROM's, or RAM's), inverse ones
// inverted, 32 pixels from the left and 24 from the top of a white
// picture: every example LISTed and RUN, and a screen drawn from bitmaps
// in RAM once a USR routine has pointed I there.
void ExpectPicture(basforge::ZX81* m, const std::vector<std::vector<std::uint8_t>>& rows, std::uint16_t bitmaps,
                   const std::string& what) {
    using basforge::ZX81;
    // A whole picture begun after the wait, as a waiting ZX81 shows it
    // (FAST mode too).
    const std::uint64_t made = m->Pictures();
    while (m->Pictures() < made + 2 || !m->PictureWhole()) m->Step();
    std::vector<std::uint8_t> want(static_cast<std::size_t>(ZX81::kPictureWidth) * ZX81::kPictureHeight, ZX81::kWhite);
    for (std::size_t row = 0; row < rows.size(); ++row)
        for (std::size_t col = 0; col < rows[row].size(); ++col) {
            const std::uint8_t c = rows[row][col];
            for (int y = 0; y < 8; ++y) {
                std::uint8_t bits = m->Peek(static_cast<std::uint16_t>(bitmaps + (c & 0x3F) * 8 + y));
                if (c & 0x80) bits = static_cast<std::uint8_t>(~bits);
                for (int x = 0; x < 8; ++x)
                    want[(24 + row * 8 + static_cast<std::size_t>(y)) * ZX81::kPictureWidth + 32 + col * 8 +
                         static_cast<std::size_t>(x)] = (bits & (0x80 >> x)) ? ZX81::kBlack : ZX81::kWhite;
            }
        }
    const std::vector<std::uint8_t>& got = m->Picture();
    std::size_t differ = 0, first = 0;
    for (std::size_t k = 0; k < want.size(); ++k)
        if (got[k] != want[k] && differ++ == 0) first = k;
    EXPECT_EQ(differ, 0u) << what << ": the first at x " << first % ZX81::kPictureWidth << ", y "
                          << first / ZX81::kPictureWidth;
}

void ExpectPictureOfDisplayFile(basforge::ZX81* m, std::uint16_t bitmaps, const std::string& what) {
    ExpectPicture(m, basforge::ScreenCodes(*m), bitmaps, what);
}

std::unique_ptr<basforge::ZX81> MachineWith(const std::string& image) {
    const std::string rom_text = ReadFile(kRom), data = ReadFile(image);
    auto m = std::make_unique<basforge::ZX81>(std::vector<std::uint8_t>(rom_text.begin(), rom_text.end()));
    EXPECT_TRUE(basforge::RunUntilWaiting(m.get(), 600));
    std::vector<std::uint8_t> tape{0xA6};
    tape.insert(tape.end(), data.begin(), data.end());
    m->InsertTape(tape);
    EXPECT_EQ(basforge::LoadFromRecorder(m.get(), 2000), "") << image;
    return m;
}

TEST(Run, PicturesOfTextScreensAreTheDisplayFile) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
        if (entry.path().extension() != ".p") continue;
        for (const char* keys : {"LIST\n", "RUN\n", "FAST\nLIST\n"}) {
            std::unique_ptr<basforge::ZX81> m = MachineWith(entry.path().string());
            std::string error;
            basforge::TypeText(m.get(), keys, 3000, &error);
            basforge::RunUntilWaiting(m.get(), 3000);
            ExpectPictureOfDisplayFile(m.get(), 0x1E00, entry.path().filename().string() + " " + keys);
            ++seen;
        }
    }
    EXPECT_GE(seen, 18);
    // I pointed at RAM (0x7000) by a routine in a REM line: the display
    // file's characters drawn from the bitmaps there, a pattern that no
    // character of the ROM has.
    const std::string rom_text = ReadFile(kRom);
    basforge::ZX81 m(std::vector<std::uint8_t>(rom_text.begin(), rom_text.end()));
    ASSERT_TRUE(basforge::RunUntilWaiting(&m, 600));
    std::string error;
    ASSERT_TRUE(basforge::TypeText(&m, "1 REM ABCDE\n", 600, &error)) << error;
    ASSERT_TRUE(basforge::TypeText(&m, "PRINT \"%H%I-RES\";\"AT 0X7000\"\n", 600, &error)) << error;
    // The routine after the listing (its bytes list as no BASIC would).
    const std::uint8_t code[] = {0x3E, 0x70, 0xED, 0x47, 0xC9};  // LD A,0x70; LD I,A; RET
    for (std::size_t k = 0; k < sizeof code; ++k) m.Poke(static_cast<std::uint16_t>(0x4082 + k), code[k]);
    for (unsigned k = 0; k < 512; ++k)
        m.Poke(static_cast<std::uint16_t>(0x7000 + k), static_cast<std::uint8_t>(k * 37 + k / 8));
    ASSERT_TRUE(basforge::TypeText(&m, "RAND USR 16514\n", 600, &error)) << error;
    ASSERT_TRUE(basforge::RunUntilWaiting(&m, 600));
    ASSERT_EQ(m.Cpu().i, 0x70);
    ExpectPictureOfDisplayFile(&m, 0x7000, "I at 0x70");
}

// A display routine of its own, in FAST mode: its own vertical sync, its
// own display file at 0x6000 and its bitmaps at 0x7000 (I), the rows timed
// by the ROM's interrupt routine as the ROM's own display does.  The
// picture is that display file drawn from those bitmaps, exactly.
TEST(Run, ADisplayRoutineOfItsOwn) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    const std::string rom_text = ReadFile(kRom);
    basforge::ZX81 m(std::vector<std::uint8_t>(rom_text.begin(), rom_text.end()));
    ASSERT_TRUE(basforge::RunUntilWaiting(&m, 600));
    std::string error;
    ASSERT_TRUE(basforge::TypeText(&m, "1 REM " + std::string(60, 'X') + "\nFAST\n", 600, &error)) << error;
    const std::uint8_t code[] = {
        0xF3,                          // DI
        0x3E, 0x70, 0xED, 0x47,        // LD A,0x70; LD I,A: the bitmaps at 0x7000
        0x21, 0xBC, 0x40, 0x36, 0x32,  // LD HL,0x40BC; LD (HL),50: frames (the interrupt routine takes DE)
        0xDB, 0xFE,                    // frame: IN A,(0xFE): the vertical sync
        0x06, 0x40, 0x10, 0xFE,        // LD B,0x40; DJNZ $: four lines of it
        0xD3, 0xFF,                    // OUT (0xFF),A: its end
        0x21, 0x00, 0xE0, 0x01, 0x37, 0x01, 0x3E, 0xFC, 0xCD, 0xB5, 0x02,  // the top margin: 55 lines of a HALT
        0x21, 0x00, 0xE0, 0x01, 0x01, 0x19, 0x3E, 0xF5, 0xCD, 0xB5, 0x02,  // the display file: 24 rows
        0x2B, 0x01, 0x37, 0x01, 0x3E, 0xFC, 0xCD, 0xB5, 0x02,              // the bottom margin
        0x21, 0xBC, 0x40, 0x35, 0x20, 0xD3,                                // LD HL,0x40BC; DEC (HL); JR NZ,frame
        0xF3, 0xC9,                                                        // DI; RET
    };
    for (std::size_t k = 0; k < sizeof code; ++k) m.Poke(static_cast<std::uint16_t>(0x4082 + k), code[k]);
    // The display file: NEWLINE, then 24 rows of 32 codes, every code and
    // its inverse; the bitmaps a pattern no ROM character has.
    std::vector<std::vector<std::uint8_t>> rows(24);
    std::uint16_t at = 0x6000;
    m.Poke(at++, 0x76);
    for (std::size_t row = 0; row < 24; ++row) {
        for (std::size_t col = 0; col < 32; ++col) {
            const auto c = static_cast<std::uint8_t>(((row * 32 + col) & 0x3F) | (row & 1) << 7);
            rows[row].push_back(c);
            m.Poke(at++, c);
        }
        m.Poke(at++, 0x76);
    }
    for (unsigned k = 0; k < 512; ++k)
        m.Poke(static_cast<std::uint16_t>(0x7000 + k), static_cast<std::uint8_t>(k * 37 + k / 8));
    ASSERT_TRUE(basforge::TypeText(&m, "RAND USR 16514\n", 600, &error)) << error;
    ExpectPicture(&m, rows, 0x7000, "a display routine of its own");
    EXPECT_GE(m.Cpu().pc, 0x4000) << "the routine still runs";
    // It ends, and the ROM goes on.
    ASSERT_TRUE(basforge::RunUntilWaiting(&m, 200));
    EXPECT_EQ(basforge::ScreenReport(basforge::ScreenRows(m)), "0/0");
}

TEST(Run, TheROMIsTheUsers) {
    NEEDS_POSIX("setting HOME for one run");
    TempDir dir;
    WriteFile(dir / "in.p", ReadFile(std::string(EXAMPLES_DIR) + "/guess.p"));
    WriteFile(dir / "short.rom", std::string(4096, '\0'));
    WriteFile(dir / "other.rom", std::string(8192, '\0'));
    const std::string env = "env -u BASFORGE_ROM HOME=" + dir.path() + " XDG_DATA_HOME=" + dir.path() + " ";
    const RunResult none = RunShell(env + kRun + " in.p", dir.path());
    if (FileExists("/usr/share/basforge/zx81.rom") || FileExists("/usr/local/share/basforge/zx81.rom"))
        GTEST_SKIP() << "a ZX81 ROM is installed in a system place: the test is skipped";
    EXPECT_EQ(none.status, 4);
    EXPECT_EQ(
        none.err,
        "basforge-run: no ZX81 ROM found: put your zx81.rom (8 KB) in ~/.local/share/basforge/, or give --rom FILE\n");
    const RunResult small = RunShell(env + kRun + " --rom short.rom in.p", dir.path());
    EXPECT_EQ(small.status, 4);
    EXPECT_EQ(small.err, "basforge-run: short.rom: not a ZX81 ROM: it is 4096 bytes, a ZX81 ROM 8192\n");
    const RunResult other = RunShell(env + "BASFORGE_ROM=other.rom " + kRun + " in.p", dir.path());
    EXPECT_EQ(other.status, 4);
    EXPECT_EQ(other.err,
              "basforge-run: other.rom: not a ZX81 ROM: it does not hold the ZX81's token table at 0x0111\n");
    // A device that never ends is read only as far as a ROM file could go.
    const RunResult endless = RunShell(env + kRun + " --rom /dev/zero in.p", dir.path());
    EXPECT_EQ(endless.status, 4);
    EXPECT_EQ(endless.err,
              "basforge-run: /dev/zero: more than 1048576 bytes, too many for a ROM (a ZX81 ROM is 8192 bytes)\n");
    const RunResult keys = RunShell(env + kRun + " --rom short.rom --keys-file /dev/zero in.p", dir.path());
    EXPECT_EQ(keys.status, 4);
    EXPECT_EQ(keys.err, "basforge-run: /dev/zero: more than 16777216 bytes, too many for a keys file\n");
    if (!HaveRom()) return;
    // Found in the per-user place.
    fs::create_directories(dir / ".local/share/basforge");
    fs::copy_file(kRom, dir / ".local/share/basforge/zx81.rom");
    const RunResult found = RunShell(
        "env -u BASFORGE_ROM -u XDG_DATA_HOME HOME=" + dir.path() + " " + kRun + " in.p --report --keys 'LIST\\n'",
        dir.path());
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, "0/0\n");
}

// Hidden numbers: literals of the fixture typed on the genuine ROM, a few
// of every class (whole numbers, fractions, exponents up and down, short
// and long), typed again on this machine (PRINT lines of several
// literals), must get the same five bytes.  Every line of the fixture is
// checked in-process against the converter's own figure elsewhere; this
// shows the machine types and stores them as the ROM does.
TEST(Run, TheROMNumberFixtureTypedAgain) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    std::ifstream in(FIXTURES_DIR "/rom_numbers.txt");
    std::vector<std::pair<std::string, std::string>> numbers;
    std::map<std::string, int> per_class;
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || line.substr(tab + 1) == "refused") continue;
        const std::string literal = line.substr(0, tab);
        const std::size_t e = literal.find_first_of("eE");
        std::size_t digits = 0;
        for (const char c : literal.substr(0, e)) digits += c >= '0' && c <= '9';
        const std::string kind = std::string(literal.find('.') != std::string::npos ? "point" : "whole") +
                                 (e == std::string::npos                      ? ""
                                  : literal.find('-', e) != std::string::npos ? " e-"
                                                                              : " e+") +
                                 (digits <= 3   ? " short"
                                  : digits <= 8 ? " mid"
                                                : " long");
        if (per_class[kind]++ < 12) numbers.emplace_back(literal, line.substr(tab + 1));
    }
    ASSERT_GE(per_class.size(), 8u);
    ASSERT_GT(numbers.size(), 80u);
    const std::string rom_text = ReadFile(kRom);
    const std::vector<std::uint8_t> rom(rom_text.begin(), rom_text.end());
    std::size_t checked = 0;
    for (std::size_t from = 0; from < numbers.size(); from += 40) {
        // One machine for 40 literals: 8 lines of 5.
        basforge::ZX81 machine(rom);
        ASSERT_TRUE(basforge::RunUntilWaiting(&machine, 600));
        std::string keys;
        const std::size_t to = std::min(numbers.size(), from + 40);
        for (std::size_t k = from; k < to; k += 5) {
            keys += std::to_string(10 + k - from) + " PRINT ";
            for (std::size_t j = k; j < std::min(to, k + 5); ++j) keys += (j > k ? "," : "") + numbers[j].first;
            keys += "\n";
        }
        std::string error;
        ASSERT_TRUE(basforge::TypeText(&machine, keys, 20000, &error)) << error << "\n" << keys;
        ASSERT_TRUE(basforge::RunUntilWaiting(&machine, 600));
        // The hidden numbers in the program area, in order.
        std::vector<std::string> hidden;
        for (unsigned a = 0x407D; a < machine.Peek16(0x400C); ++a) {
            if (machine.Peek(static_cast<std::uint16_t>(a)) != 0x7E) continue;
            std::string five;
            for (unsigned k = 1; k <= 5; ++k) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02X", machine.Peek(static_cast<std::uint16_t>(a + k)));
                five += (k > 1 ? " " : "") + std::string(hex);
            }
            hidden.push_back(five);
            a += 5;
        }
        ASSERT_EQ(hidden.size(), to - from) << keys;
        for (std::size_t j = from; j < to; ++j) EXPECT_EQ(hidden[j - from], numbers[j].second) << numbers[j].first;
        checked += to - from;
    }
    EXPECT_EQ(checked, numbers.size());
}

}  // namespace

namespace {

// Files written with CR LF line ends, as on Windows: the keys type NEWLINE,
// the saved screen compares equal.
TEST(Run, KeysAndScreensWithCrLfLineEnds) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    TempDir dir;
    const RunResult plain = RunTool(kRun, {"--rom", kRom, "--no-load", "--keys", "PRINT 7\n"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::string crlf;
    for (const char c : plain.out) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    WriteFile(dir / "screen.txt", crlf);
    WriteFile(dir / "keys.txt", "PRINT 7\r\n");
    const RunResult r =
        RunTool(kRun, {"--rom", kRom, "--no-load", "--keys-file", "keys.txt", "--expect", "screen.txt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
}

// The drawn keyboard's legends are the ROM's own key tables: L mode, with
// SHIFT, after FUNCTION; and each name is the key the machine presses.
TEST(Keys, LegendsAreTheROMsTables) {
    if (!HaveRom()) GTEST_SKIP() << kNoRom << ": the test is skipped";
    const std::string rom = ReadFile(kRom);
    basforge::ZX81 machine(std::vector<std::uint8_t>(rom.begin(), rom.end()));
    for (std::size_t k = 0; k < static_cast<std::size_t>(basforge::kKeyCount); ++k) {
        const basforge::KeyLegend& key = basforge::kKeyLegends[k];
        EXPECT_EQ(key.plain, static_cast<std::uint8_t>(rom[0x007E + k])) << key.name;
        EXPECT_EQ(key.shifted, static_cast<std::uint8_t>(rom[0x00A5 + k])) << key.name;
        EXPECT_EQ(key.function, static_cast<std::uint8_t>(rom[0x00CC + k])) << key.name;
        int row = 0, bit = 0, named_row = 0, named_bit = 0;
        bool shift = false;
        ASSERT_TRUE(basforge::KeyOfCode(machine, key.plain, &row, &bit, &shift)) << key.name;
        EXPECT_TRUE(basforge::KeyOfName(machine, key.name, &named_row, &named_bit, &shift)) << key.name;
        EXPECT_EQ(std::make_pair(row, bit), std::make_pair(named_row, named_bit)) << key.name;
    }
}

}  // namespace
