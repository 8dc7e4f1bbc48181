// The answer a plug-in writes, as the host turns it into the reply: the
// bytes it reserves with the server, and the reply's framing whatever size
// the plug-in announced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HeapUse.h"
#include "PluginExchange.h"

namespace {

using quilbhost::PluginResponse;
using quilbhost::ReservedBody;

struct Written {
    std::string reply;
    std::vector<size_t> reservations;
};

// The plug-in's answer with the announced length (none when empty) and a
// body of size bytes, against a server with room for room bytes.
Written answer(const std::string& announced, size_t size, size_t room) {
    Written written;
    size_t reserved = 0;
    PluginResponse response([&](size_t bytes) {
        if (reserved + bytes > room) return false;
        reserved += bytes;
        written.reservations.push_back(bytes);
        return true;
    });
    response.setStatus(200);
    response.setHeader("Content-Type", "text/plain");
    if (!announced.empty()) response.setHeader("Content-Length", announced);
    response.commitHeaders();
    response.getOutputStream() << std::string(size, 'x');
    PluginResponse::Reply reply = response.reply(false);
    written.reply = reply.head + reply.body;
    return written;
}

std::string lengthOf(const std::string& reply) {
    const size_t at = reply.find("Content-Length: ");
    return at == std::string::npos ? "none" : reply.substr(at + 16, reply.find("\r\n", at) - at - 16);
}

TEST(PluginResponse, AnAnnouncedLengthReservesAheadAndTheBodyThatCameIsFramed) {
    const size_t step = ReservedBody::kStep;
    struct Case {
        const char* label;
        std::string announced;
        size_t size;
        size_t room;
        int status;
        // The reservations made, in order.
        std::vector<size_t> reservations;
    };
    const Case cases[] = {
        // Each write reserves what it lacks, in whole steps.
        {"none announced", "", 3 * step, 8 * step, 200, {3 * step}},
        {"as announced", std::to_string(3 * step), 3 * step, 8 * step, 200, {3 * step}},
        {"shorter than announced", std::to_string(3 * step), 10, 8 * step, 200, {3 * step}},
        {"longer than announced", "10", 2 * step, 8 * step, 200, {step, step}},
        {"not a number", "12abc", 10, 8 * step, 200, {step}},
        {"negative", "-5", 10, 8 * step, 200, {step}},
        // Not reserved at once: a plug-in cannot take the server's room
        // with a length it does not write.
        {"over the most announced",
         std::to_string(ReservedBody::kMostAnnounced + 1),
         10,
         8 * step,
         200,
         {step}},
        // Refused before a byte of the body is kept.
        {"announced beyond the room", std::to_string(9 * step), 10, 8 * step, 503, {}},
        {"written beyond the room", "", 9 * step, 8 * step, 503, {}},
    };
    for (const Case& c : cases) {
        const Written written = answer(c.announced, c.size, c.room);
        EXPECT_EQ(written.reply.substr(9, 3), std::to_string(c.status)) << c.label;
        EXPECT_EQ(written.reservations, c.reservations) << c.label;
        if (c.status != 200) continue;
        EXPECT_EQ(lengthOf(written.reply), std::to_string(c.size)) << c.label;
        const size_t head = written.reply.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos) << c.label;
        EXPECT_EQ(written.reply.size() - head - 4, c.size) << c.label;
        EXPECT_EQ(written.reply.find("Content-Length", written.reply.find("Content-Length") + 1),
                  std::string::npos)
            << c.label;
    }
}

// An answer costs its body's bytes once: the reply keeps the body as the
// plug-in wrote it, announced or not, beside a head of its own.
TEST(PluginResponse, TheReplyKeepsTheBodyItWasWritten) {
    if (!quorvex::test::heapUseCounted()) GTEST_SKIP() << "the heap is counted under a sanitizer only";
    const size_t size = 8 << 20;
    const std::string written(size, 'x');
    for (const char* announced : {"", "8388608"}) {
        SCOPED_TRACE(*announced ? "announced" : "not announced");
        size_t bodyBytes = 0;
        const quorvex::test::HeapUse use = quorvex::test::heapUseDuring([&] {
            PluginResponse response([](size_t) { return true; });
            response.setStatus(200);
            if (*announced) response.setHeader("Content-Length", announced);
            response.getOutputStream() << written;
            const PluginResponse::Reply reply = response.reply(false);
            EXPECT_NE(reply.head.find("Content-Length: 8388608\r\n"), std::string::npos);
            bodyBytes = reply.body.size();
        });
        EXPECT_EQ(size, bodyBytes);
        EXPECT_LT(use.peak, static_cast<int64_t>(size + size / 8));
    }
}

}  // namespace
