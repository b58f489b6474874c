// Writing an output under faults: the output afterwards is the complete new
// file or exactly the old one, nothing else is left in its folder, and a
// failure is reported.  The faults are real or injected: strace fails or
// interrupts a chosen system call, a file size limit fails the write part
// way, a small tmpfs fills up, and a folder's permissions refuse what an
// ordinary user may not do (the tests run as nobody when run as root).
// On Windows the fault is real too: another program holds the old file
// open without sharing it, so the final replacing step is refused after the
// new data has been written.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

const std::string kOld = "the old output, which must survive\n";

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

// What a run writes into a folder holding in.bas (or in.p) and an old out.
struct Tool {
    const char* name;
    std::string exe;
    std::string input_name, input;  // the input file and its content
    std::vector<std::string> args;  // the arguments, output "out"
    int failure_status = 1;         // what a failed write ends with
};

std::vector<Tool> Tools() {
    const std::string program = ReadFile(std::string(EXAMPLES_DIR) + "/guess.bas");
    const std::string image = ReadFile(std::string(EXAMPLES_DIR) + "/guess.p");
    std::vector<Tool> tools = {
        {"basforge", BASFORGE_EXE, "in.bas", program, {"-o", "out", "in.bas"}},
        {"basforge-patch", BASFORGE_PATCH_EXE, "in.p", image, {"--autorun", "10", "-o", "out", "in.p"}},
        {"basforge-tape", BASFORGE_TAPE_EXE, "in.p", image, {"-f", "wav", "-o", "out", "in.p"}},
        {"basforge-list", BASFORGE_LIST_EXE, "in.p", image, {"-o", "out", "in.p"}},
        {"basforge-renumber", BASFORGE_RENUMBER_EXE, "in.bas", program, {"-s", "100", "-o", "out", "in.bas"}},
    };
    // basforge-run's memory and picture, where the ROM is at hand (LIST: a
    // run that ends with report 0).
    if (!RomFile().empty()) {
        tools.push_back({"basforge-run --dump",
                         BASFORGE_RUN_EXE,
                         "in.p",
                         image,
                         {"--rom", RomFile(), "--keys", "LIST\\n", "--dump", "out", "in.p"},
                         4});
#ifdef BASFORGE_PNG
        tools.push_back({"basforge-run --png",
                         BASFORGE_RUN_EXE,
                         "in.p",
                         image,
                         {"--rom", RomFile(), "--keys", "LIST\\n", "--png", "out", "in.p"},
                         4});
#endif
    }
    return tools;
}

#ifdef _WIN32

std::wstring Wide(const std::string& path) { return fs::u8path(path).wstring(); }

TEST(OutputSafety, ARefusedReplaceLeavesTheOldOutputAndNothingElse) {
    for (const Tool& tool : Tools()) {
        SCOPED_TRACE(std::string(tool.name) + ", the old output held open by another program");
        TempDir dir;
        WriteFile(dir / tool.input_name, tool.input);
        WriteFile(dir / "out", kOld);
        const std::wstring out = Wide(dir / "out");
        const HANDLE held =
            CreateFileW(out.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const RunResult r = RunTool(tool.exe, tool.args, dir.path());
        CloseHandle(held);
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(ReadFile(dir / "out"), kOld);
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{tool.input_name, "out"}));
    }
}

TEST(OutputSafety, AnOutputIsReplacedWholeWithNothingLeftBeside) {
    for (const Tool& tool : Tools()) {
        SCOPED_TRACE(tool.name);
        TempDir dir;
        WriteFile(dir / tool.input_name, tool.input);
        WriteFile(dir / "out", std::string(2000000, 'x'));  // longer than any new output
        const RunResult r = RunTool(tool.exe, tool.args, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string first = ReadFile(dir / "out");
        EXPECT_LT(first.size(), 2000000u);
        fs::remove(fs::u8path(dir / "out"));
        EXPECT_EQ(RunTool(tool.exe, tool.args, dir.path()).status, 0);
        EXPECT_EQ(ReadFile(dir / "out"), first);
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{tool.input_name, "out"}));
    }
}

