// Every input a fuzzer ever found wrong is kept in tests/fuzz/regressions
// (convert/ for program text, list/ for images) and replayed here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz_entry.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

template <typename Step>
int Replay(const std::string& folder, Step step) {
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().filename() == ".keep") continue;
        const std::string data = testing_support::ReadFile(entry.path().string());
        EXPECT_EQ(step(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), "") << entry.path();
        ++seen;
    }
    return seen;
}

TEST(FuzzRegressions, ProgramTexts) {
    Replay(FUZZ_REGRESSIONS "/convert", [](const std::uint8_t* data, std::size_t size) {
        std::string problems;
        for (int set = 0; set < fuzzing::kOptionSets; ++set) problems += fuzzing::ConvertOnce(data, size, set);
        return problems;
    });
}

TEST(FuzzRegressions, Images) { Replay(FUZZ_REGRESSIONS "/list", fuzzing::ListOnce); }

}  // namespace
