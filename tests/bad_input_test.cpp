// Broken input of every kind, end to end through both commands: the message,
// the status, and an output file left exactly as it was (or absent).
#include <gtest/gtest.h>

#include <random>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

using namespace testing_support;

namespace {

const std::string kSentinel = "an existing output file\n";

struct BadCase {
    const char* name;
    std::string input;                // written to the input file (unless the args name another)
    std::vector<std::string> args;    // before the input name; "-o out" is added unless they have -o
    std::string err;                  // the exact message; "*" for any one line
    const char* input_arg = nullptr;  // in place of the written input file
};

// Runs exe on the case twice, once with an existing output file and once
// with none; the run must fail with the message and touch neither.
void ExpectStopsCleanly(const std::string& exe, const BadCase& c, const std::string& input_name) {
    for (const bool existing : {true, false}) {
        TempDir dir;
        if (!c.input_arg) WriteFile(dir / input_name, c.input);
        if (existing) WriteFile(dir / "out", kSentinel);
        std::vector<std::string> args = c.args;
        bool names_output = false;
        for (const std::string& a : args) names_output = names_output || a == "-o";
        if (!names_output) args.insert(args.end(), {"-o", "out"});
        args.push_back(c.input_arg ? c.input_arg : input_name);
        const RunResult r = RunTool(exe, args, dir.path());
        EXPECT_EQ(r.status, 1) << c.name;
        if (c.err == "*") {
            EXPECT_TRUE(!r.err.empty() && r.err.find('\n') == r.err.size() - 1) << c.name << ": " << r.err;
        } else {
            EXPECT_EQ(r.err, c.err) << c.name;
        }
        if (existing) {
            EXPECT_EQ(ReadFile(dir / "out"), kSentinel) << c.name;
        } else {
            EXPECT_FALSE(FileExists(dir / "out")) << c.name;
        }
        EXPECT_EQ(r.out, "") << c.name;
    }
}

TEST(BadInput, ConverterStopsAndLeavesTheOutputAlone) {
    const BadCase cases[] = {
        {"an endless input of NULs", "", {}, "line 1: line too big for input buffer\n", "/dev/zero"},
        {"unknown option", "10 STOP\n", {"-q"}, "Option `q' not recognised.\n"},
        {"missing input", "", {}, "Could not open input file.\n", "missing.bas"},
        {"input is a folder", "", {}, kFolderInput, "."},
        {"output folder missing", "10 STOP\n", {"-o", "no/such/out"}, "Couldn't open output file.\n"},

    };
    for (const BadCase& c : cases) {
#ifdef _WIN32
        if (c.input_arg && std::string(c.input_arg) == "/dev/zero") continue;  // no such device
#endif
        ExpectStopsCleanly(BASFORGE_EXE, c, "in.bas");
    }
}

TEST(BadInput, OutputToAFullDevice) {
    NEEDS_POSIX("/dev/full");
    TempDir dir;
    WriteFile(dir / "in.bas", "10 STOP\n");
    const RunResult r = RunTool(BASFORGE_EXE, {"-o", "/dev/full", "in.bas"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Couldn't write output file.\n");
}

// Whatever a command writes to standard output, a lost write is reported:
// to a full device, or with standard output closed.
TEST(BadInput, LostStandardOutputIsReported) {
    NEEDS_POSIX("/dev/full and a closed standard output");
    TempDir dir;
    WriteFile(dir / "bad.bas", "10 PRINT ~\n");
    WriteFile(dir / "in.bas", "10 PRINT 1\n");
    WriteFile(dir / "in.p", ReadFile(std::string(EXAMPLES_DIR) + "/guess.p"));
    const struct {
        std::string command;
        std::string err;  // the message, after what the command itself said
    } cases[] = {
        {std::string(BASFORGE_CHECK_EXE) + " bad.bas", "basforge-check: standard output: cannot write\n"},
        {std::string(BASFORGE_CHECK_EXE) + " -h", "basforge-check: standard output: cannot write\n"},
        {std::string(BASFORGE_PATCH_EXE) + " --info in.p", "basforge-patch: standard output: cannot write\n"},
        {std::string(BASFORGE_PATCH_EXE) + " -h", "basforge-patch: standard output: cannot write\n"},
        {std::string(BASFORGE_LIST_EXE) + " in.p", "basforge-list: -: cannot write\n"},
        {std::string(BASFORGE_LIST_EXE) + " -h", "basforge-list: standard output: cannot write\n"},
        {std::string(BASFORGE_TAPE_EXE) + " -f p81 -o - in.p", "basforge-tape: -: cannot write\n"},
        {std::string(BASFORGE_TAPE_EXE) + " -h", "basforge-tape: standard output: cannot write\n"},
        {std::string(BASFORGE_EXE) + " -o - in.bas", "Couldn't write output file.\n"},
        {std::string(BASFORGE_RUN_EXE) + " -h", "basforge-run: standard output: cannot write\n"},
    };
    for (const auto& c : cases) {
        for (const char* to : {" > /dev/full", " >&-"}) {
            const RunResult r = RunShell(c.command + to, dir.path());
            // basforge-run says it could not run with its own status.
            EXPECT_EQ(r.status, c.command.find("basforge-run") != std::string::npos ? 4 : 1) << c.command << to;
            EXPECT_EQ(r.err, c.err) << c.command << to;
        }
    }
}

// Odd bytes that are not errors convert exactly as their plain equivalent.
TEST(BadInput, OddBytesThatConvert) {
    const struct {
        const char* name;
        std::string odd, plain;
        std::vector<std::string> args;
    } cases[] = {
        {"NUL in a comment", std::string("# a \0 comment\n10 STOP\n", 22), "10 STOP\n", {}},
        {"-e: the longest line", "1 PRINT 1" + std::string(262142 - 9, ' '), "1 PRINT 1\n", {"-e"}},
        {"0x1A mid-file",
         "10 PRINT 1\n\x1a"
         "20 PRINT !\n",
         "10 PRINT 1\n",
         {}},
        {"CR-only line ends", "10 PRINT 1\r20 STOP\r", "10 PRINT 120 STOP\n", {}},
        {"CR LF line ends", "10 PRINT 1\r\n20 STOP\r\n", "10 PRINT 1\n20 STOP\n", {}},
        {"2 MiB comment", "# " + std::string(2 << 20, 'c') + "\n10 STOP\n", "10 STOP\n", {}},
        {"1E-400 is zero", "10 PRINT 1E-400\n", "10 PRINT 1E-400\n", {}},
        {"511 labels", Labels(511), "@L0:\nSTOP\n", {"-l"}},
        {"program area exactly full", FillProgramArea(1), FillProgramArea(1), {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "odd.bas", c.odd);
        WriteFile(dir / "plain.bas", c.plain);
        std::vector<std::string> odd = c.args, plain = c.args;
        odd.insert(odd.end(), {"-o", "odd.p", "odd.bas"});
        plain.insert(plain.end(), {"-o", "plain.p", "plain.bas"});
        const RunResult r = RunTool(BASFORGE_EXE, odd, dir.path());
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        ASSERT_EQ(RunTool(BASFORGE_EXE, plain, dir.path()).status, 0) << c.name;
        EXPECT_TRUE(ReadFile(dir / "odd.p") == ReadFile(dir / "plain.p")) << c.name;
    }
    // The value of 1E-400 is five zero bytes.
    TempDir dir;
    WriteFile(dir / "in.bas", "10 PRINT 1E-400\n");
    ASSERT_EQ(RunTool(BASFORGE_EXE, {"-o", "out.p", "in.bas"}, dir.path()).status, 0);
    EXPECT_EQ(Hex(ProgramArea(ReadFile(dir / "out.p"))), "00 0A 0E 00 F5 1D 2A 16 20 1C 1C 7E 00 00 00 00 00 76");
}

// Program text given to an image tool is called text, with what converts it.
TEST(BadInput, ImageToolsCallTextText) {
    TempDir dir;
    WriteFile(dir / "game.bas", "10 PRINT \"HELLO\"\n20 GOTO 10\n");
    const std::string said = ": game.bas: a text file, not a ZX81 image: basforge converts program text into one\n";
    const std::pair<const char*, std::vector<std::string>> tools[] = {
        {BASFORGE_LIST_EXE, {"game.bas"}},
        {BASFORGE_PATCH_EXE, {"-o", "x.p", "game.bas"}},
        {BASFORGE_TAPE_EXE, {"-o", "x.p81", "game.bas"}},
        {BASFORGE_RUN_EXE, {"--rom", RomFile(), "game.bas"}},
    };
    for (const auto& [exe, args] : tools) {
        const RunResult r = RunTool(exe, args, dir.path());
        EXPECT_NE(r.status, 0) << exe;
        const std::string name = std::filesystem::path(exe).stem().string();
        if (std::string(exe) == BASFORGE_RUN_EXE && RomFile().empty()) continue;  // no ROM: it stops before
        EXPECT_EQ(r.err, name + said) << exe;
    }
}

TEST(BadInput, ListerStopsAndLeavesTheOutputAlone) {
    const std::string image = ReadFile(EXAMPLES_DIR "/guess.p");
    std::string wild_lengths = image;
    wild_lengths[116 + 2] = '\xff';
    const BadCase cases[] = {
        {"empty file",
         "",
         {},
         "basforge-list: in.p: damaged image: too short for an image: 0 bytes, the system variables alone take 116\n"},
        {"cut in the system variables", image.substr(0, 100), {}, "*"},
        {"cut in the program", image.substr(0, 300), {}, "*"},
        {"binary junk", Junk(3, 20000, '\0'), {}, "*"},
        {"bigger than a ZX81",
         std::string(70000, '\x76'),
         {},
         "basforge-list: in.p: too big for an image: a ZX81 holds at most 49143 bytes\n"},
        {"missing input", "", {}, "basforge-list: missing.p: No such file or directory\n", "missing.p"},
        {"input is a folder", "", {}, std::string("basforge-list: .: ") + kFolderImage, "."},
        {"unknown option", "", {"-q"}, "basforge-list: option `-q' not recognised (-h lists them)\n"},
        {"program text",
         "10 PRINT \"HELLO\"\n20 GOTO 10\n" + std::string(2000, ' ') + "\n",
         {},
         "basforge-list: in.p: a text file, not a ZX81 image: basforge converts program text into one\n"},
    };
    for (const BadCase& c : cases) ExpectStopsCleanly(BASFORGE_LIST_EXE, c, "in.p");

    // A record longer than the program: the ZX81 still loads the image.  The
    // lines before it are listed, a comment and a warning say from where the
    // program area is not line records (status 2), and -e keeps those bytes.
    TempDir dir;
    WriteFile(dir / "in.p", wild_lengths);
    const RunResult plain = RunTool(BASFORGE_LIST_EXE, {"in.p"}, dir.path());
    EXPECT_EQ(plain.status, 2);
    EXPECT_NE(plain.err.find("basforge-list: warning: the program area is not line records from 0x4180"),
              std::string::npos)
        << plain.err;
    EXPECT_EQ(plain.out.rfind("# basforge-list: the program area is not line records from 0x4180", 0), 0u) << plain.out;
    const RunResult extended = RunTool(BASFORGE_LIST_EXE, {"-e", "-o", "in.txt", "in.p"}, dir.path());
    EXPECT_EQ(extended.status, 0) << extended.err;
    EXPECT_EQ(RunTool(BASFORGE_EXE, {"-e", "-o", "back.p", "in.txt"}, dir.path()).status, 0);
    EXPECT_TRUE(ReadFile(dir / "back.p") == wild_lengths);
}

}  // namespace