// A read-only output is replaced and stays read-only, as on Linux (its mode).
TEST(OutputSafety, AReadOnlyOutputStaysReadOnly) {
    for (const Tool& tool : Tools()) {
        SCOPED_TRACE(tool.name);
        TempDir dir;
        WriteFile(dir / tool.input_name, tool.input);
        WriteFile(dir / "out", kOld);
        const std::wstring out = Wide(dir / "out");
        ASSERT_TRUE(SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_READONLY));
        const RunResult r = RunTool(tool.exe, tool.args, dir.path());
        const DWORD attributes = GetFileAttributesW(out.c_str());
        SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(ReadFile(dir / "out"), kOld);
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY));
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{tool.input_name, "out"}));
    }
}

TEST(OutputSafety, AMissingFolderIsRefusedAndCreatesNothing) {
    TempDir dir;
    WriteFile(dir / "in.bas", "10 PRINT 1\n");
    const RunResult r = RunTool(BASFORGE_EXE, {"-o", "no/such/folder/out.p", "in.bas"}, dir.path());
    EXPECT_EQ(r.err, "Couldn't open output file.\n");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in.bas"}));
}

#else

bool HaveStrace() {
    static const bool have = RunShell("strace -f -qq -o /dev/null true", "/").status == 0;
    return have;
}

std::string Command(const std::string& prefix, const Tool& tool) {
    std::string line = prefix + " " + tool.exe;
    for (const std::string& a : tool.args) line += " '" + a + "'";
    return line;
}

// strace as the runs use it.  A leak check cannot stop a traced process
// to look at it, so a sanitized build runs the tools without one.
const std::string kStrace = "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null ";

// Each fault, injected by strace at a system call of the write.
struct Fault {
    const char* what;
    const char* strace;  // the injection options
    int status;          // the run's exit status: 1, or 128 + the signal
};

const Fault kFaults[] = {
    {"disk full at the write", "-e trace=write -e inject=write:error=ENOSPC:when=1", 1},
    {"I/O error at the sync", "-e trace=fsync -e inject=fsync:error=EIO:when=1", 1},
    {"the rename refused", "-e trace=renameat,renameat2,rename -e inject=renameat,renameat2,rename:error=EIO", 1},
    {"SIGKILL during the write", "-e trace=write -e inject=write:signal=KILL:when=1", 128 + 9},
    {"SIGTERM during the write", "-e trace=write -e inject=write:signal=TERM:when=1", 128 + 15},
    {"SIGINT during the write", "-e trace=write -e inject=write:signal=INT:when=1", 128 + 2},
    {"SIGHUP during the write", "-e trace=write -e inject=write:signal=HUP:when=1", 128 + 1},
    {"SIGTERM once the file has its temporary name", "-e trace=linkat -e inject=linkat:signal=TERM:when=1", 128 + 15},
    // No unnamed temporary files (the third openat asks for one): the data
    // goes to a named one, which a signal must not leave behind.
    {"SIGTERM with a named temporary file",
     "-e trace=openat,write -e inject=openat:error=EOPNOTSUPP:when=3 -e inject=write:signal=TERM:when=1", 128 + 15},
};

TEST(OutputSafety, InjectedFaultsLeaveTheOldOutputAndNothingElse) {
    if (!HaveStrace()) GTEST_SKIP() << "strace is missing or cannot trace here: the test is skipped";
    for (const Tool& tool : Tools()) {
        for (const Fault& fault : kFaults) {
            // basforge-list writes its listing through the same code; one
            // fault of each kind is enough for the image tools.
            TempDir dir;
            WriteFile(dir / tool.input_name, tool.input);
            WriteFile(dir / "out", kOld);
            const RunResult r = RunShell(Command(kStrace + fault.strace, tool), dir.path());
            const std::string where = std::string(tool.name) + ", " + fault.what;
            EXPECT_EQ(r.status, fault.status == 1 ? tool.failure_status : fault.status) << where << ": " << r.err;
            if (fault.status == 1) {
                EXPECT_NE(r.err, "") << where;
            }
            EXPECT_EQ(ReadFile(dir / "out"), kOld) << where;
            EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{tool.input_name, "out"})) << where;
        }
    }
}

