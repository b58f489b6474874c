// basforge-list end to end: its command line, listed golden images, and the
// round trip image -> text -> image over the corpus and generated programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "program_generator.h"
#include "support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kExamples = EXAMPLES_DIR;

RunResult List(const std::vector<std::string>& args, const std::string& dir, const std::string& in = "") {
    return RunTool(BASFORGE_LIST_EXE, args, dir, in);
}

TEST(ListCommand, CommandLines) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    const std::string usage =
        "usage: basforge-list [-h] [-e] [-u | -U] [-o output-file] [input-file]\n\n"
        "        -h      show this help information.\n"
        "        -e      the extended text form: the whole image, byte for byte.\n"
        "        -u      preview for a UTF-8 terminal instead of source text.\n"
        "        -U      source text in UTF-8, for basforge -u: graphics and pound sign as themselves.\n"
        "        -o      specify output file (default: standard output).\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"-h"}, 0, usage, ""},
        {{"-x"}, 1, "", "basforge-list: option `-x' not recognised (-h lists them)\n"},
        {{"-uo"}, 1, "", "basforge-list: -o takes an argument\n"},
        {{"a.p", "b.p"}, 1, "", usage},
        {{"missing.p"}, 1, "", "basforge-list: missing.p: No such file or directory\n"},
        {{"folder"}, 1, "", std::string("basforge-list: folder: ") + testing_support::kFolderImage},
        {{kExamples + "/guess.p", "-o", "x"}, 1, "", "basforge-list: -o after the file name: options come first\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = List(c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
}

TEST(ListCommand, InputAndOutput) {
    TempDir dir;
    const std::string image = kExamples + "/guess.p";
    const RunResult listed = List({image}, dir.path());
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.substr(0, 27), "10 REM GUESS THE NUMBER\n20 ");

    // Standard input, named "-" or not named at all, and -o - and -o file.
    EXPECT_EQ(List({}, dir.path(), image).out, listed.out);
    EXPECT_EQ(List({"-"}, dir.path(), image).out, listed.out);
    EXPECT_EQ(List({"-o", "-", image}, dir.path()).out, listed.out);
    const RunResult to_file = List({"-o", "guess.bas", image}, dir.path());
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(ReadFile(dir / "guess.bas"), listed.out);

    // The output is opened only once the image has been read and checked.
    WriteFile(dir / "keep.bas", "kept");
    WriteFile(dir / "cut.p", ReadFile(image).substr(0, 200));
    const RunResult damaged = List({"-o", "keep.bas", "cut.p"}, dir.path());
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.err.rfind("basforge-list: cut.p: damaged image: ", 0), 0u) << damaged.err;
    EXPECT_EQ(List({"-o", "keep.bas", "missing.p"}, dir.path()).status, 1);
    EXPECT_EQ(ReadFile(dir / "keep.bas"), "kept");
    EXPECT_EQ(List({"-o", "new.bas", "missing.p"}, dir.path()).status, 1);
    EXPECT_FALSE(FileExists(dir / "new.bas"));

#ifndef _WIN32
    const RunResult full = List({"-o", "/dev/full", image}, dir.path());
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "basforge-list: /dev/full: cannot write\n");
#endif
}

