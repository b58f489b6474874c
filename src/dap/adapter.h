// The debug adapter as a library: the Debug Adapter Protocol on a pair of
// streams, for debugging a ZX81 BASIC program's text on basforge's ZX81 a
// line at a time.  basforge-dap runs it on standard input and output.
#ifndef BASFORGE_DAP_ADAPTER_H
#define BASFORGE_DAP_ADAPTER_H

#include <istream>
#include <memory>
#include <ostream>

namespace basforge {

class DebugAdapter {
  public:
    DebugAdapter(std::istream& in, std::ostream& out);
    ~DebugAdapter();
    // Answers every request until disconnect or the input's end; 0.
    int Serve();

  private:
    class Protocol;
    std::unique_ptr<Protocol> protocol_;
};

}  // namespace basforge

#endif