// Where an unnamed file cannot be given a name (no /proc, no right to link
// it by its descriptor), the output is written through a named one.
TEST(OutputSafety, UnnamedFilesThatCannotBeNamed) {
    if (!HaveStrace()) GTEST_SKIP() << "strace is missing or cannot trace here: the test is skipped";
    TempDir dir;
    WriteFile(dir / "in.bas", "10 PRINT 1\n");
    WriteFile(dir / "out.p", kOld);
    const RunResult r = RunShell(
        kStrace + "-e trace=linkat -e inject=linkat:error=ENOENT " + BASFORGE_EXE + " -o out.p in.bas", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "out.p"), RunTool(BASFORGE_EXE, {"-o", "-", "in.bas"}, dir.path()).out);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in.bas", "out.p"}));
}

// After the faults, nothing stands in a later run's way: leftovers of
// earlier writers, however many, neither stop it nor make it write in place
// (a write that then fails part way must still leave the old output).
TEST(OutputSafety, LeftoversOfEarlierRunsDoNotMatter) {
    TempDir dir;
    WriteFile(dir / "in.bas", FillProgramArea(1));
    WriteFile(dir / "out.p", kOld);
    for (int i = 0; i < 150; ++i) WriteFile(dir / ("out.p.tmp" + std::to_string(i)), "left over\n");
    const RunResult failed =
        RunShell("trap '' XFSZ; ulimit -f 8; exec " + std::string(BASFORGE_EXE) + " -o out.p in.bas", dir.path());
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(ReadFile(dir / "out.p"), kOld);
    const RunResult r = RunTool(BASFORGE_EXE, {"-o", "out.p", "in.bas"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "out.p"), RunTool(BASFORGE_EXE, {"-o", "-", "in.bas"}, dir.path()).out);
    EXPECT_EQ(ReadFile(dir / "out.p.tmp0"), "left over\n");
    EXPECT_EQ(Names(dir.path()).size(), 152u);
}

// The longest names a folder takes, with a write that fails part way (the
// file size limit of the shell that starts the tool: 512-byte blocks, and
// SIGXFSZ ignored so that the write itself fails).
TEST(OutputSafety, LongestOutputNameWithAFailingWrite) {
    const std::string program = FillProgramArea(1);  // a 33 KB image
    for (const std::size_t length : {252u, 255u}) {
        TempDir dir;
        const std::string name(length, 'n');
        WriteFile(dir / "in.bas", program);
        WriteFile(dir / name, kOld);
        const RunResult failed = RunShell(
            "trap '' XFSZ; ulimit -f 8; exec " + std::string(BASFORGE_EXE) + " -o " + name + " in.bas", dir.path());
        EXPECT_EQ(failed.status, 1) << length;
        EXPECT_EQ(failed.err, "Couldn't write output file.\n") << length;
        EXPECT_EQ(ReadFile(dir / name), kOld) << length;
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in.bas", name})) << length;

        const RunResult written = RunTool(BASFORGE_EXE, {"-o", name, "in.bas"}, dir.path());
        EXPECT_EQ(written.status, 0) << length << ": " << written.err;
        EXPECT_EQ(ReadFile(dir / name), RunTool(BASFORGE_EXE, {"-o", "-", "in.bas"}, dir.path()).out) << length;
    }
}