// An image the ZX81's LOAD takes although its system variables do not
// describe it (a loader shorter than them, its one line in the printer
// buffer): listed with a warning as far as it can be, and whole in the
// extended form, which gives it back byte for byte.
TEST(ListCommand, ImagesTheRomLoadsAllTheSame) {
    TempDir dir;
    const std::string image = std::string(LISTED_DIR) + "/../images/short-loader.p";
    const RunResult plain = List({image}, dir.path());
    EXPECT_EQ(plain.status, 2);
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, "basforge-list: warning: " + image +
                             ": too short for an image: 84 bytes, the system variables alone take 116: its system "
                             "variables do not describe it; its lines as far as they can be found\n");
    const RunResult extended = List({"-e", "-o", "x.txt", image}, dir.path());
    EXPECT_EQ(extended.status, 0) << extended.err;
    EXPECT_EQ(ReadFile(dir / "x.txt").rfind("# The system variables do not describe this image (too short", 0), 0u);
    ASSERT_EQ(RunTool(BASFORGE_EXE, {"-e", "-o", "back.p", "x.txt"}, dir.path()).status, 0);
    EXPECT_TRUE(ReadFile(dir / "back.p") == ReadFile(image));
    // One whose E_LINE the file never reaches is no image even to the ROM.
    const RunResult cut =
        List({std::string(LISTED_DIR) + "/../../../shared/realp/frogging-normalized.1.program1.p"}, dir.path());
    if (cut.status != 1 || cut.err.find("No such file") == std::string::npos) {
        EXPECT_EQ(cut.status, 1);
        EXPECT_NE(cut.err.find("damaged image: the system variables are out of order"), std::string::npos) << cut.err;
    }
}

TEST(ListCommand, PreviewForATerminal) {
    TempDir dir;
    const RunResult r = List({"-u", kExamples + "/graphics.p"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("30 PRINT \"\u2590\x1b[7mBASFORGE  \x1b[27m\u258C\"\n"), std::string::npos);
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "10 REM FRAMED TITLE AND BARS");
}

// Images made elsewhere, with the listing and messages expected of them:
// case.p beside case.bas (the listing) and case.err (the messages).  With
// no .err the listing is exact (status 0); with both it is approximate
// (status 2); with only an .err the image is rejected (status 1).
TEST(ListCommand, ListedGoldenImages) {
    int seen = 0;
    for (const std::string& image : GoldenCases({LISTED_DIR, EXAMPLES_DIR "/listed"}, ".p")) {
        ++seen;
        const std::string bas = Sibling(image, ".bas"), err = Sibling(image, ".err");
        const std::string folder = fs::path(image).parent_path().string();
        const RunResult r = RunGoldenCase(BASFORGE_LIST_EXE, image, {}, folder, true);
        const int status = !FileExists(err) ? 0 : FileExists(bas) ? 2 : 1;
        EXPECT_EQ(r.status, status) << image;
        EXPECT_EQ(GoldenDifference(bas, r.out), "");
        EXPECT_EQ(GoldenDifference(err, r.err), "");
    }
    EXPECT_GE(seen, 7);
}

// ------------------------------------------------------------ round trip

// Converts text, lists the image and converts the listing: the two images
// must be the same file, and the listing exact.
// With utf8, the listing is in UTF-8 (-U) and converted with -u.
void ExpectRoundTrip(const std::string& image_path, const std::string& what, bool utf8 = false) {
    TempDir dir;
    std::vector<std::string> list_args = {"-o", "listed.bas", image_path}, args = {"-o", "back.p", "listed.bas"};
    if (utf8) {
        list_args.insert(list_args.begin(), "-U");
        args.insert(args.begin(), "-u");
    }
    const RunResult listed = List(list_args, dir.path());
    ASSERT_EQ(listed.status, 0) << what << ": " << listed.err;
    const RunResult back = RunTool(BASFORGE_EXE, args, dir.path());
    ASSERT_EQ(back.status, 0) << what << ": " << back.err << ReadFile(dir / "listed.bas");
    EXPECT_TRUE(ReadFile(dir / "back.p") == ReadFile(image_path)) << what << " does not come back the same from:\n"
                                                                  << ReadFile(dir / "listed.bas");
}

TEST(RoundTrip, EveryConvertedProgramOfTheCorpus) {
    int seen = 0;
    for (const char* folder : {GOLDEN_DIR, EXAMPLES_DIR, GOLDEN_DIR "/../fixtures"})
        for (const auto& entry : fs::directory_iterator(folder)) {
            // Cases in the extended form round-trip through -e, below.
            if (entry.path().extension() != ".bas" || ExtendedCase(entry.path().string())) continue;
            TempDir dir;
            std::vector<std::string> args = CaseArgs(entry.path().string());
            args.insert(args.end(), {"-o", "out.p", entry.path().string()});
            // Only the golden cases of an error (their .err says it) may fail.
            if (RunTool(BASFORGE_EXE, args, dir.path()).status != 0) {
                const std::string err = Sibling(entry.path().string(), ".err");
                EXPECT_TRUE(FileExists(err) && !ReadFile(err).empty()) << entry.path() << " does not convert";
                continue;
            }
            ExpectRoundTrip(dir / "out.p", entry.path().string());
            ExpectRoundTrip(dir / "out.p", entry.path().string() + " in UTF-8", true);
            ++seen;
        }
    EXPECT_GE(seen, 6);
}

