// Every input a fuzzer ever found wrong is kept in tests/fuzz/regressions,
// in the folder of the target that found it, and replayed here through
// that target's step (and every program text through every text step).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz_entry.h"
#include "program_generator.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

using Step = std::string (*)(const std::uint8_t*, std::size_t);

// Replays every file in the folder through the steps; the number replayed.
int Replay(const std::string& folder, std::initializer_list<Step> steps) {
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(FUZZ_REGRESSIONS "/" + folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string data = testing_support::ReadFile(entry.path().string());
        for (const Step step : steps)
            EXPECT_EQ(step(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), "") << entry.path();
        ++seen;
    }
    return seen;
}

TEST(FuzzRegressions, EveryKeptFindingPasses) {
    const struct {
        const char* folder;
        std::initializer_list<Step> steps;
    } targets[] = {
        // Program texts go through every step that reads program text.
        {"convert", {fuzzing::ConvertPlain, fuzzing::ConvertExtended, fuzzing::ConvertUtf8, fuzzing::CheckAll}},
        {"extended", {fuzzing::ConvertPlain, fuzzing::ConvertExtended, fuzzing::ConvertUtf8, fuzzing::CheckAll}},
        {"utf8", {fuzzing::ConvertPlain, fuzzing::ConvertExtended, fuzzing::ConvertUtf8, fuzzing::CheckAll}},
        {"check", {fuzzing::ConvertPlain, fuzzing::ConvertExtended, fuzzing::ConvertUtf8, fuzzing::CheckAll}},
        // Images through every step that reads images.
        {"list", {fuzzing::ListOnce, fuzzing::PatchOnce, fuzzing::TapeOnce}},
        {"patch", {fuzzing::ListOnce, fuzzing::PatchOnce, fuzzing::TapeOnce}},
        // Tape files and recordings read back.
        {"tape_read", {fuzzing::TapeReadOnce}},
        // What a language client sends.
        {"lsp", {fuzzing::LspOnce}},
        // ROM files, and keys to type on the ROM.
        {"rom", {fuzzing::RomOnce}},
        {"keys", {fuzzing::KeysOnce}},
    };
    for (const auto& target : targets) EXPECT_GT(Replay(target.folder, target.steps), 0) << target.folder;
}

// basforge-check and basforge agree on generated programs, with a mistake
// put into most of them (a character the ZX81 lacks, a line out of order, a
// label missing, a line too long): the same first error on the same line
// with the same message, and no error exactly where basforge converts.
TEST(CheckAgreement, GeneratedPrograms) {
    testing_support::ProgramGenerator generator(20261224);
    std::mt19937 rng(7);
    const char* const mistakes[] = {"~", "!", "\n5 STOP\n", "\n GOTO @nowhere\n", "\\", "%", "\x01", "\t@a:"};
    int failed = 0;
    for (int i = 0; i < 200; ++i) {
        std::string text = generator.Program();
        if (i % 4) text.insert(rng() % text.size(), mistakes[rng() % (sizeof mistakes / sizeof *mistakes)]);
        if (i % 25 == 0) text += "9999 REM " + std::string(995, 'X') + "\n";
        const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
        ASSERT_EQ(fuzzing::CheckAll(data, text.size()), "") << text;
        if (basforge::ConvertText(basforge::Settings(), text.data(), text.size()).failure) ++failed;
    }
    EXPECT_GE(failed, 100);  // most hold a mistake basforge stops on
}

}  // namespace
