// Golden files: every case.bas in tests/golden and examples/ is converted
// (with the options in case.args, if any) and must give case.p byte for byte
// and exactly the messages in case.err (none if there is no such file).  A
// case with an .err file and no .p file must fail with status 1 and write
// nothing.  Add a case by adding files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Cases() {
    std::vector<fs::path> cases;
    for (const char* dir : {GOLDEN_DIR, EXAMPLES_DIR})
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".bas") cases.push_back(entry.path());
    std::sort(cases.begin(), cases.end());
    return cases;
}

TEST(Golden, EveryCaseGivesItsFiles) {
    const std::vector<fs::path> cases = Cases();
    ASSERT_GE(cases.size(), 4u);
    for (const fs::path& bas : cases) {
        TempDir dir;
        std::vector<std::string> args = CaseArgs(bas.string());
        args.insert(args.end(), {"-o", "out.p", bas.string()});
        const RunResult r = RunTool(BASFORGE_EXE, args, dir.path());

        const std::string p = Sibling(bas.string(), ".p"), err = Sibling(bas.string(), ".err");
        const bool fails = !FileExists(p);
        ASSERT_TRUE(!fails || FileExists(err)) << bas << " has neither .p nor .err";
        EXPECT_EQ(r.status, fails ? 1 : 0) << bas;
        EXPECT_EQ(r.err, FileExists(err) ? ReadFile(err) : "") << bas;
        if (fails) {
            EXPECT_FALSE(FileExists(dir / "out.p")) << bas;
        } else {
            EXPECT_TRUE(ReadFile(dir / "out.p") == ReadFile(p)) << bas << " differs from its .p";
        }
    }
}

// The same text through another converter gave this program area.
TEST(Golden, ProgramAreaMatchesAnotherConverter) {
    TempDir dir;
    const std::string fixtures = std::string(GOLDEN_DIR) + "/../fixtures/";
    const RunResult r = RunTool(BASFORGE_EXE, {"-o", "out.p", fixtures + "frogging.bas"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ours = ProgramArea(ReadFile(dir / "out.p"));
    EXPECT_EQ(ours.size(), 460u);
    EXPECT_TRUE(ours == ProgramArea(ReadFile(fixtures + "frogging-other-converter.p")));
}

}  // namespace
