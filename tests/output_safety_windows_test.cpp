// Writing an output on Windows: the output afterwards is the complete new
// file or exactly the old one, nothing else is left in its folder, and a
// failure is reported.  The fault is real: another program holds the old
// file open without sharing it, so the final replacing step is refused
// after the new data has been written.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

const std::string kOld = "the old output, which must survive\n";

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Tool {
    const char* name;
    std::string exe;
    std::string input_name, input;
    std::vector<std::string> args;  // the arguments, output "out"
};

std::vector<Tool> Tools() {
    const std::string program = ReadFile(std::string(EXAMPLES_DIR) + "/guess.bas");
    const std::string image = ReadFile(std::string(EXAMPLES_DIR) + "/guess.p");
    return {
        {"basforge", BASFORGE_EXE, "in.bas", program, {"-o", "out", "in.bas"}},
        {"basforge-patch", BASFORGE_PATCH_EXE, "in.p", image, {"--autorun", "10", "-o", "out", "in.p"}},
        {"basforge-tape", BASFORGE_TAPE_EXE, "in.p", image, {"-f", "wav", "-o", "out", "in.p"}},
        {"basforge-list", BASFORGE_LIST_EXE, "in.p", image, {"-o", "out", "in.p"}},
    };
}

std::wstring Wide(const std::string& path) { return fs::u8path(path).wstring(); }

TEST(OutputSafety, ARefusedReplaceLeavesTheOldOutputAndNothingElse) {
    for (const Tool& tool : Tools()) {
        SCOPED_TRACE(std::string(tool.name) + ", the old output held open by another program");
        TempDir dir;
        WriteFile(dir / tool.input_name, tool.input);
        WriteFile(dir / "out", kOld);
        const std::wstring out = Wide(dir / "out");
        const HANDLE held = CreateFileW(out.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                        nullptr);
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

TEST(OutputSafety, AMissingFolderIsRefusedAndCreatesNothing) {
    TempDir dir;
    WriteFile(dir / "in.bas", "10 PRINT 1\n");
    const RunResult r = RunTool(BASFORGE_EXE, {"-o", "no/such/folder/out.p", "in.bas"}, dir.path());
    EXPECT_EQ(r.err, "Couldn't open output file.\n");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in.bas"}));
}

// Names beyond the system's code page, in the arguments and on the disk.
TEST(FileNames, NonAsciiNamesReadAndWrite) {
    TempDir dir;
    const std::string program = ReadFile(std::string(EXAMPLES_DIR) + "/guess.bas");
    const std::string in = "gu\xC3\xA9ss \xE2\x98\x83.bas";         // "guéss ☃.bas"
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
