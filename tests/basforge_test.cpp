// End-to-end tests through the built basforge command.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support.h"

using namespace testing_support;

namespace {

const std::string kExe = BASFORGE_EXE;

// Runs basforge in a fresh folder on input text given as in.bas.
struct Conversion {
    TempDir dir;
    RunResult result;
    std::string image;  // out.p, or "" when none was written

    Conversion(const std::string& input, std::vector<std::string> args = {}, bool named_input = true) {
        WriteFile(dir / "in.bas", input);
        if (named_input) args.push_back("in.bas");
        result = RunTool(kExe, args, dir.path(), named_input ? "" : dir / "in.bas");
        if (FileExists(dir / "out.p")) image = ReadFile(dir / "out.p");
    }
    std::string Program() const { return Hex(ProgramArea(image)); }
};

struct ProgramCase {
    const char* name;
    std::string input;
    std::vector<std::string> args;
    std::string program;  // program area as hex
};

std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

TEST(Convert, ProgramsGiveTheirLineRecords) {
    const std::string hi_and_sum =
        "00 0A 06 00 F5 0B 2D 2E 0B 76 00 14 11 00 F5 1D 7E 81 00 00 00 00 15 1E 7E 82 00 00 00 00 76";
    const ProgramCase cases[] = {
        {"two lines", "10 PRINT \"HI\"\n20 PRINT 1+2\n", {}, hi_and_sum},
        {"CR LF line ends", "10 PRINT \"HI\"\r\n20 PRINT 1+2\r\n", {}, hi_and_sum},
        {"no final line feed", "10 PRINT \"HI\"\n20 PRINT 1+2", {}, hi_and_sum},
        {"0x1A ends the input",
         "10 PRINT \"HI\"\n20 PRINT 1+2\n\x1A"
         "30 PRINT !\n",
         {},
         hi_and_sum},
        {"comments and blank lines", "# a program\n\n10 PRINT \"HI\"\n#\n\n20 PRINT 1+2\n", {}, hi_and_sum},
        {"continuation", "10 PRINT \\\n\"HI\"\n20 PRINT 1+\\\n2\n", {}, hi_and_sum},
        {"trailing backslash at the end", "10 PRINT \"HI\"\n20 PRINT 1+2\\", {}, hi_and_sum},
        {"leading zeros, spaces, no space after", " 0010PRINT \"HI\"\n\t20 PRINT 1+2\n", {}, hi_and_sum},
        {"labels mode: the grey escape \\@@ is no reference", "PRINT \"\\@@\"\n", {"-l"}, "00 0A 05 00 F5 0B 88 0B 76"},
        {"a comment of 1021 bytes", "#" + std::string(1020, 'x') + "\n10 PRINT \"HI\"\n20 PRINT 1+2\n", {}, hi_and_sum},
        {"a comment longer than a read is skipped whole",
         "#" + std::string(3000, '!') + "\n10 PRINT \"HI\"\n20 PRINT 1+2\n",
         {},
         hi_and_sum},
        {"only a number", "10\n", {}, "00 0A 01 00 76"},
        {"line 1000", "1000 STOP\n", {}, "03 E8 02 00 E3 76"},
        {"a line of 989 bytes",
         "1 REM " + std::string(983, 'A') + "\n",
         {},
         "00 01 D9 03 EA " + Repeat("26 ", 983) + "76"},
        {"labels, defaults",
         "PRINT 1\nSTOP\nCLS\n",
         {"-l"},
         "00 0A 09 00 F5 1D 7E 81 00 00 00 00 76 00 0C 02 00 E3 76 00 0E 02 00 FB 76"},
        {"labels, -s 100 -i 10",
         "STOP\nSTOP\nSTOP\n",
         {"-l", "-s", "100", "-i", "10"},
         "00 64 02 00 E3 76 00 6E 02 00 E3 76 00 78 02 00 E3 76"},
        {"label-only line names the next line, forward reference",
         "GOTO @end\n@end:\nSTOP\n",
         {"-l"},
         "00 0A 0A 00 EC 1D 1E 7E 84 40 00 00 00 76 00 0C 02 00 E3 76"},
        {"label on its own line, GOTO@ and a colon after",
         "@a: GOTO@a:\n",
         {"-l"},
         "00 0A 0B 00 EC 1D 1C 7E 84 20 00 00 00 0E 76"},
        {"longest matching name",
         "@a: STOP\n@ab: STOP\nGOTO @ab\n",
         {"-l"},
         "00 0A 02 00 E3 76 00 0C 02 00 E3 76 00 0E 0A 00 EC 1D 1E 7E 84 40 00 00 00 76"},
        {"references inside strings", "@x: PRINT \"@x \"\n", {"-l"}, "00 0A 07 00 F5 0B 1D 1C 00 0B 76"},
        {"the empty name, a space in a name",
         "@: STOP\n@a b: GOTO @ \nGOTO @a b\n",
         {"-l"},
         "00 0A 02 00 E3 76 00 0C 0A 00 EC 1D 1C 7E 84 20 00 00 00 76 "
         "00 0E 0A 00 EC 1D 1E 7E 84 40 00 00 00 76"},
        {"a digit after a definition is fine", "@a: 10 PRINT\n", {"-l"}, "00 0A 0A 00 1D 1C 7E 84 20 00 00 00 F5 76"},
        {"spaces-only line in labels mode", "  \t\nSTOP\n", {"-l"}, "00 0A 01 00 76 00 0C 02 00 E3 76"},
    };
    for (const ProgramCase& c : cases) {
        Conversion run(c.input, c.args);
        EXPECT_EQ(run.result.status, 0) << c.name << ": " << run.result.err;
        EXPECT_EQ(run.result.err, "") << c.name;
        EXPECT_EQ(run.Program(), c.program) << c.name;
    }
}

struct ErrorCase {
    const char* name;
    std::string input;
    std::vector<std::string> args;
    std::string message;
};

TEST(Convert, ErrorsStopWithTheirMessageAndNoOutput) {
    const ErrorCase cases[] = {
        {"a line of 990 bytes", "1 REM " + std::string(984, 'A') + "\n", {}, "line 1: line too big for input buffer\n"},
        {"a very long line", "1 REM " + std::string(5000, 'A') + "\n", {}, "line 1: line too big for input buffer\n"},
        {"joined lines too long",
         "1 REM " + std::string(600, 'A') + "\\\n" + std::string(600, 'B') + "\n",
         {},
         "line 2: line too big for input buffer\n"},
        {"no number", "PRINT\n", {}, "line 1: missing line number\n"},
        {"spaces only", "10 PRINT\n   \n", {}, "line 2: missing line number\n"},
        {"space then #", " # not a comment\n", {}, "line 1: missing line number\n"},
        {"line 0 first", "0 PRINT\n", {}, "line 1: line no. not greater than previous one\n"},
        {"out of order", "# c\n20 PRINT\n10 PRINT\n", {}, "line 3: line no. not greater than previous one\n"},
        {"equal", "10 PRINT\n10 PRINT\n", {}, "line 2: line no. not greater than previous one\n"},
        {"10000", "10000 PRINT\n", {}, "line 1: line no. out of range\n"},
        {"70000", "70000 PRINT\n", {}, "line 1: line no. out of range\n"},
        {"many digits", "99999999999999999999 PRINT\n", {}, "line 1: line no. out of range\n"},
        {"a NUL byte in a line",
         std::string("10 PRINT \"HI\"\0!!\n20 PRINT 1+2\n", 30),
         {},
         "line 1: NUL character in line\n"},
        {"a NUL byte loses no later line",
         std::string("10 PRINT 1\n20 PRINT 1\0;2\n30 STOP\n", 32),
         {},
         "line 2: NUL character in line\n"},
        {"a line that starts with NUL", std::string("\0\n10 STOP\n", 10), {}, "line 1: NUL character in line\n"},
        {"joined line names its last line", "10 PRINT \\\n\\\n!\n", {}, "line 3: Non-mappable character in input\n"},
        {"CR-only line ends join into one line",
         "10 PRINT 1\r20 PRINT !\r",
         {},
         "line 1: Non-mappable character in input\n"},
        {"@ in line numbers mode", "10 GOTO @x\n", {}, "line 1: Non-mappable character in input\n"},
        {"line too big", "10 PRINT " + Repeat("1+", 300) + "1\n", {}, "line 1: line too big\n"},
        {"number range", "10 PRINT 2E38\n", {}, "line 1: exponent out of range (number too big)\n"},
        // labels mode
        {"digit first", "PRINT\n10 PRINT\n", {"-l"}, "line 2: line number used in labels mode\n"},
        {"incomplete definition", "@abc PRINT\n", {"-l"}, "line 1: incomplete label definition\n"},
        {"33-byte name", "@" + std::string(33, 'n') + ":\n", {"-l"}, "line 1: label too long\n"},
        {"redefinition", "@a:\nSTOP\n@a: STOP\n", {"-l"}, "line 3: attempt to redefine label\n"},
        {"names are case-sensitive", "@loop: STOP\nGOTO @LOOP\n", {"-l"}, "line 2: undefined label\n"},
        {"a keyword inside a name", "@print_it: STOP\nGOSUB @print_it\n", {"-l"}, "line 2: undefined label\n"},
        {"a space before the colon", "@loop : STOP\nGOTO @loop\n", {"-l"}, "line 2: undefined label\n"},
        {"second @b: is a reference", "@a: @b: STOP\n", {"-l"}, "line 1: undefined label\n"},
        {"a reference after an escape", "@a: PRINT \"\\@@@b\"\n", {"-l"}, "line 1: undefined label\n"},
        {"line numbers past 9999, step > 1",
         "STOP\nSTOP\n",
         {"-l", "-s", "9999"},
         "Generated line number is >9999 - try using `-s 1 -i 1'\n"},
        {"line numbers past 9999, step 1",
         "STOP\n@x:\n",
         {"-l", "-s", "9999", "-i", "1"},
         "Generated line number is >9999 - too many lines!\n"},
        {"REM text is not searched for labels", "REM @x\n", {"-l"}, "line 1: Non-mappable character in input\n"},
        {"2 MiB line", "10 REM " + std::string(2 << 20, 'A') + "\n", {}, "line 1: line too big for input buffer\n"},
        {"binary junk", Junk(1, 4096, '\xfe'), {}, "line 1: missing line number\n"},
        {"junk after a good line", "10 PRINT 1\n" + Junk(2, 512, 'Z'), {}, "line 2: missing line number\n"},
        {"NUL inside a statement", std::string("10 PRINT !\0ok\n", 14), {}, "line 1: NUL character in line\n"},
        {"-e: a line past the read buffer",
         "10 REM " + std::string(300000, 'A') + "\n",
         {"-e"},
         "line 1: line too big for input buffer\n"},
        {"-e: a line past the read buffer by one",
         "1 PRINT 1" + std::string(262142 - 9 + 1, ' ') + "\n20 STOP\n",
         {"-e"},
         "line 1: line too big for input buffer\n"},
        {"0x1A ends the input, not the line before",
         "10 PRINT !\x1a\n20 STOP\n",
         {},
         "line 1: Non-mappable character in input\n"},
        {"1E400", "10 PRINT 1E400\n", {}, "line 1: exponent out of range (number too big)\n"},
        {"1E-39", "10 PRINT 1E-39\n", {}, "line 1: exponent out of range (number too big)\n"},
        {"512 labels", Labels(512), {"-l"}, "line 512: too many labels\n"},
        {"program area one byte over", FillProgramArea(2), {}, "program too big!\n"},
        {"substitution past the line limit",
         "@:\nPRINT \"" + Repeat("@ ", 480) + "\"\n",
         {"-l", "-s", "1000"},
         "line 2: line too big\n"},
    };
    for (const ErrorCase& c : cases) {
        Conversion run(c.input, c.args);
        EXPECT_EQ(run.result.status, 1) << c.name;
        EXPECT_EQ(run.result.err, c.message) << c.name;
        EXPECT_FALSE(FileExists(run.dir / "out.p")) << c.name;
        // An output that exists is left exactly as it was.
        WriteFile(run.dir / "out.p", "an existing output\n");
        std::vector<std::string> args = c.args;
        args.push_back("in.bas");
        EXPECT_EQ(RunTool(kExe, args, run.dir.path()).status, 1) << c.name;
        EXPECT_EQ(ReadFile(run.dir / "out.p"), "an existing output\n") << c.name;
    }
}

TEST(Convert, SubstitutionMayGrowTheLinePastTheReadLimit) {
    // 300 references to the empty label at 1000: 600 bytes become 1500.
    Conversion run("@:\nPRINT \"" + Repeat("@ ", 300) + "\"\n", {"-l", "-s", "1000"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(Hex(ProgramArea(run.image)), "03 E8 E0 05 F5 0B " + Repeat("1D 1C 1C 1C 00 ", 300) + "0B 76");
}

TEST(Convert, LabelsLimits) {
    std::string defs;
    for (int i = 0; i < 511; ++i) defs += "@L" + std::to_string(i) + ":\n";
    Conversion ok(defs + "GOTO @L510\n", {"-l"});
    EXPECT_EQ(ok.result.status, 0) << ok.result.err;
    Conversion too_many(defs + "@L511:\nSTOP\n", {"-l"});
    EXPECT_EQ(too_many.result.err, "line 512: too many labels\n");
    Conversion longest("@" + std::string(32, 'n') + ": GOTO @" + std::string(32, 'n') + "\n", {"-l"});
    EXPECT_EQ(longest.result.status, 0) << longest.result.err;
}

TEST(Convert, ErrorInTheSecondPassNamesTheSameLine) {
    Conversion run("# comment\nSTOP\nPRINT \\\n!\n", {"-l"});
    EXPECT_EQ(run.result.err, "line 4: Non-mappable character in input\n");
}

TEST(Convert, FirstLineVariable) {
    EXPECT_EQ(SysVar16(Conversion("").image, 0x400A), 0xFFFF);
    EXPECT_EQ(SysVar16(Conversion("25 STOP\n30 STOP\n").image, 0x400A), 25);
    // labels mode: the start line, even when only label lines were numbered
    EXPECT_EQ(SysVar16(Conversion("@a:\n@b:\n", {"-l", "-s", "40"}).image, 0x400A), 40);
    Conversion labels_only("@a:\n@b:\n", {"-l", "-s", "40"});
    EXPECT_EQ(labels_only.image.size(), 911u);
    // a label after the last line names the number a further line would get
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "STOP\n";
    Conversion used("GOTO @end\n" + ten.substr(5) + "@end:\n", {"-l"});
    EXPECT_EQ(Hex(ProgramArea(used.image).substr(0, 14)), "00 0A 0A 00 EC 1F 1C 7E 85 70 00 00 00 76");
}

// The system variables against a ZX81's own: examples/listed/squares.p was
// typed on a ZX81 (the genuine ROM), run, and saved.  Converted from its
// listing, the program gives the same program area, and every system
// variable that is not the state a run leaves (the cursor, the screen, the
// calculator, the clock, the last line edited) holds what the ZX81 saved;
// the pointers behind the variables area sit as far behind it.
TEST(Image, SystemVariablesAsTheZX81SavesThem) {
    const std::string saved = ReadFile(std::string(EXAMPLES_DIR) + "/listed/squares.p");
    const std::string listing = ReadFile(std::string(EXAMPLES_DIR) + "/listed/squares.bas");
    Conversion run(listing.substr(listing.find("\n10 ") + 1));
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string& ours = run.image;
    EXPECT_EQ(ProgramArea(ours), ProgramArea(saved));
    const struct {
        const char* name;
        int address, size;
    } same[] = {
        {"VERSN", 0x4009, 1},   {"D_FILE", 0x400C, 2}, {"VARS", 0x4010, 2},   {"MEM", 0x401F, 2},
        {"SPARE1", 0x4021, 1},  {"DF_SZ", 0x4022, 1},  {"S_TOP", 0x4023, 2},  {"LAST_K", 0x4025, 2},
        {"MARGIN", 0x4028, 1},  {"NXTLIN", 0x4029, 2}, {"OLDPPC", 0x402B, 2}, {"T_ADDR", 0x4030, 2},
        {"SEED", 0x4032, 2},    {"COORDS", 0x4036, 2}, {"PR_CC", 0x4038, 1},  {"CDFLAG", 0x403B, 1},
        {"PRBUFF", 0x403C, 33}, {"SPARE2", 0x407B, 2},
    };
    for (const auto& v : same)
        EXPECT_EQ(Hex(ours.substr(static_cast<std::size_t>(v.address - 0x4009), static_cast<std::size_t>(v.size))),
                  Hex(saved.substr(static_cast<std::size_t>(v.address - 0x4009), static_cast<std::size_t>(v.size))))
            << v.name;
    // E_LINE, and the calculator stack empty after it, behind the variables.
    const int saved_vars = SysVar16(saved, 0x4014) - SysVar16(saved, 0x4010) - 1;  // 25 bytes of them
    for (const int pointer : {0x4014, 0x401A, 0x401C})
        EXPECT_EQ(SysVar16(ours, pointer) + saved_vars, SysVar16(saved, pointer)) << std::hex << pointer;
}

std::string ExpectedTail() {
    std::string t(1, '\x76');
    for (int row = 0; row < 24; ++row) t += std::string(32, '\0') + "\x76";
    return t + "\x80\x76";
}

TEST(Image, EmptyProgram) {
    Conversion run("# nothing here\n\n");
    ASSERT_EQ(run.result.status, 0);
    ASSERT_EQ(run.image.size(), 911u);
    EXPECT_EQ(SysVar16(run.image, 0x400C), 0x407D);  // D_FILE
    EXPECT_EQ(SysVar16(run.image, 0x4010), 0x4396);  // VARS
    EXPECT_EQ(SysVar16(run.image, 0x4014), 0x4397);  // E_LINE
    EXPECT_EQ(SysVar16(run.image, 0x4016), 0x4398);  // CH_ADD
    EXPECT_EQ(SysVar16(run.image, 0x401A), 0x4399);  // STKBOT
    EXPECT_EQ(SysVar16(run.image, 0x401C), 0x4399);  // STKEND
    EXPECT_EQ(SysVar16(run.image, 0x4029), 0x407D);  // NXTLIN
    EXPECT_EQ(Hex(run.image.substr(116)), Hex(ExpectedTail()));
}

TEST(Image, OneLineFieldByField) {
    Conversion run("10\n");
    ASSERT_EQ(run.result.status, 0);
    ASSERT_EQ(run.image.size(), 916u);
    EXPECT_EQ(SysVar16(run.image, 0x400C), 0x4082);
    EXPECT_EQ(SysVar16(run.image, 0x400A), 10);  // E_PPC: the first line
    EXPECT_EQ(Hex(run.image.substr(116)), Hex(std::string("\x00\x0A\x01\x00\x76", 5) + ExpectedTail()));
}

TEST(Image, ProgramAreaHoldsAtMost32767Bytes) {
    Conversion full(FillProgramArea(1));
    ASSERT_EQ(full.result.status, 0) << full.result.err;
    EXPECT_EQ(full.image.size(), 32767u + 911u);
    Conversion over(FillProgramArea(2));
    EXPECT_EQ(over.result.status, 1);
    EXPECT_EQ(over.result.err, "program too big!\n");
    EXPECT_FALSE(FileExists(over.dir / "out.p"));
}

// ------------------------------------------------------------ command line

const std::string kUsage =
    "\nusage: basforge [-h] [-i incr] [-l] [-o output-file] [-s line] [input-file]\n\n"
    "        -h      show this help information.\n"
    "        -i      in labels mode, set line number increment. (default = 2).\n"
    "        -l      use labels rather than line numbers.\n"
    "        -o      specify output file (default `out.p').\n"
    "        -s      in labels mode, set starting line number (default = 10).\n";

struct OptionCase {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

TEST(Options, CommandLines) {
    const OptionCase cases[] = {
        {{"-h"}, 1, kUsage, ""},
        {{"-h", "-x"}, 1, kUsage, ""},
        {{"-o", "x.p", "-h"}, 1, kUsage, ""},
        {{"-i", "0", "-h"}, 1, "", "Label line incr. must be in the range 1 to 9990.\n"},
        {{"-x"}, 1, "", "Option `x' not recognised.\n"},
        {{"-i", "4", "-x"}, 1, "", "Option `x' not recognised.\n"},
        {{"--"}, 1, "", "Option `-' not recognised.\n"},
        {{"-lx"}, 1, "", "Option `x' not recognised.\n"},
        {{"-o"}, 1, "", "The `o' option takes a filename argument.\n"},
        {{"-i"}, 1, "", "The `i' option takes a line increment argument.\n"},
        {{"-s"}, 1, "", "The `s' option takes a line number argument.\n"},
        {{"-ofile"}, 1, "", "The `o' option takes a filename argument.\n"},
        {{"-a"}, 1, "", "Option `a' not recognised.\n"},
        {{"-n"}, 1, "", "Option `n' not recognised.\n"},
        {{"-i", "0"}, 1, "", "Label line incr. must be in the range 1 to 9990.\n"},
        {{"-i", "9991"}, 1, "", "Label line incr. must be in the range 1 to 9990.\n"},
        {{"-i", "65537"}, 1, "", "Label line incr. must be in the range 1 to 9990.\n"},
        {{"-i", "abc"}, 1, "", "Label line incr. must be in the range 1 to 9990.\n"},
        {{"-i", "4294967297"}, 1, "", "Label line incr. must be in the range 1 to 9990.\n"},
        {{"-s", "10000"}, 1, "", "Label start line must be in the range 0 to 9999.\n"},
        // only a whole decimal number is a number
        {{"-l", "-s", "abc"}, 1, "", "Label start line must be in the range 0 to 9999.\n"},
        {{"-l", "-s", "1e3"}, 1, "", "Label start line must be in the range 0 to 9999.\n"},
        {{"-l", "-s", ""}, 1, "", "Label start line must be in the range 0 to 9999.\n"},
        {{"-l", "-s", "0x10"}, 1, "", "Label start line must be in the range 0 to 9999.\n"},
        {{"-l", "-s", " 5"}, 1, "", "Label start line must be in the range 0 to 9999.\n"},
        {{"-l", "-i", "2.5"}, 1, "", "Label line incr. must be in the range 1 to 9990.\n"},
        {{"-s", "-1"}, 1, "", "Label start line must be in the range 0 to 9999.\n"},
        {{"-s", "99999999999"}, 1, "", "Label start line must be in the range 0 to 9999.\n"},
        {{"-s", "99999999999999999999999"}, 1, "", "Label start line must be in the range 0 to 9999.\n"},
        {{"-l", "in.txt", "out.txt"}, 1, kUsage, ""},
        {{"in.txt", "-l"}, 1, kUsage, ""},
        {{"-o", std::string(5000, 'x')}, 1, "", "File name too long.\n"},
        {{"nosuchfile.bas"}, 1, "", "Could not open input file.\n"},
        {{"-"}, 1, "", "Could not open input file.\n"},  // a file named "-", not standard input
        {{"--version"}, 0, "basforge 0.1.0\n", ""},
    };
    for (const OptionCase& c : cases) {
        TempDir dir;
        RunResult r = RunTool(kExe, c.args, dir.path());
        std::string line;
        for (const std::string& a : c.args) line += a.substr(0, 20) + " ";
        EXPECT_EQ(r.status, c.status) << line;
        EXPECT_EQ(r.out, c.out) << line;
        EXPECT_EQ(r.err, c.err) << line;
        EXPECT_FALSE(FileExists(dir / "out.p")) << line;
    }
}

// Every command takes --help as its -h, and --version.
TEST(Options, EveryCommandTakesHelpAndVersion) {
    const std::pair<const char*, const char*> commands[] = {
        {BASFORGE_EXE, "basforge"},
        {BASFORGE_LIST_EXE, "basforge-list"},
        {BASFORGE_CHECK_EXE, "basforge-check"},
        {BASFORGE_PATCH_EXE, "basforge-patch"},
        {BASFORGE_TAPE_EXE, "basforge-tape"},
        {BASFORGE_RUN_EXE, "basforge-run"},
        {BASFORGE_RENUMBER_EXE, "basforge-renumber"},
        {BASFORGE_LSP_EXE, "basforge-lsp"},
        {BASFORGE_DAP_EXE, "basforge-dap"},
    };
    for (const auto& [exe, name] : commands) {
        TempDir dir;
        const RunResult version = RunTool(exe, {"--version"}, dir.path());
        EXPECT_EQ(version.status, 0) << name;
        EXPECT_EQ(version.out, std::string(name) + " 0.1.0\n");
        const RunResult help = RunTool(exe, {"--help"}, dir.path()), h = RunTool(exe, {"-h"}, dir.path());
        EXPECT_EQ(help.status, 0) << name;
        EXPECT_NE(h.out.find("usage: " + std::string(name)), std::string::npos) << name;
        // basforge's -h keeps its own text and status; --help says every option.
        if (std::string(name) == "basforge") {
            EXPECT_EQ(h.status, 1);
            EXPECT_EQ(h.out, kUsage);
            for (const char* option : {"-e", "-h", "-i", "-l", "-o", "-s", "-u", "--header", "--help", "--version"})
                EXPECT_NE(help.out.find("        " + std::string(option) + " "), std::string::npos) << option;
        } else {
            EXPECT_EQ(help.out, h.out) << name;
            EXPECT_EQ(h.status, 0) << name;
        }
    }
}

TEST(Options, AcceptedOptionsAndTheirEffects) {
    const std::string program = "PRINT 1\nSTOP\n";
    // Each command line, run on in.bas as standard input, against the plain conversion.
    const std::string plain = Conversion(program, {"-l"}).image;
    ASSERT_FALSE(plain.empty());
    const std::vector<std::vector<std::string>> same = {
        {"-l", "-a", "5", "-r", "-n", "x"},
        {"-l", "-:"},
        {"-l", "-s", "100", "-s", "10"},
        {"-l", ""},  // an empty name means standard input
        {"-rl"},
    };
    for (const auto& args : same) {
        Conversion run(program, args, false);
        EXPECT_EQ(run.result.status, 0) << args[1] << run.result.err;
        EXPECT_EQ(run.image, plain) << args[1];
    }
    // -s and -i are range-checked without -l but change nothing
    EXPECT_EQ(Conversion("10 STOP\n", {"-s", "100", "-i", "5"}).Program(), "00 0A 02 00 E3 76");
    EXPECT_EQ(Conversion("STOP\n", {"-l", "-s", "0"}).Program(), "00 00 02 00 E3 76");
    EXPECT_EQ(Conversion("STOP\nSTOP\n", {"-l", "-i", "9990", "-s", "1"}).Program(),
              "00 01 02 00 E3 76 27 07 02 00 E3 76");
}

TEST(Options, OutputNames) {
    TempDir dir;
    WriteFile(dir / "in.bas", "10 STOP\n");
    // -o -l names a file "-l"; labels mode stays off
    RunResult r = RunTool(kExe, {"-o", "-l", "in.bas"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Hex(ProgramArea(ReadFile(dir / "-l"))), "00 0A 02 00 E3 76");
    // -lo out2.p: labels mode and out2.p
    WriteFile(dir / "lab.bas", "STOP\n");
    r = RunTool(kExe, {"-lo", "out2.p", "lab.bas"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Hex(ProgramArea(ReadFile(dir / "out2.p"))), "00 0A 02 00 E3 76");
    // -o - writes the same bytes to standard output
    r = RunTool(kExe, {"-o", "-", "in.bas"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ReadFile(dir / "-l"));
    // a name of more than 255 bytes is held whole
    std::string deep = "d";
    for (int i = 0; i < 30; ++i) deep += "/0123456789";
    std::filesystem::create_directories(dir / deep);
    r = RunTool(kExe, {"-o", deep + "/x.p", "in.bas"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / deep + "/x.p"), ReadFile(dir / "-l"));
    // an input file named "-"
    WriteFile(dir / "-", "10 STOP\n");
    r = RunTool(kExe, {"-o", "dash.p", "-"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "dash.p"), ReadFile(dir / "-l"));
}

TEST(Extended, ErrorsStopWithTheirMessageAndNoOutput) {
    const ErrorCase cases[] = {
        {"unknown directive", "#!frames 3\n", {"-e"}, "line 1: unknown directive `frames'\n"},
        {"bad bytes", "#!vars 8\n", {"-e"}, "line 1: bad directive: expected bytes as pairs of hexadecimal digits\n"},
        {"a layout variable",
         "#!sysvar D_FILE 0x4000\n",
         {"-e"},
         "line 1: bad directive: D_FILE, VARS and E_LINE follow from the parts of the image and cannot be set\n"},
        {"unknown variable", "#!sysvar FROGS 1\n", {"-e"}, "line 1: bad directive: unknown system variable\n"},
        {"too big a value",
         "#!sysvar CDFLAG 256\n",
         {"-e"},
         "line 1: bad directive: the value does not fit the system variable\n"},
        {"auto-run line missing",
         "#!autorun 20\n10 STOP\n",
         {"-e"},
         "line 1: #!autorun names line 20, which is not in the program\n"},
        {"auto-run line past 32 bits",
         "#!autorun 4294967306\n10 STOP\n",
         {"-e"},
         "line 1: bad directive: the auto-run line is out of range\n"},
        {"auto-run line of 400 nines",
         "#!autorun " + std::string(400, '9') + "\n10 STOP\n",
         {"-e"},
         "line 1: bad directive: the auto-run line is out of range\n"},
        {"auto-run line 16384",
         "#!autorun 16384\n10 STOP\n",
         {"-e"},
         "line 1: bad directive: the auto-run line is out of range\n"},
        // (a loop's line past two bytes was stored as what fitted: 65536 as 0)
        {"loop line 65536",
         "#!var FOR N 1 TO 10 STEP 1 LINE 65536\n10 STOP\n",
         {"-e"},
         "line 1: bad directive: the loop's line does not fit its two bytes (0 to 65535)\n"},
        {"loop line past 32 bits",
         "#!var FOR N 1 TO 10 STEP 1 LINE 2147483648\n10 STOP\n",
         {"-e"},
         "line 1: bad directive: the loop's line does not fit its two bytes (0 to 65535)\n"},
        {"row without display", "#!row |A|\n", {"-e"}, "line 1: bad directive: #!row belongs after #!display\n"},
        {"display twice",
         "#!display\n#!display\n",
         {"-e"},
         "line 2: bad directive: this part of the image is given twice\n"},
        {"line after program bytes",
         "#!program-bytes 00\n10 STOP\n",
         {"-e"},
         "line 2: bad directive: a program line after #!program-bytes\n"},
        {"line after the whole image",
         "#!image 00 01\n10 STOP\n",
         {"-e"},
         "line 2: bad directive: a program line after #!image, which gives the whole image\n"},
        {"the whole image and a part",
         "#!image 00 01\n#!vars 80\n",
         {"-e"},
         "line 1: bad directive: #!image gives the whole image: nothing else goes with it\n"},
        {"the whole image and a variable",
         "#!sysvar CDFLAG 0\n#!image 00 01\n",
         {"-e"},
         "line 2: bad directive: #!image gives the whole image: nothing else goes with it\n"},
        {"an empty whole image", "#!image\n", {"-e"}, "line 1: bad directive: the image cannot be empty\n"},
        {"a variable without a name",
         "#!var 12\n",
         {"-e"},
         "line 1: bad directive: a variable's name starts with a capital letter\n"},
        {"a long string name",
         "#!var AB$ |X|\n",
         {"-e"},
         "line 1: bad directive: only a number's name is longer than one letter\n"},
        {"a number that is none", "#!var A X\n", {"-e"}, "line 1: bad directive: expected a number\n"},
        {"a number past the range",
         "#!var A 1E39\n",
         {"-e"},
         "line 1: bad directive: the number is out of the ZX81's range\n"},
        {"four bytes for a number",
         "#!var A {81 00 00 00}\n",
         {"-e"},
         "line 1: bad directive: a number's bytes are five\n"},
        {"too few elements", "#!var T(3) 1 2\n", {"-e"}, "line 1: bad directive: expected a number\n"},
        {"too many elements",
         "#!var T(2) 1 2 3\n",
         {"-e"},
         "line 1: bad directive: more after the variable than it holds\n"},
        {"a text of the wrong length",
         "#!var T$(2,2) |ABC|\n",
         {"-e"},
         "line 1: bad directive: the text is not as long as the array\n"},
        {"a dimension of 0", "#!var T(0) 1\n", {"-e"}, "line 1: bad directive: a dimension runs from 1 to 65535\n"},
        {"a FOR loop without its line",
         "#!var FOR I 1 TO 10 STEP 1\n",
         {"-e"},
         "line 1: bad directive: expected TO, STEP and LINE\n"},
        {"bad escape", "10 PRINT \\xG1\n", {"-e"}, "line 1: bad escape `\\x': two hexadecimal digits must follow\n"},
        {"line number too big", "16384 STOP\n", {"-e"}, "line 1: line no. out of range\n"},
        {"empty variables", "10 STOP\n#!vars\n", {"-e"}, "line 2: bad directive: the variables area cannot be empty\n"},
        {"empty display", "#!display-bytes\n", {"-e"}, "line 1: bad directive: the display file cannot be empty\n"},
        {"unknown number rule", "#!numbers rom\n", {"-e"}, "line 1: bad directive: #!numbers takes zx81 or nearest\n"},
        {"refused by the ZX81",
         "#!numbers zx81\n10 PRINT 1.70141184E38\n",
         {"-e"},
         "line 2: exponent out of range (number too big)\n"},
    };
    for (const ErrorCase& c : cases) {
        Conversion run(c.input, c.args);
        EXPECT_EQ(run.result.status, 1) << c.name;
        EXPECT_EQ(run.result.err, c.message) << c.name;
        EXPECT_EQ(run.image, "") << c.name;
    }
    // Variables as text: the bytes the ZX81 lays out, the end marker after
    // the last #!var, under the number rule in force.
    Conversion vars(
        "10 PRINT HI\n#!var HI 1250\n#!var T$(2,3) |ONETWO|\n#!var N(2) -0.5 {81 00 00 00 01}\n"
        "#!var FOR I 3 TO 10 STEP 1 LINE 21\n",
        {"-e"});
    ASSERT_EQ(vars.result.status, 0) << vars.result.err;
    const std::string area = vars.image.substr(vars.image.size() - 1 - 56, 56);
    EXPECT_EQ(Hex(reinterpret_cast<const std::uint8_t*>(area.data()), area.size()),
              "AD AE 8B 1C 40 00 00 "                                   // HI = 1250
              "D9 0B 00 02 02 00 03 00 34 33 2A 39 3C 34 "              // T$(2,3)
              "93 0D 00 01 02 00 80 80 00 00 00 81 00 00 00 01 "        // N(2)
              "EE 82 40 00 00 00 84 20 00 00 00 81 00 00 00 00 15 00 "  // FOR I
              "80");
    // Without -e the same lines are comments and ordinary text.
    EXPECT_EQ(Conversion("#!frames 3\n10 PRINT \"\\x\"\n").result.status, 0);
    // With it: out-of-order lines and line 0 warn, escapes and given hidden values are bytes.
    Conversion run("20 STOP\n0 PRINT 1\\x7E\\x81\\x00\\x00\\x00\\x07;\\xF5\n", {"-e"});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "line 2: warning: line no. not greater than previous one\n");
    EXPECT_EQ(run.Program(), "00 14 02 00 E3 76 00 00 0B 00 F5 1D 7E 81 00 00 00 07 19 F5 76");
}

// UTF-8 input (-u): the pound sign, the quarter blocks, greys and inverse
// quarter blocks as the characters they are, in strings, REM text and
// after %; any other non-ASCII character, or bytes that are not UTF-8, stop.
TEST(Utf8, CharactersAsThemselves) {
    Conversion run(
        "10 PRINT \"\u00A3\u2598\u259D\u2580\u2596\u258C\u259E\u259B\u2592\U0001FB8F\U0001FB8E"
        "\u2588\u259F\u2599\u2584\u259C\u2590\u259A\u2597%\u2592\"\n"
        "20 REM \u2598\u00A3X\n30 PRINT A\u00A3B\n",
        {"-u"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.Program(),
              "00 0A 18 00 F5 0B 0C 01 02 03 04 05 06 07 08 09 0A 80 81 82 83 84 85 86 87 88 0B 76 "
              "00 14 05 00 EA 01 0C 3D 76 00 1E 05 00 F5 26 0C 27 76");
    // A backslash before a character written as itself is no escape: the
    // character goes in unchanged, with the warning naming it.
    Conversion escaped("10 PRINT \"\\\u2598\"\n", {"-u"});
    EXPECT_EQ(escaped.result.status, 0);
    EXPECT_EQ(escaped.result.err, "line 1: warning: unknown escape `\u2598', inserting literally\n");
    EXPECT_EQ(escaped.Program(), "00 0A 05 00 F5 0B 01 0B 76");
    // Without -u the bytes are what they always were: token codes.
    EXPECT_EQ(Conversion("10 PRINT \"\u00A3\"\n").Program(), "00 0A 06 00 F5 0B C2 A3 0B 76");

    const ErrorCase cases[] = {
        {"other character",
         "10 PRINT \"\u00E9\"\n",
         {"-u"},
         "line 1: non-mappable character U+00E9 `\u00E9' in input\n"},
        {"a shade the ZX81 lacks",
         "10 REM \u2591\n",
         {"-u"},
         "line 1: non-mappable character U+2591 `\u2591' in input\n"},
        {"not UTF-8", "10 PRINT \"\xA3\"\n", {"-u"}, "line 1: invalid UTF-8 in input\n"},
        {"cut short", "10 PRINT \"\xE2\x96\"\n", {"-u"}, "line 1: invalid UTF-8 in input\n"},
    };
    for (const ErrorCase& c : cases) {
        Conversion bad(c.input, c.args);
        EXPECT_EQ(bad.result.status, 1) << c.name;
        EXPECT_EQ(bad.result.err, c.message) << c.name;
        EXPECT_EQ(bad.image, "") << c.name;
    }
}

// ------------------------------------------------------------ input and output

// --header: the first line's options, the command line's over them (the
// same image as those options given); a plain run leaves the line a
// comment.
TEST(Options, HeaderOnlyWhenAsked) {
    TempDir dir;
    WriteFile(dir / "in.bas", "# basforge -l -s 100 -i 5\n@a: GOTO @a\nSTOP\n");
    const struct {
        std::vector<std::string> args, same_as;
    } cases[] = {
        {{"--header", "in.bas"}, {"-l", "-s", "100", "-i", "5", "in.bas"}},
        {{"--header", "-s", "7", "in.bas"}, {"-l", "-s", "7", "-i", "5", "in.bas"}},
        {{"-i", "1", "in.bas", "--header"}, {"-l", "-s", "100", "-i", "1", "in.bas"}},
    };
    for (const auto& c : cases) {
        const RunResult r = RunTool(kExe, c.args, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string image = ReadFile(dir / "out.p");
        const RunResult same = RunTool(kExe, c.same_as, dir.path());
        EXPECT_EQ(same.status, 0) << same.err;
        EXPECT_EQ(Hex(image), Hex(ReadFile(dir / "out.p"))) << c.args[1];
    }
    const RunResult plain = RunTool(kExe, {"in.bas"}, dir.path());
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, "line 2: missing line number\n");
    // from standard input, read whole
    const RunResult piped = RunTool(kExe, {"--header", "-o", "piped.p"}, dir.path(), dir / "in.bas");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(RunTool(kExe, {"-l", "-s", "100", "-i", "5", "in.bas"}, dir.path()).status, 0);
    EXPECT_EQ(Hex(ReadFile(dir / "piped.p")), Hex(ReadFile(dir / "out.p")));
    EXPECT_EQ(Hex(ProgramArea(ReadFile(dir / "out.p"))).substr(0, 5), "00 64");
}

// One reading of the file header for every tool: basforge --header,
// basforge-check and basforge-renumber take the same first lines as a
// header (a file named in it is the file's own), as a comment, or as
// options basforge refuses; a header line of any length.
TEST(Options, OneReadingOfTheFileHeader) {
    const std::string labels_body = "@a: GOTO @a\n";
    const struct {
        std::string first;
        bool header;        // the text reads as labels mode
        std::string error;  // basforge --header's refusal, if any
    } cases[] = {
        {"# basforge -l", true, ""},
        {"# basforge -l prog.bas", true, ""},
        {"# basforge -l" + std::string(2000, ' ') + "-s 20", true, ""},
        {"# basforge test program", false, ""},
        {"# basforgery -l", false, ""},
        {"# basforge -l -x", false, "line 1: Option `x' not recognised.\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "in.bas", c.first + "\n" + labels_body);
        const RunResult converted = RunTool(kExe, {"--header", "in.bas"}, dir.path());
        const RunResult checked = RunTool(BASFORGE_CHECK_EXE, {"in.bas"}, dir.path());
        const RunResult renumbered = RunTool(BASFORGE_RENUMBER_EXE, {"in.bas"}, dir.path());
        if (c.header) {
            EXPECT_EQ(converted.status, 0) << c.first << converted.err;
            EXPECT_EQ(checked.status, 0) << c.first << checked.out;
            EXPECT_EQ(renumbered.status, 0) << c.first << renumbered.err;  // labels form numbered
            EXPECT_EQ(renumbered.out.find('@'), std::string::npos) << renumbered.out;
        } else {
            EXPECT_EQ(converted.status, 1) << c.first;
            EXPECT_EQ(checked.status, 1) << c.first;
            EXPECT_EQ(renumbered.status, 1) << c.first;
        }
        if (!c.error.empty()) {
            EXPECT_EQ(converted.err, c.error);
            EXPECT_NE(checked.out.find("in.bas:1:1: error: the file header: Option `x' not recognised."),
                      std::string::npos)
                << checked.out;
            EXPECT_NE(renumbered.err.find("line 1: the file header: Option `x' not recognised."), std::string::npos)
                << renumbered.err;
        }
    }
    // Labels form's header says the -s and -i given for it, in place of the old header's.
    TempDir dir;
    WriteFile(dir / "in.bas", "# basforge -s 100 -i 5\n10 GOTO 10\n");
    const RunResult relabelled = RunTool(BASFORGE_RENUMBER_EXE, {"--labels", "-s", "5", "in.bas"}, dir.path());
    EXPECT_EQ(relabelled.out.substr(0, relabelled.out.find('\n')), "# basforge -l -s 5 -i 5");
}

TEST(Streams, LabelsNeedSeekableInput) {
    TempDir dir;
    WriteFile(dir / "in.bas", "@a: GOTO @a\n");
#ifndef _WIN32
    RunResult piped = RunShell("cat in.bas | '" + kExe + "' -l", dir.path());
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "Need seekable input for label support\n");
    EXPECT_FALSE(FileExists(dir / "out.p"));
#endif
    RunResult redirected = RunTool(kExe, {"-l"}, dir.path(), dir / "in.bas");
    EXPECT_EQ(redirected.status, 0) << redirected.err;
    EXPECT_EQ(Hex(ProgramArea(ReadFile(dir / "out.p"))), "00 0A 0A 00 EC 1D 1C 7E 84 20 00 00 00 76");
}

TEST(Streams, Byte1AEndsTheInputWhereverItStands) {
    // After the line end, or in the middle of a line: both give lines 10 and 20,
    // read from a file or from standard input, in either mode.
    const std::string numbered = "00 0A 09 00 F5 1D 7E 81 00 00 00 00 76 00 14 09 00 F5 1E 7E 82 00 00 00 00 76";
    const std::string labelled = "00 0A 09 00 F5 1D 7E 81 00 00 00 00 76 00 0C 09 00 F5 1E 7E 82 00 00 00 00 76";
    const struct {
        const char* input;
        std::vector<std::string> args;
        const std::string& program;
    } cases[] = {
        {"10 PRINT 1\n20 PRINT 2\x1a\n30 PRINT 3\n", {}, numbered},
        {"10 PRINT 1\n20 PRINT 2\x1a"
         "3\n",
         {},
         numbered},
        {"PRINT 1\nPRINT 2\x1a\nPRINT 3\n", {"-l"}, labelled},
        {"PRINT 1\nPRINT 2\x1a"
         "3\n@a: PRINT 3\n",
         {"-l"},
         labelled},
    };
    for (const auto& c : cases) {
        for (const bool named : {true, false}) {
            Conversion run(c.input, c.args, named);
            EXPECT_EQ(run.result.status, 0) << c.input << run.result.err;
            EXPECT_EQ(run.Program(), c.program) << c.input << (named ? " (file)" : " (standard input)");
        }
    }
}

TEST(Streams, FailedRunLeavesExistingOutputAlone) {
    TempDir dir;
    WriteFile(dir / "out.p", "previous contents");
    WriteFile(dir / "bad.bas", "10 PRINT\n5 PRINT\n");
    RunResult r = RunTool(kExe, {"bad.bas"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(dir / "out.p"), "previous contents");

    // input that is a folder: a read error, not an empty program
    std::filesystem::create_directory(dir / "folder");
    r = RunTool(kExe, {"folder"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kFolderInput);
    EXPECT_EQ(ReadFile(dir / "out.p"), "previous contents");

    // a successful run replaces it whole, leaving nothing else behind
    WriteFile(dir / "good.bas", "10 STOP\n");
    r = RunTool(kExe, {"good.bas"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir / "out.p").size(), 917u);
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().u8string());
    EXPECT_EQ(names, (std::set<std::string>{"bad.bas", "folder", "good.bas", "out.p"}));
}

TEST(Streams, OutputErrorsAreReported) {
    NEEDS_POSIX("/dev/full and folder permissions");
    TempDir dir;
    WriteFile(dir / "in.bas", "10 STOP\n");
    RunResult r = RunTool(kExe, {"-o", "/dev/full", "in.bas"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Couldn't write output file.\n");
    r = RunTool(kExe, {"-o", "no/such/folder/x.p", "in.bas"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Couldn't open output file.\n");
    RunResult full = RunShell("'" + kExe + "' -o - in.bas >/dev/full", dir.path());
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "Couldn't write output file.\n");

    // Every output that cannot be opened gets the open message, and leaves
    // no temporary file behind.
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_directory(dir / "locked");
    std::filesystem::permissions(dir / "locked",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::vector<std::string> unopenable = {"", "folder", "no/such/folder/x.p"};
#ifndef _WIN32
    if (geteuid() != 0) unopenable.push_back("locked/x.p");  // root writes anywhere
#endif
    for (const std::string& name : unopenable) {
        r = RunTool(kExe, {"-o", name, "in.bas"}, dir.path());
        EXPECT_EQ(r.status, 1) << "'" << name << "'";
        EXPECT_EQ(r.err, "Couldn't open output file.\n") << "'" << name << "'";
    }
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().u8string());
    EXPECT_EQ(names, (std::set<std::string>{"folder", "in.bas", "locked"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

}  // namespace
