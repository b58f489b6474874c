// basforge: converts ZX81 BASIC program text into a .P image.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "run.h"

namespace {

// Warnings are printed as the run meets them.
class PrintWarnings : public basforge::LineVisitor {
  public:
    void Warning(const basforge::Failure& warning) override { std::fputs(warning.Text().c_str(), stderr); }
};

// --help: the usage text with every option, -h's six lines kept as they are.
const char kFullHelp[] =
    "\nusage: basforge [-h] [-e] [-i incr] [-l] [-o output-file] [-s line] [-u] [--header] [input-file]\n\n"
    "        -h      show the usage text (status 1).\n"
    "        -e      read the extended text form, which carries every byte of an image.\n"
    "        -i      in labels mode, set line number increment. (default = 2).\n"
    "        -l      use labels rather than line numbers.\n"
    "        -o      specify output file (default `out.p').\n"
    "        -s      in labels mode, set starting line number (default = 10).\n"
    "        -u      read the input as UTF-8, the ZX81's graphics as Unicode characters.\n"
    "        --header  take the options the command line leaves out from the input's first\n"
    "                line, when it is a file header (# basforge -l -s 100).\n"
    "        --help  show this text (status 0).\n"
    "        --version  show the version.\n";

int Failed(const basforge::Failure& failure) {
    std::fputs(failure.Text().c_str(), stderr);
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace basforge;
    Arguments arguments;
    StartCommand(argc, argv, &arguments);
    // --help says everything, with status 0; -h keeps its text and status.
    if (argc >= 2 && std::string(argv[1]) == "--help") {
        std::fputs(kFullHelp, stdout);
        return StatusAfterOutput("basforge", 0);
    }
    int status = 0;
    if (VersionOrHelp(argc, argv, &status, &arguments)) return status;

    // --header (anywhere before the file): the input's first line
    // "# basforge OPTIONS" gives the options the command line does not.
    std::vector<char*> words(argv, argv + argc);
    const auto header_asked = std::find(words.begin() + 1, words.end(), std::string("--header"));
    const bool use_header = header_asked != words.end();
    if (use_header) words.erase(header_asked);

    // Settings from the command line, and a fresh run with them.
    const ParsedOptions options = ParseOptions(static_cast<int>(words.size()), words.data());
    if (options.failure) return Failed(*options.failure);
    if (options.usage) {
        std::fputs(kUsage, stdout);
        std::fflush(stdout);
        return 1;
    }
    // The image never replaces the program's text it is made of.
    if (!options.settings.sInFile.empty() && options.settings.sOutFile != "-" &&
        SameFile(options.settings.sInFile.c_str(), options.settings.sOutFile.c_str())) {
        std::fputs("Output file is the input file.\n", stderr);
        return 1;
    }
    std::FILE* input = options.settings.sInFile.empty() ? stdin : OpenFile(options.settings.sInFile.c_str(), "rb");
    if (!input) {
        std::fputs("Could not open input file.\n", stderr);
        return 1;
    }
    std::string text;
    Settings settings = options.settings;
    if (use_header) {
        bool too_big = false;
        if (!ReadProgramText(input, &text, &too_big)) {
            std::fputs(too_big ? "Input file too big.\n" : "Could not read input file.\n", stderr);
            return 1;
        }
        if (input != stdin) std::fclose(input);
        const FileHeader header = ReadFileHeader(text.data(), text.size());
        if (header.present && header.options.failure) {
            Failure refused = *header.options.failure;
            refused.input_line = 1;  // the header's line
            return Failed(refused);
        }
        settings = WithHeader(settings, header, options.start_given, options.step_given);
    }
    Run run(settings);

    // Every line of the input through the stages: one pass, or two with labels.
    if (use_header)
        run.OpenInputText(text.data(), text.size());
    else
        run.OpenInputFile(input);
    PrintWarnings warnings;
    if (auto failure = run.ConvertAll(&warnings)) return Failed(*failure);
    run.CloseInput();

    // Only now is the output touched: a failed run leaves it as it was.
    std::vector<std::uint8_t> image;
    if (auto failure = run.MakeImage(&image)) return Failed(*failure);
    switch (WriteFileSafely(run.OutputName().c_str(), image.data(), image.size())) {
    case WriteResult::kWritten: return 0;
    case WriteResult::kOpenFailed: std::fputs("Couldn't open output file.\n", stderr); return 1;
    case WriteResult::kWriteFailed: std::fputs("Couldn't write output file.\n", stderr); return 1;
    }
    return 1;
}
