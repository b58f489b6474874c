// The language server as a library: it reads LSP messages from one stream
// and writes its answers and notifications to another, until the input
// ends or exit comes.  basforge-lsp runs it on standard input and output;
// the fuzzer runs it on bytes.
#ifndef BASFORGE_LSP_SERVER_H
#define BASFORGE_LSP_SERVER_H

#include <istream>
#include <memory>
#include <ostream>

namespace basforge {

class LanguageServer {
  public:
    LanguageServer(std::istream& in, std::ostream& out);
    ~LanguageServer();
    // Answers every message; the exit status: 0 after shutdown and exit, or
    // when the input ends; 1 for an exit without shutdown.
    int Serve();

  private:
    class Session;
    std::unique_ptr<Session> session_;
};

}  // namespace basforge

#endif
