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

}  // namespace

namespace {

Outcome Main(int argc, char* argv[]) {
    // Settings from the command line.
    const char* input = nullptr;
    const char* output = "-";
    int start = 10, step = -1;
    bool labels = false, numbers = false, start_given = false;
    CommandLine line(kTool, argc, argv, {{"-h"}, {"-s", true}, {"-i", true}, {"--labels"}, {"--numbers"}, {"-o", true}},
                     Operands::kAnywhere);
    while (line.Next()) {
        if (line.Is("-h")) {
            ShowRenumberUsage(stdout);
            return StatusAfterOutput(kTool, 0);
        }
        if (line.Is("-s") && !line.Number(1, 9999, &start)) break;  // numbered text starts at line 1
        if (line.Is("-i") && !line.Number(1, 9990, &step)) break;
        if (line.Is("-o")) output = line.Value();
        start_given |= line.Is("-s");
        labels |= line.Is("--labels");
        numbers |= line.Is("--numbers");
    }
    if (line.Failure()) return *line.Failure();
    if (line.Files().size() > 1) {
        ShowRenumberUsage(stderr);
        return Failure{};
    }
    if (!line.Files().empty() && std::strcmp(line.Files()[0], "-") != 0) input = line.Files()[0];
    if (labels && numbers) return Failed("%s: --labels and --numbers contradict each other\n", kTool);
    const bool step_given = step >= 0;

    // The text, read whole.
    std::FILE* in = input ? basforge::OpenFile(input, "rb") : stdin;
    if (!in) return Failed("%s: %s: cannot open\n", kTool, input);
    std::string text;
    bool too_big = false;
    const bool read = ReadProgramText(in, &text, &too_big);
    if (input) std::fclose(in);
    if (too_big)
        return Failed("%s: %s: more than 64 MiB, more than any ZX81 program's text\n", kTool,
                      input ? input : "standard input");
    if (!read) return Failed("%s: %s: cannot read\n", kTool, input ? input : "standard input");

    // The file's header: labels form ("# basforge -l -s 100 -i 10") is
    // numbered as basforge numbers it, unless the command line says more.
    const FileHeader file_header = ReadFileHeader(text.data(), text.size());
    if (file_header.present && file_header.options.failure)
        return Failed("%s: %s: line 1: the file header: %s\n", kTool, input ? input : "<stdin>",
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
    if (!done) return Failed("%s: %s: %s\n", kTool, input ? input : "<stdin>", error.c_str());
    // (for labels form, the -s and -i given are the numbering its header asks for)
    if (labels || numbers)
        result.text =
            WithFormHeader(result.text, labels, labels && start_given ? start : -1, labels && step_given ? step : -1);
    for (const RenumberWarning& w : result.warnings)
        std::fprintf(stderr, "%s:%d:%d: warning: %s\n", input ? input : "<stdin>", w.line, w.column, w.message.c_str());

    // Only now is the output written.
    if (auto failed = WriteToolOutput(kTool, output, reinterpret_cast<const std::uint8_t*>(result.text.data()),
                                      result.text.size()))
        return *failed;
    return StatusAfterOutput(kTool, result.warnings.empty() ? 0 : 2);
}

}  // namespace

int main(int argc, char* argv[]) { return basforge::RunCommand(argc, argv, Main); }
