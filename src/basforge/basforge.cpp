// basforge: converts ZX81 BASIC program text into a .P image.
#include "run.h"

int main(int argc, char* argv[]) {
    using namespace basforge;
    StartCommand(argc, argv);

    // Settings from the command line, and a fresh run with them.
    StartRun(ParseOptions(argc, argv));

    // Every line of the input through the stages: one pass, or two with labels.
    OpenInput();
    ConvertInput();
    CloseInput();

    // Only now is the output touched: a failed run leaves it as it was.
    WriteOutput();
    return 0;
}
