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

TEST(Golden, EveryCaseGivesItsFiles) {
    const std::vector<std::string> cases = GoldenCases({GOLDEN_DIR, EXAMPLES_DIR}, ".bas");
    ASSERT_GE(cases.size(), 4u);
    for (const std::string& bas : cases) {
        TempDir dir;
        const RunResult r = RunGoldenCase(BASFORGE_EXE, bas, {"-o", "out.p"}, dir.path());
        const std::string p = Sibling(bas, ".p"), err = Sibling(bas, ".err");
        const bool fails = !FileExists(p);
        ASSERT_TRUE(!fails || FileExists(err)) << bas << " has neither .p nor .err";
        EXPECT_EQ(r.status, fails ? 1 : 0) << bas;
        EXPECT_EQ(GoldenDifference(err, r.err), "");
        if (fails) {
            EXPECT_FALSE(FileExists(dir / "out.p")) << bas;
        } else {
            EXPECT_EQ(GoldenDifference(p, ReadFile(dir / "out.p"), true), "");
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
