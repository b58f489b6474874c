// basforge-check: reads programs as basforge would, writes no image, and
// reports every problem with its line and column, for editors and CI.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "basforge.h"
#include "cli.h"
#include "check.h"
#include "image_check.h"

namespace {

using namespace basforge;

const char kTool[] = "basforge-check";

void ShowCheckUsage(std::FILE* to) {
    std::fputs(
        "usage: basforge-check [-h] [-l] [-s line] [-i incr] [-e] [-u] [file ...]\n\n"
        "        -h      show this help information.\n"
        "        -l      labels mode, as basforge -l.\n"
        "        -s      in labels mode, the starting line number (default = 10).\n"
        "        -i      in labels mode, the line number increment (default = 2).\n"
        "        -e      the extended text form, as basforge -e.\n"
        "        -u      UTF-8 input, as basforge -u.\n"
        "Every problem is one line, FILE:LINE:COLUMN: error|warning: MESSAGE; status 0\n"
        "when nothing is found, 1 after an error, 2 after warnings only.\n",
        to);
}

}  // namespace

namespace {

Outcome Main(int argc, char* argv[]) {
    // Settings from the command line (each file's header may ask for more;
    // what the command line gives wins).
    Settings settings;
    bool given_start = false, given_step = false;
    CommandLine line(kTool, argc, argv, {{"-e"}, {"-h"}, {"-i", true}, {"-l"}, {"-s", true}, {"-u"}}, Operands::kLast);
    while (line.Next()) {
        if (line.Is("-h")) {
            ShowCheckUsage(stdout);
            return StatusAfterOutput(kTool, 0);
        }
        // (basforge's own settings, refused in its words)
        if (line.Is("-i") &&
            !line.Number(1, 9990, &settings.iLineInc, "Label line incr. must be in the range 1 to 9990."))
            break;
        if (line.Is("-s") &&
            !line.Number(0, 9999, &settings.iStartLineNum, "Label start line must be in the range 0 to 9999."))
            break;
        if (line.Is("-l")) settings.UseLabels = 1;
        if (line.Is("-e")) settings.UseExtended = 1;
        if (line.Is("-u")) settings.UseUtf8 = 1;
        given_step |= line.Is("-i");
        given_start |= line.Is("-s");
    }
    if (line.Failure()) return *line.Failure();
    std::vector<const char*> files = line.Files();
    if (files.empty()) files.push_back("-");

    // Every file, every problem: status 1 after an error, 2 after warnings only.
    bool errors = false, warnings = false;
    for (const char* file : files) {
        const bool from_stdin = std::string(file) == "-";
        const std::string name = from_stdin ? "<stdin>" : file;
        settings.sInFile = from_stdin ? "" : file;
        // The text, held in memory (so that labels mode reads a pipe twice
        // too: an editor's unsaved buffer).
        std::string text;
        std::FILE* in = from_stdin ? stdin : OpenFile(file, "rb");
        bool too_big = false;
        const bool read = in && ReadProgramText(in, &text, &too_big);
        if (in && !from_stdin) std::fclose(in);
        if (!read) {
            std::printf("%s: error: %s\n", name.c_str(),
                        too_big
                            ? (from_stdin ? "standard input holds more than 64 MiB, more than any ZX81 program's text"
                                          : "more than 64 MiB, more than any ZX81 program's text")
                        : in ? "Could not read input file."
                             : "Could not open input file.");
            errors = true;
            continue;
        }
        // The file's header: "# basforge -l -s 100" on its first line.
        const FileHeader header = ReadFileHeader(text.data(), text.size());
        std::vector<Problem> problems;
        if (header.present && header.options.failure) {
            Problem refused;
            refused.line = refused.column = 1;
            refused.message = "the file header: " + header.options.failure->message;
            problems.push_back(refused);
        }
        const std::vector<Problem> checked =
            CheckText(WithHeader(settings, header, given_start, given_step), text.data(), text.size());
        problems.insert(problems.end(), checked.begin(), checked.end());
        for (const Problem& problem : problems) {
            std::printf("%s\n", FormatProblem(name, problem).c_str());
            errors |= problem.kind == Problem::kError;
            warnings |= problem.kind == Problem::kWarning;
        }
    }
    return StatusAfterOutput(kTool, errors ? 1 : warnings ? 2 : 0);
}

}  // namespace

int main(int argc, char* argv[]) { return basforge::RunCommand(argc, argv, Main); }
