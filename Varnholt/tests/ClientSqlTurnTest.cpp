// Places among the client statements that run at once: paired phones leave
// one to the TV's own client, and the TV's own may take every one.
#include "ClientSqlTurn.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(ClientSqlTurn, StrangersLeaveOnePlaceToTheMachinesOwnClient) {
    const struct {
        int strangers;
        int own;
        bool strangerTaken;
        bool ownTaken;
    } cases[] = {
        {0, 0, true, true},
        {ClientSqlTurn::kAtOnce - 2, 0, true, true},
        {ClientSqlTurn::kAtOnce - 1, 0, false, true},
        {ClientSqlTurn::kAtOnce - 1, 1, false, false},
        {0, ClientSqlTurn::kAtOnce - 1, true, true},
        {0, ClientSqlTurn::kAtOnce, false, false},
        {1, ClientSqlTurn::kAtOnce - 2, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.strangers << " strangers' and " << c.own << " own running");
        std::vector<std::unique_ptr<ClientSqlTurn>> running;
        for (int i = 0; i < c.strangers; ++i) running.push_back(std::make_unique<ClientSqlTurn>(false));
        for (int i = 0; i < c.own; ++i) running.push_back(std::make_unique<ClientSqlTurn>(true));
        for (const auto& turn : running) ASSERT_TRUE(turn->taken());
        EXPECT_EQ(ClientSqlTurn(false).taken(), c.strangerTaken);
        EXPECT_EQ(ClientSqlTurn(true).taken(), c.ownTaken);
    }
    // Every place is given back: a full set is taken again.
    std::vector<std::unique_ptr<ClientSqlTurn>> again;
    for (int i = 0; i < ClientSqlTurn::kAtOnce - 1; ++i)
        again.push_back(std::make_unique<ClientSqlTurn>(false));
    again.push_back(std::make_unique<ClientSqlTurn>(true));
    for (const auto& turn : again) EXPECT_TRUE(turn->taken());
}

}  // namespace
