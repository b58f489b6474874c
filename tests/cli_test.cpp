// The command-line library's reading of options, which every command but
// basforge itself uses: what each word becomes, and each refusal's words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"

namespace {

using basforge::CommandLine;
using basforge::Operands;

// The options found ("-o=out" for one with its value), then the files
// ("file:" each), or the failure's message.
std::string Read(std::vector<std::string> words, Operands where) {
    words.insert(words.begin(), "tool");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    CommandLine line("tool", static_cast<int>(argv.size()), argv.data(),
                     {{"-l"}, {"-u"}, {"-o", true}, {"--keys", true}, {"--trace"}, {"--ram", true}}, where);
    std::string seen;
    while (line.Next()) {
        int ram = 0;
        if (line.Is("--ram") && !line.Number(1, 16, &ram)) break;
        seen += line.Option() + (line.Value() ? "=" + std::string(line.Value()) : "") + " ";
    }
    if (line.Failure()) return line.Failure()->message;
    for (const char* file : line.Files()) seen += std::string("file:") + file + " ";
    return seen;
}

TEST(CommandLine, WordsAndRefusals) {
    const struct {
        std::vector<std::string> words;
        Operands where;
        std::string read;
    } cases[] = {
        {{"-lu", "-o", "out", "in"}, Operands::kLast, "-l -u -o=out file:in "},
        {{"-uo", "out"}, Operands::kLast, "-u -o=out "},
        {{"-", "--", "-l"}, Operands::kLast, "file:- file:-l "},  // "-" a stream; after "--" names only
        {{"--keys", "RUN", "--keys=-x", "--trace"}, Operands::kLast, "--keys=RUN --keys=-x --trace "},
        {{"--keys", "--trace"}, Operands::kLast, "--keys=--trace "},  // a value is the whole next word
        {{"game.p", "--trace", "-l"}, Operands::kAnywhere, "--trace -l file:game.p "},
        {{"--ram", "16", "a", "b"}, Operands::kAnywhere, "--ram=16 file:a file:b "},
        // Refusals, each in the one wording.
        {{"in", "-l"}, Operands::kLast, "tool: -l after the file name: options come first"},
        {{"-lx"}, Operands::kLast, "tool: option `-x' not recognised (-h lists them)"},
        {{"--tracer"}, Operands::kAnywhere, "tool: option `--tracer' not recognised (-h lists them)"},
        {{"-l", "-o"}, Operands::kLast, "tool: -o takes an argument"},
        {{"-ol", "x"}, Operands::kLast, "tool: -o takes a value: give it as the next word"},
        {{"--trace=yes"}, Operands::kLast, "tool: --trace takes no value"},
        {{"--ram", "32"}, Operands::kAnywhere, "tool: --ram must be a number from 1 to 16, not `32'"},
        {{"--ram=1e1"}, Operands::kAnywhere, "tool: --ram must be a number from 1 to 16, not `1e1'"},
    };
    for (const auto& c : cases) {
        std::string words;
        for (const std::string& w : c.words) words += w + " ";
        EXPECT_EQ(Read(c.words, c.where), c.read) << words;
    }
}

}  // namespace
