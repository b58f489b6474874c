// basforge-renumber: numbers a program's lines again, or turns it into
// labels form and back, moving every constant target with its line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basforge.h"
#include "cli.h"
#include "image_check.h"
#include "renumber.h"

namespace {

using namespace basforge;

const char kTool[] = "basforge-renumber";

void ShowRenumberUsage(std::FILE* to) {
    std::fputs(
        "usage: basforge-renumber [-h] [-s start] [-i step] [--labels | --numbers] [-o output] [input]\n\n"
        "        -s         the first line number (default 10).\n"
        "        -i         the step (default 10; with --numbers 2, as basforge -l).\n"
        "        --labels   write the program in labels form: a label for each line a target names.\n"
        "        --numbers  read labels form (as basforge -l -s -i) and write it numbered.\n"
        "        -o         output file (default: standard output).\n"
        "        -h         show this help information.\n"
        "Every constant GOTO, GOSUB, RUN, LIST and LLIST target and #!autorun line moves with its line;\n"
        "each computed target is a warning, FILE:LINE:COLUMN: warning: MESSAGE, and status 2.\n",
        to);
}

int Number(const char* text, int low, int high, const char* what) {
    int v = 0;
    if (!OptionNumber(text, low, high, &v))
        Fail("%s: %s must be in the range %d to %d, not `%s'\n", kTool, what, low, high, text);
    return v;
}

}  // namespace

namespace {

int Main(int argc, char* argv[]) {
    // Settings from the command line.
    const char* input = nullptr;
    const char* output = "-";
    int start = 10, step = -1;
    bool labels = false, numbers = false, start_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) Fail("%s: %s takes an argument\n", kTool, arg.c_str());
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            ShowRenumberUsage(stdout);
            return StatusAfterOutput(kTool, 0);
        } else if (arg == "-s") {
            start = Number(value(), 1, 9999, "the start line");  // numbered text starts at line 1
            start_given = true;
        } else if (arg == "-i") {
            step = Number(value(), 1, 9990, "the step");
        } else if (arg == "--labels") {
            labels = true;
        } else if (arg == "--numbers") {
            numbers = true;
        } else if (arg == "-o") {
            output = value();
        } else if (arg.size() > 1 && arg[0] == '-') {
            Fail("%s: option `%s' not recognised (-h lists them)\n", kTool, arg.c_str());
        } else if (input) {
            ShowRenumberUsage(stderr);
            FailQuietly();
        } else if (arg != "-") {
            input = argv[i];
        }
    }
    if (labels && numbers) Fail("%s: --labels and --numbers contradict each other\n", kTool);
    const bool step_given = step >= 0;

    // The text, read whole.
    std::FILE* in = input ? basforge::OpenFile(input, "rb") : stdin;
    if (!in) Fail("%s: %s: cannot open\n", kTool, input);
    std::string text;
    bool too_big = false;
    const bool read = ReadProgramText(in, &text, &too_big);
    if (input) std::fclose(in);
    if (too_big)
        Fail("%s: %s: more than 64 MiB, more than any ZX81 program's text\n", kTool, input ? input : "standard input");
    if (!read) Fail("%s: %s: cannot read\n", kTool, input ? input : "standard input");

    // The file's header: labels form ("# basforge -l -s 100 -i 10") is
    // numbered as basforge numbers it, unless the command line says more.
    const FileHeader file_header = ReadFileHeader(text.data(), text.size());
    if (file_header.present && file_header.options.failure)
        Fail("%s: %s: line 1: the file header: %s\n", kTool, input ? input : "<stdin>",
             file_header.options.failure->message.c_str());
    const Settings header = WithHeader(Settings(), file_header, start_given, step_given);
    if (header.UseLabels && !labels) {
        numbers = true;
        if (!start_given) start = header.iStartLineNum;
        if (step < 0) step = header.iLineInc;
    }
    if (step < 0) step = numbers ? 2 : 10;

    // The program as basforge reads it, the numbers and targets moved, and
    // the header its new form needs.
    Renumbered result;
    std::string error;
    const bool done = labels    ? ToLabelsForm(text, &result, &error)
                      : numbers ? ToNumberedForm(text, start, step, &result, &error)
                                : RenumberText(text, start, step, &result, &error);
    if (!done) Fail("%s: %s: %s\n", kTool, input ? input : "<stdin>", error.c_str());
    // (for labels form, the -s and -i given are the numbering its header asks for)
    if (labels || numbers)
        result.text =
            WithFormHeader(result.text, labels, labels && start_given ? start : -1, labels && step_given ? step : -1);
    for (const RenumberWarning& w : result.warnings)
        std::fprintf(stderr, "%s:%d:%d: warning: %s\n", input ? input : "<stdin>", w.line, w.column, w.message.c_str());

    // Only now is the output written.
    WriteToolOutput(kTool, output, reinterpret_cast<const std::uint8_t*>(result.text.data()), result.text.size());
    return StatusAfterOutput(kTool, result.warnings.empty() ? 0 : 2);
}

}  // namespace

int main(int argc, char* argv[]) { return basforge::RunCommand(argc, argv, Main); }