// A disk that is really full: a 64 KB tmpfs, which only root can mount.
TEST(OutputSafety, FullDisk) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root: the test is skipped";
    TempDir dir;
    const std::string disk = dir / "disk";
    fs::create_directory(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: the test is skipped";
    const std::string name(255, 'f');
    WriteFile(dir / "in.bas", FillProgramArea(1));
    WriteFile(disk + "/" + name, kOld);
    // Fill the disk up to its last block.
    RunShell("cat /dev/zero > filler 2>/dev/null", disk);
    const RunResult r = RunTool(BASFORGE_EXE, {"-o", disk + "/" + name, "in.bas"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Couldn't write output file.\n");
    EXPECT_EQ(ReadFile(disk + "/" + name), kOld);
    EXPECT_EQ(Names(disk), (std::vector<std::string>{name, "filler"}));
    umount(disk.c_str());
}

// Folders an ordinary user may not read or not write.  Root may do both,
// so as root the tool runs as nobody.
TEST(OutputSafety, FolderPermissions) {
    const bool root = geteuid() == 0;
    if (root && RunShell("setpriv --reuid=65534 --regid=65534 --clear-groups true", "/").status != 0)
        GTEST_SKIP() << "setpriv cannot run a command as nobody here: the test is skipped";
    const std::string as_user = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    WriteFile(dir / "in.bas", "10 PRINT 1\n");
    fs::permissions(dir / "in.bas", fs::perms::all);
    const std::string image = RunTool(BASFORGE_EXE, {"-o", "-", "in.bas"}, dir.path()).out;
    const struct {
        const char* what;
        fs::perms folder;
        int status;
        std::string err;
        bool replaced;
    } cases[] = {
        // No new file can be made beside the output: it is refused, never
        // written in place.
        {"read-only folder, writable output",
         fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec |
             fs::perms::group_read | fs::perms::group_exec,
         1, "Couldn't open output file.\n", false},
        // Written and renamed; the folder cannot be opened to sync it, which
        // does not undo the write.
        {"folder that can be written but not read",
         fs::perms::owner_write | fs::perms::owner_exec | fs::perms::others_write | fs::perms::others_exec |
             fs::perms::group_write | fs::perms::group_exec,
         0, "", true},
    };
    for (const auto& c : cases) {
        const std::string folder = dir / "out";
        fs::remove_all(folder);
        fs::create_directory(folder);
        WriteFile(folder + "/out.p", kOld);
        fs::permissions(folder + "/out.p", fs::perms::all);
        fs::permissions(folder, c.folder);
        const RunResult r = RunShell(as_user + BASFORGE_EXE + " -o out/out.p in.bas", dir.path());
        fs::permissions(folder, fs::perms::all);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(ReadFile(folder + "/out.p"), c.replaced ? image : kOld) << c.what;
        EXPECT_EQ(Names(folder), std::vector<std::string>{"out.p"}) << c.what;
    }
}

#endif

// A command whose output is of another kind than its input refuses to
// write it over the input (by its own name or another path to it), and
// the input stays as it was.
TEST(OutputSafety, NoOutputReplacesItsInput) {
    TempDir dir;
    const std::string text = "10 PRINT 1\n", image = ReadFile(std::string(EXAMPLES_DIR) + "/guess.p");
    const struct {
        const char* exe;
        std::string file, contents;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {BASFORGE_EXE, "prog.bas", text, {"-o", "prog.bas", "prog.bas"}, "Output file is the input file.\n"},
        {BASFORGE_EXE, "out.p", text, {"out.p"}, "Output file is the input file.\n"},
        {BASFORGE_EXE, "prog.bas", text, {"-o", "./prog.bas", "prog.bas"}, "Output file is the input file.\n"},
        {BASFORGE_LIST_EXE,
         "game.p",
         image,
         {"-o", "game.p", "game.p"},
         "basforge-list: game.p: it is the input: give -o another file\n"},
        {BASFORGE_TAPE_EXE,
         "game.p",
         image,
         {"-f", "wav", "-o", "game.p", "game.p"},
         "basforge-tape: game.p: it is the input: give -o another file\n"},
    };
    for (const auto& c : cases) {
        WriteFile(dir / c.file, c.contents);
        const RunResult r = RunTool(c.exe, c.args, dir.path());
        EXPECT_EQ(r.status, 1) << c.args.front();
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(ReadFile(dir / c.file) == c.contents) << c.err;
    }
}

// Names beyond the system's code page, in the arguments and on the disk.
TEST(FileNames, NonAsciiNamesReadAndWrite) {
    TempDir dir;
    const std::string program = ReadFile(std::string(EXAMPLES_DIR) + "/guess.bas");
    const std::string in = "gu\xC3\xA9ss \xE2\x98\x83.bas";        // "guéss ☃.bas"
    const std::string out = "\xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0.p";  // "игра.p"
    WriteFile(dir / in, program);
    RunResult r = RunTool(BASFORGE_EXE, {"-o", out, in}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / out), ReadFile(std::string(EXAMPLES_DIR) + "/guess.p"));
    r = RunTool(BASFORGE_LIST_EXE, {out}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("PRINT"), std::string::npos);
    r = RunTool(BASFORGE_CHECK_EXE, {in}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
