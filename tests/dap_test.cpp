// The debug adapter in-process, its streams given as a client would fill
// them: what it answers, and how it ends.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "adapter.h"
#include "support.h"

namespace {

using nlohmann::json;
using namespace testing_support;

std::string Frame(const json& message) {
    const std::string body = message.dump();
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The messages the adapter wrote, in order.
std::vector<json> Messages(const std::string& wire) {
    std::vector<json> messages;
    for (std::size_t at = 0; (at = wire.find("Content-Length: ", at)) != std::string::npos;) {
        const std::size_t length = std::stoul(wire.substr(at + 16));
        const std::size_t body = wire.find("\r\n\r\n", at) + 4;
        messages.push_back(json::parse(wire.substr(body, length)));
        at = body + length;
    }
    return messages;
}

struct Session {
    int status = 0;
    std::vector<json> messages;
};

Session Serve(const std::string& input) {
    // The adapter's reader may still be at the input's end when Serve
    // returns (after disconnect): the input lives as long as the test.
    static std::vector<std::unique_ptr<std::istringstream>> inputs;
    inputs.push_back(std::make_unique<std::istringstream>(input));
    std::istream& in = *inputs.back();
    std::ostringstream out;
    basforge::DebugAdapter adapter(in, out);
    Session s;
    s.status = adapter.Serve();
    s.messages = Messages(out.str());
    return s;
}

const json kInitialize = {
    {"seq", 1}, {"type", "request"}, {"command", "initialize"}, {"arguments", {{"adapterID", "basforge"}}}};

// A frame whose length cannot be known leaves nothing after it to be
// found: the adapter says so and ends as failed; at the input's end, or
// after disconnect, it ends as it should.
TEST(DebugAdapter, EndsAsFailedOnlyWhenItLosesTheInput) {
    for (const char* lost : {"Content-Length: abc\r\n\r\n{}", "Content-Type: x\r\n\r\n{}"}) {
        const Session s = Serve(Frame(kInitialize) + lost);
        EXPECT_EQ(s.status, 1) << lost;
        ASSERT_FALSE(s.messages.empty());
        EXPECT_EQ(s.messages.back()["event"], "output");
        EXPECT_NE(s.messages.back()["body"]["output"].get<std::string>().find("cannot be found"), std::string::npos);
    }
    EXPECT_EQ(Serve(Frame(kInitialize)).status, 0);
    const Session disconnected =
        Serve(Frame(kInitialize) + Frame({{"seq", 2}, {"type", "request"}, {"command", "disconnect"}}));
    EXPECT_EQ(disconnected.status, 0);
    EXPECT_EQ(disconnected.messages.back()["command"], "disconnect");
}

json Request(int seq, const std::string& command, const json& arguments) {
    return {{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}};
}

// The response to the request of that seq.
json ResponseTo(const Session& s, int seq) {
    for (const json& m : s.messages)
        if (m.value("type", "") == "response" && m["request_seq"] == seq) return m;
    return nullptr;
}

// Arguments of the wrong type, as clients send them (dap-mode's template
// with no file: "program": null), a program that is a device, a seq that
// is no whole number: each refused with a word, the session going on (it
// ended with an uncaught exception, or waited on a FIFO for ever).
TEST(DebugAdapter, WrongArgumentsAreRefusedAndTheSessionGoesOn) {
    TempDir dir;
    WriteFile(dir / "p.bas", "10 PRINT 1\n");
    const std::string program = dir / "p.bas", rom = RomFile();
    std::vector<json> launches = {
        {{"program", nullptr}}, {{"program", 5}}, {{"program", "/dev/null"}}, {{"program", dir.path()}}};
    // (the members read once the ROM is found)
    if (!rom.empty()) {
        launches.push_back({{"program", program}, {"rom", rom}, {"keys", 5}});
        launches.push_back({{"program", program}, {"rom", rom}, {"stopOnEntry", "yes"}});
    } else {
        std::printf("%s: keys and stopOnEntry of the wrong type are not tried\n", kNoRom);
    }
    for (const json& arguments : launches) {
        const Session s = Serve(Frame(kInitialize) + Frame(Request(2, "launch", arguments)) +
                                Frame(Request(3, "threads", json::object())));
        const json launched = ResponseTo(s, 2), threads = ResponseTo(s, 3);
        ASSERT_FALSE(launched.is_null()) << arguments.dump();
        EXPECT_FALSE(launched["success"].get<bool>()) << arguments.dump();
        EXPECT_FALSE(launched.value("message", "").empty()) << arguments.dump();
        ASSERT_FALSE(threads.is_null()) << arguments.dump() << ": the session did not go on";
        EXPECT_TRUE(threads["success"].get<bool>());
    }
    const Session breakpoint =
        Serve(Frame(kInitialize) + Frame(Request(2, "setBreakpoints", {{"breakpoints", {{{"line", "3"}}}}})) +
              Frame(Request(3, "variables", {{"variablesReference", "x"}})));
    EXPECT_FALSE(ResponseTo(breakpoint, 2).is_null());
    EXPECT_FALSE(ResponseTo(breakpoint, 3).is_null());
    // A second launch in one session begins anew (it freed the machine the
    // debugger still watched).
    if (!rom.empty()) {
        const json launch = {{"program", program}, {"rom", rom}};
        const Session twice =
            Serve(Frame(kInitialize) + Frame(Request(2, "launch", launch)) + Frame(Request(3, "launch", launch)) +
                  Frame(Request(4, "disconnect", json::object())));
        EXPECT_TRUE(ResponseTo(twice, 2)["success"].get<bool>());
        EXPECT_TRUE(ResponseTo(twice, 3)["success"].get<bool>());
    }
    for (const json& seq : {json("x"), json(1e300)}) {
        const Session s =
            Serve(Frame(kInitialize) + Frame({{"seq", seq}, {"type", "request"}, {"command", "threads"}}));
        ASSERT_EQ(s.messages.size(), 3u) << seq.dump();  // initialize's response and event, then this one's
        EXPECT_EQ(s.messages.back()["request_seq"], 0);
    }
}

}  // namespace
