// basforge-dap: a Debug Adapter Protocol adapter for ZX81 BASIC on
// standard input and output: breakpoints on text lines, stepping a line at
// a time, the GOSUB stack and the variables, for any editor with a DAP
// client.
#include <cstdio>
#include <iostream>
#include <string>

#include "adapter.h"
#include "cli.h"

namespace {

basforge::Outcome Main(int argc, char* argv[]) {
    // The usage text, asked for or after an argument it does not take
    // (--stdio, which clients pass, is the way it always speaks).
    basforge::CommandLine line("basforge-dap", argc, argv, {{"-h"}, {"--stdio"}}, basforge::Operands::kLast);
    bool help = false;
    while (line.Next()) help |= line.Is("-h");
    if (line.Failure()) return *line.Failure();
    if (help || !line.Files().empty()) {
        std::fputs(
            "usage: basforge-dap [-h] [--stdio]\n\n"
            "        -h      show this help information.\n"
            "        --stdio the protocol on standard input and output (as always).\n"
            "A Debug Adapter Protocol adapter on standard input and output (see basforge-dap(1)).\n",
            help ? stdout : stderr);
        return help ? basforge::StatusAfterOutput("basforge-dap", 0) : 1;
    }
    // The protocol on standard input and output, until disconnect.
    basforge::DebugAdapter adapter(std::cin, std::cout);
    return adapter.Serve();
}

}  // namespace

int main(int argc, char* argv[]) { return basforge::RunCommand(argc, argv, Main); }
