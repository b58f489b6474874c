// The debug adapter in-process, its streams given as a client would fill
// them: what it answers, and how it ends.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "adapter.h"

namespace {

using nlohmann::json;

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

const json kInitialize = {{"seq", 1}, {"type", "request"}, {"command", "initialize"}, {"arguments", {{"adapterID", "basforge"}}}};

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
    const Session disconnected = Serve(Frame(kInitialize) + Frame({{"seq", 2}, {"type", "request"}, {"command", "disconnect"}}));
    EXPECT_EQ(disconnected.status, 0);
    EXPECT_EQ(disconnected.messages.back()["command"], "disconnect");
}

}  // namespace
