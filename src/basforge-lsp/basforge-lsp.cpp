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

int Main(int argc, char* argv[]) {
    // The usage text, asked for or after an argument it does not take.
    if (argc > 1) {
        const bool help = std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help";
        std::fputs(
            "usage: basforge-lsp [-h]\n\n"
            "        -h      show this help information.\n"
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