// The extended form gives every loadable image back byte for byte: real
// images from the archives, the examples and the corpus, their REM lines'
// machine code as assembly.
TEST(RoundTrip, ExtendedFormGivesEveryImageBack) {
    int seen = 0, variables = 0, code = 0;
    const std::string realp = std::string(EXAMPLES_DIR) + "/../../shared/realp";
    for (const std::string& folder :
         {std::string(LISTED_DIR), std::string(LISTED_DIR "/../images"), std::string(EXAMPLES_DIR),
          std::string(EXAMPLES_DIR "/listed"), std::string(GOLDEN_DIR), realp}) {
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() != ".p" || entry.path().filename() == "damaged.p") continue;
            TempDir dir;
            const RunResult listed =
                RunTool(BASFORGE_LIST_EXE, {"-e", "-o", "x.txt", entry.path().string()}, dir.path());
            // A real image damaged past what the ROM loads is no image.
            if (folder == realp && listed.status == 1 && listed.err.find("damaged image") != std::string::npos)
                continue;
            ASSERT_EQ(listed.status, 0) << entry.path() << ": " << listed.err;
            variables += ReadFile(dir / "x.txt").find("\n#!var ") != std::string::npos;
            code += ReadFile(dir / "x.txt").find(" REM\n#!asm ") != std::string::npos;
            const RunResult back = RunTool(BASFORGE_EXE, {"-e", "-o", "back.p", "x.txt"}, dir.path());
            ASSERT_EQ(back.status, 0) << entry.path() << ": " << back.err;
            EXPECT_TRUE(ReadFile(dir / "back.p") == ReadFile(entry.path().string())) << entry.path();
            // An example kept in the extended form is that listing, as it stands.
            const std::string bas = Sibling(entry.path().string(), ".bas");
            if (ExtendedCase(bas)) {
                EXPECT_EQ(ReadFile(dir / "x.txt"), ReadFile(bas)) << entry.path();
            }
            ++seen;
        }
    }
    EXPECT_GE(seen, 15);
    EXPECT_GE(variables, 3);  // images with variables list them as #!var lines
    EXPECT_GE(code, 4);       // flash, othello, dodgems and Forty-Niner have machine code in a REM
}

// A program typed on a ZX81 (its fractions stored as the ROM computes
// them) lists under the ZX81's rule, with no hidden value spelled out.
TEST(RoundTrip, TypedOnAZX81ListsWithItsNumberRule) {
    TempDir dir;
    const RunResult listed = List({"-e", LISTED_DIR "/../images/typed-fractions.p"}, dir.path());
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("10 LET X=1/2\n#!numbers zx81\n20 IF X=.5 THEN"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("\\x7E"), std::string::npos) << listed.out;
}

TEST(RoundTrip, GeneratedPrograms) {
    ProgramGenerator generator(20261223);
    TempDir dir;
    int converted = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string text = generator.Program();
        WriteFile(dir / "gen.bas", text);
        if (RunTool(BASFORGE_EXE, {"-o", "gen.p", "gen.bas"}, dir.path()).status != 0) continue;
        ++converted;
        ExpectRoundTrip(dir / "gen.p", "generated program\n" + text);
        ExpectRoundTrip(dir / "gen.p", "generated program in UTF-8\n" + text, true);
        if (HasFatalFailure() || HasNonfatalFailure()) break;  // one program shown is enough
    }
    EXPECT_GE(converted, 250);
}

}  // namespace
