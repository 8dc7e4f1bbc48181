#include "Instrumentation.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "CollectorThread.h"
#include "InstrumentationTestSupport.h"
#include "Log.h"

namespace quorvex {
namespace zoklog {
namespace test {
namespace {

using base::Variant;
using quorvex::test::ScopedRecordingSink;

class InstrumentationTest : public InstrumentationFixture {};

Variant map(std::initializer_list<std::pair<const std::string, Variant>> entries) {
    return Variant(Variant::StringMap(entries));
}

TEST_F(InstrumentationTest, RecordsOfEventsAndIntervals) {
    using E = Event;
    struct Case {
        const char* what;
        std::function<void()> post;
        std::vector<std::string> expected;
    };
    auto post = [](std::unique_ptr<Event> event) { Instrumentation::postEvent(std::move(event)); };
    const Case cases[] = {
        {"a single event carries its map",
         [&] {
             post(data(E::Normal, "media.open", E::Single, at(100), map({{"a", 1}})));
         },
         {R"(["media.open",100,0,1,{"a":1}])"}},
        {"data that is no map contributes nothing",
         [&] { post(data(E::Switched, "key", E::Single, at(7), Variant("text"))); },
         {R"(["key",7,1,1,{}])"}},
        {"a switched interval records its duration under the start's type",
         [&] {
             post(data(E::Switched, "media.open", E::Start, at(14350)));
             post(data(E::Normal, "media.open", E::End, at(15200)));
         },
         {R"(["media.open",15200,1,1,{},850])"}},
        {"counters add up and data merge start, tags, then end",
         [&] {
             post(data(E::Normal, "x", E::Start, at(1000), map({{"s", 1}, {"k", "start"}})));
             auto count = data(E::Normal, "x", E::Count, 0, Variant(), "bytes");
             count->amount = 5;
             post(std::move(count));
             count = data(E::Normal, "x", E::Count, 0, Variant(), "bytes");
             count->amount = 7;
             post(std::move(count));
             post(data(E::Normal, "x", E::Tag, 0, map({{"k", "tag"}, {"t", 2}})));
             post(data(E::Normal, "x", E::End, at(1500), map({{"e", 3}})));
         },
         {R"(["x",1500,0,1,{"e":3,"k":"tag","s":1,"t":2},500,{"bytes":12}])"}},
        {"marks give offset and length pairs and an empty counter map",
         [&] {
             post(data(E::Normal, "x", E::Start, at(1000)));
             post(data(E::Normal, "x", E::Mark, at(1100), Variant(), "a"));
             post(data(E::Normal, "x", E::Mark, at(1250), Variant(), "a"));
             post(data(E::Normal, "x", E::End, at(1300)));
         },
         {R"(["x",1300,0,1,{},300,{},{"a":[[0,100],[100,150]]}])"}},
        {"a count mark counts and marks",
         [&] {
             post(data(E::Normal, "x", E::Start, at(1000)));
             post(data(E::Normal, "x", E::CountMark, at(1040), Variant(), "m"));
             post(data(E::Normal, "x", E::End, at(1100)));
         },
         {R"(["x",1100,0,1,{},100,{"m":1},{"m":[[0,40]]}])"}},
        {"a second start under an open name is ignored",
         [&] {
             post(data(E::Normal, "x", E::Start, at(1000), map({{"first", 1}})));
             post(data(E::Switched, "x", E::Start, at(1200), map({{"second", 1}})));
             post(data(E::Normal, "x", E::End, at(1300)));
         },
         {R"(["x",1300,0,1,{"first":1},300])"}},
        {"operations without an open interval are ignored; a cancel leaves no record",
         [&] {
             post(data(E::Normal, "y", E::Count, 0, Variant(), "c"));
             post(data(E::Normal, "y", E::Tag, 0, map({{"t", 1}})));
             post(data(E::Normal, "y", E::Mark, at(1), Variant(), "m"));
             post(data(E::Normal, "y", E::End, at(2)));
             post(data(E::Normal, "z", E::Start, at(3)));
             post(data(E::Normal, "z", E::Cancel, 0));
             post(data(E::Normal, "z", E::End, at(4)));
             post(std::make_unique<Event>(13, "above", Variant(), E::Single, at(5)));
             post(data(E::Normal, "done", E::Single, at(6)));
         },
         {R"(["done",6,0,1,{}])"}},
        {"an instance name shows its category; intervals of one category stay apart",
         [&] {
             post(data(E::Normal, "zelp.request/1", E::Start, at(10)));
             post(data(E::Normal, "zelp.request/2", E::Start, at(20)));
             post(data(E::Normal, "zelp.request/2", E::End, at(25)));
             post(data(E::Normal, "zelp.request/1", E::End, at(40)));
         },
         {R"(["zelp.request",25,0,1,{},5])", R"(["zelp.request",40,0,1,{},30])"}},
        {"an end stamped before its start lasts 0 ms",
         [&] {
             post(data(E::Normal, "x", E::Start, at(1000)));
             post(data(E::Normal, "x", E::End, at(900)));
         },
         {R"(["x",900,0,1,{},0])"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instrumentation::resetAfterShutdown();
        auto listener = std::make_shared<RecordingListener>();
        Instrumentation::addListener(listener);
        c.post();
        Instrumentation::start();
        settle();
        EXPECT_EQ(c.expected, listener->texts());
        Instrumentation::shutdown();
    }
}

TEST_F(InstrumentationTest, PostingFormsFillTheirFields) {
    auto listener = std::make_shared<RecordingListener>();
    Instrumentation::addListener(listener);
    Instrumentation::start();
    const uint64_t before = base::Time::monoMS();
    Instrumentation::event("ui.key", map({{"code", 13}}));
    Instrumentation::switchedEvent("ui.render", Variant());
    Instrumentation::intervalStart("media.seek", map({{"to", 5}}), 0, true);
    Instrumentation::intervalCount("media.seek", "frames", 3);
    Instrumentation::intervalTag("media.seek", map({{"ok", true}}));
    Instrumentation::intervalEnd("media.seek");
    { Instrumentation::IntervalScope scope("media.play", 0, Variant()); }
    ASSERT_TRUE(listener->waitFor(4));
    const std::vector<Variant> records = listener->records();
    const char* const names[] = {"ui.key", "ui.render", "media.seek", "media.play"};
    const int types[] = {0, 1, 1, 1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(names[i], records[i][0].string());
        EXPECT_EQ(types[i], records[i][2].integer());
        EXPECT_GE(records[i][1].integer(), static_cast<int64_t>(before - base::Time::MONO_STARTED.ms()));
    }
    EXPECT_EQ(R"({"ok":true,"to":5})", records[2][4].toString());
    EXPECT_EQ(R"({"frames":3})", records[2][6].toString());
    // A scope its owner never fills ends with null data.
    EXPECT_EQ("{}", records[3][4].toString());
}

TEST_F(InstrumentationTest, EventsPostedBeforeStartWaitAndControlRequestsOvertakeThem) {
    auto listener = std::make_shared<RecordingListener>();
    Instrumentation::addListener(listener);
    Instrumentation::postEvent(data(Event::Normal, "a", Event::Single, at(1)));
    Instrumentation::postEvent(data(Event::Normal, "b", Event::Single, at(2)));
    Instrumentation::postEventFirst(data(Event::Normal, "first", Event::Single, at(3)));
    Instrumentation::start();
    ASSERT_TRUE(listener->waitFor(3));
    EXPECT_EQ((std::vector<std::string>{R"(["first",3,0,1,{}])", R"(["a",1,0,1,{}])", R"(["b",2,0,1,{}])"}),
              listener->texts());
}

TEST_F(InstrumentationTest, PosterThreadsGetSmallNumbersInOrderOfTheirFirstRecord) {
    auto listener = std::make_shared<RecordingListener>();
    Instrumentation::addListener(listener);
    Instrumentation::start();
    Instrumentation::event("main", Variant());
    std::thread([] { Instrumentation::event("other", Variant()); }).join();
    Instrumentation::event("main", Variant());
    ASSERT_TRUE(listener->waitFor(3));
    const std::vector<Variant> records = listener->records();
    EXPECT_EQ(1, records[0][3].integer());
    EXPECT_EQ(2, records[1][3].integer());
    EXPECT_EQ(1, records[2][3].integer());
}

TEST_F(InstrumentationTest, WithoutAnInstanceOrAfterShutdownPostsAreDroppedAndPopStashAnswersAtOnce) {
    Instrumentation::start();
    Instrumentation::shutdown();
    auto listener = std::make_shared<RecordingListener>();
    Instrumentation::addListener(listener);
    Instrumentation::event("late", Variant());
    base::Stopwatch watch;
    EXPECT_TRUE(Instrumentation::popStash().empty());
    EXPECT_LT(watch.elapsed(), 1000.0);
    Instrumentation::start();
    EXPECT_TRUE(listener->records().empty());
}

TEST_F(InstrumentationTest, PopStashGivesUpWhenNoCollectorAnswers) {
    Instrumentation::event("waiting", Variant());
    base::Stopwatch watch;
    EXPECT_TRUE(Instrumentation::popStash().empty());
    EXPECT_GE(watch.elapsed(), 5000.0);
    EXPECT_LT(watch.elapsed(), 8000.0);
    // The abandoned request is answered later without touching the caller.
    Instrumentation::start();
    settle();
}

TEST_F(InstrumentationTest, StashWindowAndStashRequests) {
    ScopedRecordingSink log;
    auto listener = std::make_shared<RecordingListener>();
    Instrumentation::addListener(listener);
    Instrumentation::start();
    // Control requests overtake queued events: each waits for what came before.
    size_t seen = 0;
    auto handled = [&](const char* name) {
        Instrumentation::event(name, Variant());
        ASSERT_TRUE(listener->waitFor(++seen));
    };
    handled("one");
    handled("two");
    std::vector<Variant> stash = Instrumentation::popStash();
    ASSERT_EQ(2u, stash.size());
    EXPECT_EQ("one", stash[0][0].string());
    EXPECT_EQ("two", stash[1][0].string());
    EXPECT_TRUE(Instrumentation::popStash().empty()) << "the stash was emptied";

    base::Time::setMultiplier(1000.0f);  // what is left of the 20 s window passes in 20 ms
    handled("three");
    ASSERT_TRUE(eventually(
        [&] { return log->joined(TRACE_INSTRUMENTATION).find("TURNING OFF STASH") != std::string::npos; }));
    handled("after");
    EXPECT_TRUE(Instrumentation::popStash().empty())
        << "the closing window cleared the stash and stashes no more";

    Instrumentation::control(Event::StashOn);
    handled("kept");
    Instrumentation::control(Event::StashOff);
    handled("not kept");
    stash = Instrumentation::popStash();
    ASSERT_EQ(1u, stash.size());
    EXPECT_EQ("kept", stash[0][0].string());
}

TEST_F(InstrumentationTest, StashOptionKeepsEveryRecordPastTheWindow) {
    base::Time::setMultiplier(100.0f);
    Settings::stash = true;
    Instrumentation::start();
    Instrumentation::event("early", Variant());
    base::Stopwatch watch;
    while (watch.elapsed() < 300) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Instrumentation::event("late", Variant());
    const std::vector<Variant> stash = Instrumentation::popStash();
    ASSERT_EQ(2u, stash.size());
    EXPECT_EQ("late", stash[1][0].string());
}

TEST_F(InstrumentationTest, PeriodicIntervalsGiveInterimRecordsOfEachPeriodWithCounters) {
    base::Time::setMultiplier(10.0f);  // 1 s periods last 100 ms
    auto listener = std::make_shared<RecordingListener>();
    Instrumentation::addListener(listener);
    Instrumentation::start();
    Instrumentation::intervalStart("velmar.animation", Variant(), 1);
    Instrumentation::intervalStart("quiet", Variant(), 1);
    Instrumentation::intervalMark("quiet", "m");
    Instrumentation::intervalCount("velmar.animation", "frames", 30);
    ASSERT_TRUE(listener->waitFor(1));
    Instrumentation::intervalCount("velmar.animation", "frames", 20);
    ASSERT_TRUE(listener->waitFor(2));
    const std::vector<Variant> records = listener->records();
    for (const Variant& record : records) {
        EXPECT_EQ("velmar.animation", record[0].string()) << "marks alone give no interim record";
        EXPECT_GE(record[5].integer(), 1000) << "a period's duration";
    }
    EXPECT_EQ(R"({"frames":30})", records[0][6].toString());
    EXPECT_EQ(R"({"frames":20})", records[1][6].toString()) << "each period counts on its own";
}

TEST_F(InstrumentationTest, ListenersSeeEveryRecordAndTheirFailuresStayWithThem) {
    ScopedRecordingSink log;
    class Throwing : public Instrumentation::Listener {
    public:
        void onEvent(const Variant&) override { throw std::runtime_error("listener broke"); }
    };
    auto throwing = std::make_shared<Throwing>();
    auto listener = std::make_shared<RecordingListener>();
    Instrumentation::addListener(throwing);
    Instrumentation::addListener(listener);
    Instrumentation::start();
    Instrumentation::control(Event::Disable);
    Instrumentation::event("while disabled", Variant());
    ASSERT_TRUE(listener->waitFor(1));
    Instrumentation::removeListener(throwing);
    Instrumentation::removeListener(std::make_shared<RecordingListener>());  // absent: nothing happens
    Instrumentation::control(Event::Enable);
    Instrumentation::event("enabled", Variant());
    ASSERT_TRUE(listener->waitFor(2));
    Instrumentation::control(Event::Flush);
    settle();
    EXPECT_NE(std::string::npos,
              log->joined(TRACE_INSTRUMENTATION).find("INSTRUMENTATION LISTENER FAILED: listener broke"));
    const std::vector<std::string> logged = batches(*log);
    ASSERT_EQ(1u, logged.size()) << "disabled records reach listeners but not the buffer";
    EXPECT_EQ("[" + listener->texts()[1] + "]", logged[0]);
    int flushes = 0;
    for (const base::Log::Message& record : log->records()) flushes += record.type == "flush";
    EXPECT_EQ(1, flushes);
}

TEST_F(InstrumentationTest, AListenerMayChangeTheListenersFromItsCall) {
    class Churning : public Instrumentation::Listener {
    public:
        void onEvent(const Variant&) override {
            auto other = std::make_shared<RecordingListener>();
            Instrumentation::addListener(other);
            Instrumentation::removeListener(other);
            ++calls;
        }
        std::atomic<int> calls{0};
    };
    auto churning = std::make_shared<Churning>();
    Instrumentation::addListener(churning);
    Instrumentation::start();
    for (int i = 0; i < 20; ++i) Instrumentation::event("e", Variant());
    settle();
    EXPECT_EQ(20, churning->calls.load());
}

TEST_F(InstrumentationTest, DeliveryThresholdsOfCountBytesAndTime) {
    ScopedRecordingSink log;
    Settings::throttleEvents = 0;
    Instrumentation::start();
    for (int i = 0; i < 500; ++i) Instrumentation::event("e", Variant());
    settle();
    EXPECT_TRUE(batches(*log).empty()) << "500 records wait";
    Instrumentation::event("e", Variant());
    settle();
    ASSERT_EQ(1u, batches(*log).size()) << "the 501st is delivered before the time limit";
    const Variant batch = [&] {
        std::istringstream in(batches(*log)[0]);
        return Variant::fromJSON(in);
    }();
    EXPECT_EQ(501u, batch.size());

    // 102400 bytes: records of about 3030 bytes, 33 of them stay below.
    const Variant large = map({{"blob", std::string(3000, 'x')}});
    for (int i = 0; i < 33; ++i) Instrumentation::event("big", large);
    settle();
    EXPECT_EQ(1u, batches(*log).size());
    Instrumentation::event("big", large);
    settle();
    ASSERT_EQ(2u, batches(*log).size()) << "more than 102400 bytes are delivered";

    base::Time::setMultiplier(100.0f);  // 60 s last 0.6 s
    Instrumentation::event("timed", Variant());
    ASSERT_TRUE(eventually([&] { return batches(*log).size() == 3; }));
    EXPECT_EQ(0u, batches(*log)[2].find(R"([["timed",)"));
    EXPECT_EQ(std::string::npos, batches(*log)[2].find("big"));
}

TEST_F(InstrumentationTest, TheFirstDeliveryAppliesTheDefaultsAndDropsSwitchedRecords) {
    ScopedRecordingSink log;
    auto listener = std::make_shared<RecordingListener>();
    Instrumentation::addListener(listener);
    Instrumentation::start();
    Instrumentation::switchedEvent("switched", Variant());
    Instrumentation::event("plain", Variant());
    ASSERT_TRUE(listener->waitFor(2));
    Instrumentation::control(Event::Flush);
    settle();
    const std::string lines = log->joined(TRACE_INSTRUMENTATION);
    EXPECT_NE(std::string::npos, lines.find("HAVE NOT RECEIVED CONFIG PARAMETERS - SETTING DEFAULTS"));
    EXPECT_NE(std::string::npos, lines.find("  DROPPED 1 EVENTS "));
    const std::vector<std::string> logged = batches(*log);
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ("[" + listener->texts()[1] + "]", logged[0]);
    EXPECT_EQ(std::vector<bool>{false}, listener->switched());
}

TEST_F(InstrumentationTest, AnEmptyBufferIsNotDeliveredButResetsTheClock) {
    ScopedRecordingSink log;
    Instrumentation::start();
    Instrumentation::control(Event::Flush);
    settle();
    EXPECT_TRUE(batches(*log).empty());
    EXPECT_NE(std::string::npos, log->joined(TRACE_INSTRUMENTATION).find("SETTING DEFAULTS"));
}

TEST_F(InstrumentationTest, AFullQueueDropsDataEventsButNotControlRequests) {
    ScopedRecordingSink log;
    Settings::throttleEvents = 0;
    auto listener = std::make_shared<RecordingListener>();
    Instrumentation::addListener(listener);
    for (int i = 0; i < Instrumentation::kMaxQueuedEvents + 25; ++i) Instrumentation::event("e", Variant());
    Instrumentation::control(Event::Disable);
    Instrumentation::start();
    ASSERT_TRUE(listener->waitFor(Instrumentation::kMaxQueuedEvents));
    Instrumentation::control(Event::Flush);
    settle();
    EXPECT_EQ(static_cast<size_t>(Instrumentation::kMaxQueuedEvents), listener->records().size());
    EXPECT_NE(std::string::npos,
              log->joined(TRACE_INSTRUMENTATION).find("INSTRUMENTATION QUEUE FULL: DROPPED 25 EVENTS"));
    EXPECT_TRUE(batches(*log).empty()) << "the Disable that came after the full queue still paused delivery";
}

TEST_F(InstrumentationTest, ZeroBufferTimeAndThrottleDeliverWithoutSpinning) {
    ScopedRecordingSink log;
    Settings::maxBufferTime = 0;
    Settings::throttleMs = 0;
    Instrumentation::start();
    Instrumentation::event("e", Variant());
    ASSERT_TRUE(eventually([&] { return batches(*log).size() == 1; }));
    timespec cpuBefore, cpuAfter;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuBefore);
    const base::Stopwatch wall;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuAfter);
    const double cpuMs =
        (cpuAfter.tv_sec - cpuBefore.tv_sec) * 1e3 + (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, wall.elapsed() * 0.5) << "an idle collector must not spin";
}

TEST_F(InstrumentationTest, ShutdownHandlesTheQueueDeliversTheBufferAndAnswersPopStash) {
    ScopedRecordingSink log;
    Settings::throttleMs = 100;
    Settings::throttleEvents = 10;
    Instrumentation::start();
    for (int i = 0; i < 300; ++i) Instrumentation::event("e", Variant());
    std::vector<Variant> popped;
    std::thread waiter([&] { popped = Instrumentation::popStash(); });
    Instrumentation::shutdown();
    waiter.join();
    const std::vector<std::string> logged = batches(*log);
    ASSERT_EQ(1u, logged.size());
    std::istringstream in(logged[0]);
    EXPECT_EQ(300u, Variant::fromJSON(in).size()) << "every event queued before shutdown is delivered";
    EXPECT_TRUE(popped.size() == 300 || popped.empty())
        << "popStash answered with the stash or, posted late, nothing";
    Instrumentation::event("after", Variant());
    EXPECT_TRUE(Instrumentation::popStash().empty());
}

TEST_F(InstrumentationTest, PostersStartAndShutdownRaceSafely) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < 8; ++p) {
        posters.emplace_back([&, p] {
            while (!stop.load()) {
                Instrumentation::event("race/" + std::to_string(p), Variant());
                Instrumentation::intervalStart("interval/" + std::to_string(p), Variant());
                Instrumentation::intervalEnd("interval/" + std::to_string(p));
                if (p % 4 == 0) Instrumentation::popStash();
                if (p == 1) {
                    auto listener = std::make_shared<RecordingListener>();
                    Instrumentation::addListener(listener);
                    Instrumentation::removeListener(listener);
                }
            }
        });
    }
    auto listener = std::make_shared<RecordingListener>();
    Instrumentation::addListener(listener);
    Instrumentation::start();
    ASSERT_TRUE(listener->waitFor(100));
    Instrumentation::shutdown();
    stop = true;
    for (std::thread& poster : posters) poster.join();
}

TEST_F(InstrumentationTest, OptionTableNamesEveryOptionWithItsDefault) {
    const base::ConfigurationOptions options = Instrumentation::getOptions();
    ASSERT_EQ(15u, options.size());
    EXPECT_STREQ("Instrumentation Options", options[0].help);
    struct Row {
        const char* name;
        const char* given;
        std::function<bool()> applied;
    };
    const Row rows[] = {
        {"inst-switched-events-always-on", nullptr, [] { return Settings::switchedAlwaysOn; }},
        {"inst-thread-throttle-ms", "250", [] { return Settings::throttleMs == 250; }},
        {"inst-max-buffer-count", "7", [] { return Settings::maxBufferCount == 7; }},
        {"inst-disable-log", nullptr, [] { return !Settings::log; }},
        {"inst-post-url", "http://127.0.0.1:1/x", [] { return Settings::postUrl == "http://127.0.0.1:1/x"; }},
        {"inst-stash-initially-off", nullptr, [] { return !Settings::stashWindow; }},
    };
    for (const Row& row : rows) {
        bool found = false;
        for (base::ConfigurationOption option : options) {
            if (!option.longName || std::string(option.longName) != row.name) continue;
            found = true;
            EXPECT_EQ(0, option.shortName);
            EXPECT_TRUE(option.setValue(row.given)) << row.name;
            EXPECT_TRUE(row.applied()) << row.name;
        }
        EXPECT_TRUE(found) << row.name;
    }
}

TEST(CollectorMergeTest, MergeDataKeepsMapsOnly) {
    using C = Instrumentation::CollectorThread;
    const Variant first = map({{"a", 1}, {"b", 1}});
    const Variant second = map({{"b", 2}, {"c", 2}});
    EXPECT_EQ(R"({"a":1,"b":2,"c":2})", C::mergeData(first, second).toString());
    EXPECT_EQ(R"({"a":1,"b":1})", C::mergeData(first, Variant(3)).toString());
    EXPECT_EQ(R"({"b":2,"c":2})", C::mergeData(Variant(), second).toString());
    EXPECT_EQ("{}", C::mergeData(Variant("x"), Variant()).toString());
}

}  // namespace
}  // namespace test
}  // namespace zoklog
}  // namespace quorvex
