// basforge-lsp: a Language Server Protocol server for basforge text, on
// standard input and output: problems as you type, hover on keywords, jumps
// to lines and labels, symbols, completion, label renaming, formatting and
// renumbering, for any editor with an LSP client.
#include <cstdio>
#include <iostream>
#include <string>

#include "cli.h"
#include "server.h"

namespace {

basforge::Outcome Main(int argc, char* argv[]) {
    // The usage text, asked for or after an argument it does not take
    // (--stdio, which clients may pass, is the way it always speaks).
    basforge::CommandLine line("basforge-lsp", argc, argv, {{"-h"}, {"--stdio"}}, basforge::Operands::kLast);
    bool help = false;
    while (line.Next()) help |= line.Is("-h");
    if (line.Failure()) return *line.Failure();
    if (help || !line.Files().empty()) {
        std::fputs(
            "usage: basforge-lsp [-h] [--stdio]\n\n"
            "        -h      show this help information.\n"
            "        --stdio the protocol on standard input and output (as always).\n"
            "A Language Server Protocol server on standard input and output (see basforge-lsp(1)).\n",
            help ? stdout : stderr);
        return help ? basforge::StatusAfterOutput("basforge-lsp", 0) : 1;
    }
    // The protocol on standard input and output, until exit.
    basforge::LanguageServer server(std::cin, std::cout);
    return server.Serve();
}

}  // namespace

int main(int argc, char* argv[]) { return basforge::RunCommand(argc, argv, Main); }
