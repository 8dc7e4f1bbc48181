// The admission policy alone: who may have a place, who gives way in a
// full table, what sources are charged over time and who comes in of those
// waiting. Each port's tests drive it through its own table.
#include "Admission.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quorvex {
namespace net {
namespace {

using Rank = Admission::Rank;
using Holder = Admission::Holder;
using Verdict = Admission::Verdict;

Admission::Source stranger(uint64_t id) {
    return {id, Rank::Stranger};
}
Admission::Source paired(uint64_t id) {
    return {id, Rank::Paired};
}
Admission::Source own(uint64_t id) {
    return {id, Rank::Own};
}

Holder holder(uint64_t id, Admission::Source source, Holder::State state, int64_t ms = 0,
              size_t sourcePlaces = 1) {
    Holder h;
    h.id = id;
    h.source = source;
    h.state = state;
    h.ms = ms;
    h.sourcePlaces = sourcePlaces;
    h.order = static_cast<int64_t>(id);
    return h;
}

TEST(Admission, VerdictsByCountReserveAndTotal) {
    struct Case {
        const char* what;
        Admission::Source newcomer;
        size_t sourcePlaces, placed, strangersPlaced;
        Verdict expected;
    };
    Admission::Limits limits;
    limits.perSource = 4;
    limits.perOwnSource = 16;
    limits.total = 20;
    limits.reserved = 5;
    const std::vector<Case> cases = {
        {"a free place", stranger(1), 0, 3, 3, Verdict::Enter},
        {"a stranger at its count", stranger(1), 4, 4, 4, Verdict::SourceFull},
        {"a paired device has the strangers' count", paired(1), 4, 4, 0, Verdict::SourceFull},
        {"the machine's own have a count of their own", own(1), 4, 4, 0, Verdict::Enter},
        {"the machine's own at theirs", own(1), 16, 16, 0, Verdict::SourceFull},
        {"strangers at what they may have together", stranger(2), 0, 15, 15, Verdict::MakeRoom},
        {"the reserve is the machine's own", own(1), 0, 15, 15, Verdict::Enter},
        {"and paired devices'", paired(1), 0, 15, 15, Verdict::Enter},
        {"every place taken", own(1), 0, 20, 15, Verdict::MakeRoom},
        {"every place taken by the own and paired", stranger(1), 0, 20, 0, Verdict::MakeRoom},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected,
                  Admission::verdict(limits, c.newcomer, c.sourcePlaces, c.placed, c.strangersPlaced))
            << c.what;
}

TEST(Admission, CountsPlacesBySourceAndRank) {
    Admission::Limits limits;
    limits.perSource = 2;
    limits.total = 3;
    Admission admission(limits);
    admission.entered(stranger(1));
    admission.entered(stranger(1));
    admission.entered(own(2));
    EXPECT_EQ(Verdict::SourceFull, admission.ask(stranger(1)));
    EXPECT_EQ(Verdict::MakeRoom, admission.ask(stranger(3)));
    EXPECT_EQ(2u, admission.strangersPlaced());
    admission.left(stranger(1));
    EXPECT_EQ(1u, admission.placesOf(1));
    EXPECT_EQ(Verdict::Enter, admission.ask(stranger(3)));
    // A source that holds nothing gives nothing up.
    admission.left(stranger(9));
    EXPECT_EQ(2u, admission.placed());
}

TEST(Admission, WhoGivesWay) {
    struct Case {
        const char* what;
        Admission::Source newcomer;
        size_t newcomerPlaces;
        bool ofItsOwn;
        std::vector<Holder> holders;
        // The id of the holder that gives way, 0 for none.
        uint64_t expected;
    };
    Holder slowReply = holder(2, stranger(20), Holder::Active);
    slowReply.paceMs = 900;
    Holder fastReply = holder(3, stranger(30), Holder::Active);
    fastReply.paceMs = 100;
    Holder slowReplyOfMany = holder(4, stranger(40), Holder::Active, 0, 3);
    slowReplyOfMany.paceMs = 200;
    Holder bigger = holder(5, stranger(50), Holder::Active);
    bigger.untaken = 1 << 20;
    Holder smaller = holder(6, stranger(60), Holder::Active);
    smaller.untaken = 1 << 10;
    const std::vector<Case> cases = {
        {"nothing to give", stranger(1), 0, false, {}, 0},
        {"the one idle longest",
         stranger(1),
         1,
         false,
         {holder(1, stranger(10), Holder::Idle, 50), holder(2, stranger(20), Holder::Idle, 900),
          holder(3, stranger(30), Holder::Lagging, 5000, 9)},
         2},
        {"of two idle alike, the first in order",
         stranger(1),
         0,
         false,
         {holder(7, stranger(10), Holder::Idle, 50), holder(3, stranger(20), Holder::Idle, 50)},
         3},
        {"the machine's own never give way to a stranger",
         stranger(1),
         0,
         false,
         {holder(1, own(10), Holder::Idle, 5000), holder(2, paired(20), Holder::Idle, 5000)},
         0},
        {"nor a paired device's",
         paired(1),
         0,
         false,
         {holder(1, own(10), Holder::Idle, 5000), holder(2, paired(20), Holder::Idle, 10)},
         2},
        {"a worker's request never goes", own(1), 0, false, {holder(1, stranger(10), Holder::Working)}, 0},
        {"a request waiting for a worker goes to a higher rank",
         own(1),
         0,
         false,
         {holder(1, stranger(10), Holder::Waiting)},
         1},
        {"and to no one of its own", stranger(1), 0, false, {holder(1, stranger(10), Holder::Waiting)}, 0},
        {"a lagging reply of a source holding as many goes to no one",
         stranger(1),
         1,
         false,
         {holder(1, stranger(10), Holder::Lagging, 3000, 2)},
         0},
        {"of a source holding two more, it does",
         stranger(1),
         1,
         false,
         {holder(1, stranger(10), Holder::Lagging, 3000, 3)},
         1},
        {"and of the newcomer's own source",
         stranger(1),
         3,
         false,
         {holder(1, stranger(1), Holder::Lagging, 10, 3)},
         1},
        {"of lagging ones, the source holding most first",
         stranger(1),
         0,
         false,
         {holder(1, stranger(10), Holder::Lagging, 9000, 2), holder(2, stranger(20), Holder::Lagging, 10, 4)},
         2},
        {"for the machine's own, a stranger before a paired device",
         own(1),
         0,
         false,
         {holder(1, paired(10), Holder::Active, 0, 5), holder(2, stranger(20), Holder::Active)},
         2},
        {"of strangers, the source holding most",
         own(1),
         0,
         false,
         {holder(1, stranger(10), Holder::Active, 0, 1), holder(2, stranger(20), Holder::Active, 0, 4)},
         2},
        {"of alike, the one holding most untaken", paired(1), 0, false, {smaller, bigger}, 5},
        {"a paired device takes no place of the machine's own",
         paired(1),
         0,
         false,
         {holder(1, own(10), Holder::Active, 0, 9)},
         0},
        {"a stranger holding no place: the reply taken slowest",
         stranger(1),
         0,
         false,
         {fastReply, slowReply},
         2},
        {"of the source holding most", stranger(1), 0, false, {slowReply, slowReplyOfMany}, 4},
        {"a stranger holding a place already waits for it", stranger(1), 1, false, {fastReply, slowReply}, 0},
        {"a reply too young to judge is left",
         stranger(1),
         0,
         false,
         {holder(1, stranger(10), Holder::Active)},
         0},
        {"unless its source holds two places or more",
         stranger(1),
         0,
         false,
         {holder(1, stranger(10), Holder::Active, 0, 2), holder(2, stranger(10), Holder::Waiting, 0, 2)},
         1},
        {"a source at its count replaces its own idle one",
         stranger(1),
         2,
         true,
         {holder(1, stranger(10), Holder::Idle, 9000), holder(2, stranger(1), Holder::Idle, 10),
          holder(3, stranger(1), Holder::Active)},
         2},
        {"and nothing else", stranger(1), 2, true, {holder(1, stranger(1), Holder::Active, 0, 2)}, 0},
    };
    for (const Case& c : cases) {
        const Holder* chosen = Admission::givesWay(c.newcomer, c.newcomerPlaces, c.holders, c.ofItsOwn);
        EXPECT_EQ(c.expected, chosen ? chosen->id : 0) << c.what;
    }
}

// The line for the workers, told by the sources' requests in handlers and
// their costs.
struct LineCase {
    const char* what;
    std::vector<Admission::Line::Entry> line;
    std::map<uint64_t, size_t> inHandlers;
    std::map<uint64_t, uint64_t> costMs;
    int expected;
    // Sources whose requests cost little.
    std::set<uint64_t> light = {};
};

Admission::Line::Sources sourcesOf(const LineCase& c) {
    return {[&c](uint64_t source) {
                const auto found = c.inHandlers.find(source);
                return found == c.inHandlers.end() ? size_t{0} : found->second;
            },
            [&c](uint64_t source) {
                const auto found = c.costMs.find(source);
                return found == c.costMs.end() ? uint64_t{0} : found->second;
            },
            [&c](uint64_t source) { return c.light.count(source) != 0; }};
}

Admission::Line::Entry entry(Admission::Source source, uint64_t queuedMs, bool ended = false) {
    return {source, ended, queuedMs};
}

TEST(Admission, WhoAWorkerTakesNext) {
    const std::vector<LineCase> cases = {
        {"the empty line", {}, {}, {}, -1},
        {"the oldest of a source", {entry(stranger(1), 10), entry(stranger(1), 20)}, {}, {}, 0},
        {"the source with fewest in handlers",
         {entry(stranger(1), 10), entry(stranger(2), 20)},
         {{1, 1}},
         {},
         1},
        {"of those alike, the one that cost least",
         {entry(stranger(1), 10), entry(stranger(2), 20)},
         {},
         {{1, 200}, {2, 3}},
         1},
        {"then the one with fewest waiting",
         {entry(stranger(1), 10), entry(stranger(1), 11), entry(stranger(2), 20)},
         {},
         {},
         2},
        {"a client that ended its side comes last",
         {entry(stranger(1), 10, true), entry(stranger(2), 20)},
         {{2, 1}},
         {},
         1},
        {"a source at the limit waits", {entry(stranger(1), 10)}, {{1, 2}}, {}, -1},
    };
    for (const LineCase& c : cases)
        EXPECT_EQ(c.expected, Admission::Line::next(c.line, sourcesOf(c), 2, Admission::Line::Strangers::Any))
            << c.what;
    using Strangers = Admission::Line::Strangers;
    const std::vector<std::pair<LineCase, Strangers>> lastWorkers = {
        {{"strangers leave a worker to known clients",
          {entry(stranger(1), 10), entry(own(2), 20)},
          {},
          {},
          1},
         Strangers::None},
        {{"the strangers' last to a light source",
          {entry(stranger(1), 10), entry(stranger(2), 20)},
          {},
          {},
          1,
          {2}},
         Strangers::Light},
        {{"and to no other", {entry(stranger(1), 10)}, {}, {}, -1}, Strangers::Light},
        {{"a known client's whatever it costs", {entry(stranger(1), 10), entry(paired(2), 20)}, {}, {}, 1},
         Strangers::Light},
    };
    for (const auto& c : lastWorkers)
        EXPECT_EQ(c.first.expected, Admission::Line::next(c.first.line, sourcesOf(c.first), 2, c.second))
            << c.first.what;
}

TEST(Admission, TheWorkersStrangersMayHave) {
    const struct {
        const char* what;
        size_t workers, cores, any, lightOnly;
    } cases[] = {
        {"one worker is everyone's", 1, 2, 1, 0},
        {"of two, one left to the known", 2, 8, 1, 0},
        {"of three, two for any", 3, 8, 2, 0},
        {"of three on two cores, one for any, one for a light source", 3, 2, 1, 1},
        {"all but one, the last for a light source", 8, 8, 6, 1},
        {"more cores change nothing", 8, 16, 6, 1},
        {"cores not known: as many as there are workers", 8, 0, 6, 1},
        {"on four cores, three for any", 8, 4, 3, 1},
        {"on two cores, one for any", 8, 2, 1, 1},
        {"on one core, one still", 8, 1, 1, 1},
        {"of two on one core, one still", 2, 1, 1, 0},
    };
    for (const auto& c : cases) {
        const Admission::StrangersWorkers share = Admission::strangersWorkers(c.workers, c.cores);
        EXPECT_EQ(c.any, share.any) << c.what;
        EXPECT_EQ(c.lightOnly, share.lightOnly) << c.what;
    }
}

TEST(Admission, WhoGivesWayInAFullLine) {
    struct Case {
        LineCase line;
        Admission::Source newcomer;
        bool ended;
    };
    const std::vector<Case> cases = {
        {{"strangers one each, a stranger comes", {entry(stranger(1), 1), entry(stranger(2), 2)}, {}, {}, -1},
         stranger(3),
         false},
        {{"a stranger holding most, another comes",
          {entry(stranger(1), 1), entry(stranger(1), 2), entry(stranger(2), 3)},
          {},
          {},
          1},
         stranger(3),
         false},
        {{"strangers one each, a paired device comes",
          {entry(stranger(1), 1), entry(stranger(2), 2)},
          {},
          {},
          1},
         paired(3),
         false},
        {{"of those holding most, the one that cost most",
          {entry(stranger(1), 1), entry(stranger(2), 2)},
          {},
          {{1, 50}},
          0},
         own(3),
         false},
        {{"strangers before a paired device", {entry(paired(1), 1), entry(stranger(2), 2)}, {{1, 3}}, {}, 1},
         own(3),
         false},
        {{"known requests never give way to a stranger", {entry(own(1), 1), entry(paired(2), 2)}, {}, {}, -1},
         stranger(3),
         false},
        {{"a client that ended its side gives way first",
          {entry(stranger(1), 1, true), entry(stranger(1), 2), entry(stranger(1), 3)},
          {},
          {},
          0},
         stranger(3),
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.line.expected,
                  Admission::Line::givesWay(c.line.line, sourcesOf(c.line), c.newcomer, c.ended))
            << c.line.what;
}

TEST(Admission, TheRequestsAheadOfANewcomer) {
    const LineCase c{"",
                     {entry(stranger(1), 10), entry(stranger(1), 11), entry(stranger(2), 12),
                      entry(own(3), 13), entry(stranger(4), 14, true)},
                     {{1, 1}},
                     {{2, 100}},
                     0};
    uint64_t oldestMs = 0;
    // A stranger that cost nothing: 1's requests come after its running one,
    // 2's at the newcomer's place but 2 cost more.
    EXPECT_EQ(0u, Admission::Line::ahead(c.line, sourcesOf(c), stranger(5), false, 50, oldestMs));
    EXPECT_EQ(50u, oldestMs);
    // One that cost more than 2 waits behind 2 as well.
    LineCase costly = c;
    costly.costMs[5] = 500;
    EXPECT_EQ(1u, Admission::Line::ahead(costly.line, sourcesOf(costly), stranger(5), false, 50, oldestMs));
    EXPECT_EQ(12u, oldestMs);
    // A known newcomer waits behind known requests only.
    EXPECT_EQ(1u, Admission::Line::ahead(c.line, sourcesOf(c), own(3), false, 50, oldestMs));
    // One whose client has ended its side, behind every live one of its
    // kind and the older one that ended at its place.
    EXPECT_EQ(4u, Admission::Line::ahead(c.line, sourcesOf(c), stranger(5), true, 50, oldestMs));
    // The strangers' last worker left to light sources: a light newcomer
    // waits behind light sources' requests only, another as ever.
    using Strangers = Admission::Line::Strangers;
    LineCase lastWorker = costly;
    lastWorker.light = {4, 5};
    EXPECT_EQ(0u, Admission::Line::ahead(lastWorker.line, sourcesOf(lastWorker), stranger(5), false, 50,
                                         oldestMs, Strangers::Light));
    EXPECT_EQ(50u, oldestMs);
    EXPECT_EQ(1u, Admission::Line::ahead(lastWorker.line, sourcesOf(lastWorker), stranger(5), true, 50,
                                         oldestMs, Strangers::Light));
    EXPECT_EQ(14u, oldestMs);
    lastWorker.light = {2};
    EXPECT_EQ(1u, Admission::Line::ahead(lastWorker.line, sourcesOf(lastWorker), stranger(5), false, 50,
                                         oldestMs, Strangers::Light));
}

// Replies under way when the bytes they leave untaken must make room for a
// new one: {id, source, untaken, behind the least pace, started}.
TEST(Admission, WhichReplyGivesWayForBytes) {
    using Reply = Admission::Reply;
    const std::vector<Reply> replies = {
        {1, stranger(1), 300, false, 10}, {2, stranger(1), 200, false, 11}, {3, stranger(2), 400, false, 12},
        {4, paired(3), 900, true, 13},    {5, own(4), 100, false, 14},      {6, stranger(5), 50, true, 15},
        {7, stranger(5), 80, true, 9},
    };
    struct Case {
        const char* what;
        Rank rank;
        std::vector<Reply> replies;
        uint64_t expected;  // 0: none gives way
    };
    const std::vector<Case> cases = {
        {"a stranger's cuts the strangers' behind pace, the one holding most", Rank::Stranger, replies, 7},
        {"a paired phone's cuts a paired reply behind pace first", Rank::Paired, replies, 4},
        {"a stranger's never cuts a paired reply, however far behind",
         Rank::Stranger,
         {replies[0], replies[3], replies[4]},
         0},
        {"with none behind pace, a known client's cuts the stranger holding most together, its largest",
         Rank::Own,
         {replies[0], replies[1], replies[2], replies[4]},
         1},
        {"a stranger's never cuts a reply taken at the link's pace",
         Rank::Stranger,
         {replies[0], replies[2]},
         0},
        {"a known client's never cuts a known reply at the link's pace", Rank::Own, {replies[4]}, 0},
    };
    for (const Case& c : cases) {
        const Reply* cut = Admission::outputGivesWay(c.rank, c.replies);
        EXPECT_EQ(c.expected, cut ? cut->id : 0) << c.what;
    }
    // Of one source, the reply behind pace started first; one taken at the
    // link's pace never.
    const struct {
        uint64_t source;
        uint64_t expected;
    } ofSource[] = {{5, 7}, {1, 0}, {3, 4}, {9, 0}};
    for (const auto& c : ofSource) {
        const Reply* cut = Admission::sourceOutputGivesWay(c.source, replies);
        EXPECT_EQ(c.expected, cut ? cut->id : 0) << "source " << c.source;
    }
}

TEST(Admission, ChargesHalveOverTime) {
    Admission::Charges charges(1000, 2);
    uint64_t mean = 0;
    EXPECT_FALSE(charges.meanOf(1, mean)) << "no event yet";
    charges.charge(1, 800, 0);
    EXPECT_EQ(800u, charges.of(1, 0));
    ASSERT_TRUE(charges.meanOf(1, mean));
    EXPECT_EQ(800u, mean);
    EXPECT_EQ(400u, charges.of(1, 1000));
    charges.charge(1, 100, 1000);
    EXPECT_EQ(250u, charges.of(1, 2000));
    // The mean of events weighed as their costs are: (400 + 100) / 1.5.
    ASSERT_TRUE(charges.meanOf(1, mean));
    EXPECT_EQ(333u, mean);
    // The costliest of late: the first halved twice, above the second.
    EXPECT_EQ(200u, charges.costliestOf(1, 2000));
    charges.charge(1, 300, 2000);
    EXPECT_EQ(300u, charges.costliestOf(1, 2000));
    EXPECT_EQ(0u, charges.of(7, 2000));
    EXPECT_EQ(0u, charges.costliestOf(7, 2000));
    // Past the sources followed, the one charged least is forgotten.
    charges.charge(2, 10, 2000);
    charges.charge(3, 20, 2000);
    EXPECT_EQ(2u, charges.followed());
    EXPECT_EQ(0u, charges.of(2, 2000));
    EXPECT_EQ(550u, charges.of(1, 2000));
}

TEST(Admission, TheOneWaitingLongestComesIn) {
    Admission::Waiting waiting(5000, 3);
    // Nobody waits: a free place is the newcomer's.
    EXPECT_TRUE(waiting.turnOf(stranger(1), false, 1, 0));
    // No place: it waits, from its first try on.
    EXPECT_FALSE(waiting.turnOf(stranger(1), false, 0, 100));
    // A fresh source every few milliseconds finds the place that frees kept
    // for the one waiting longest ...
    for (uint64_t source = 100; source < 110; ++source)
        EXPECT_FALSE(waiting.turnOf(stranger(source), false, 1, 200 + source)) << source;
    // ... which takes it when it tries again.
    EXPECT_TRUE(waiting.turnOf(stranger(1), false, 1, 1000));
    waiting.entered(1);
    // A paired device goes before strangers, however long they wait.
    EXPECT_TRUE(waiting.turnOf(paired(2), false, 1, 1100));
    // Those first refused and not past capacity wait still.
    EXPECT_EQ(2u, waiting.waiting());
    // Those that do not try again are forgotten.
    EXPECT_TRUE(waiting.turnOf(stranger(3), false, 1, 7000));
    EXPECT_EQ(0u, waiting.waiting());
}

TEST(Admission, WaitingRanksAndCapacity) {
    Admission::Waiting waiting(5000, 2);
    EXPECT_FALSE(waiting.turnOf(stranger(1), true, 0, 0));
    EXPECT_FALSE(waiting.turnOf(stranger(2), false, 0, 10));
    // A source holding no place before one that holds some.
    EXPECT_TRUE(waiting.turnOf(stranger(2), false, 1, 20));
    EXPECT_FALSE(waiting.turnOf(stranger(1), true, 1, 30));
    // Full: the one ranking last gives way to a newcomer ranking before it,
    // and a newcomer ranking last finds no room.
    EXPECT_FALSE(waiting.turnOf(stranger(3), false, 0, 40));
    EXPECT_FALSE(waiting.turnOf(stranger(1), true, 1, 45));
    EXPECT_FALSE(waiting.turnOf(stranger(4), false, 0, 50));
    EXPECT_EQ(2u, waiting.waiting());
    EXPECT_TRUE(waiting.turnOf(stranger(3), false, 2, 55));
    // A paired device takes the place of the last.
    EXPECT_FALSE(waiting.turnOf(paired(5), false, 0, 60));
    EXPECT_TRUE(waiting.turnOf(stranger(2), false, 2, 70));
    EXPECT_FALSE(waiting.turnOf(stranger(3), false, 2, 80));
}

}  // namespace
}  // namespace net
}  // namespace quorvex
