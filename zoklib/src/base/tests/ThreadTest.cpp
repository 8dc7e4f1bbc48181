#include "Thread.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FunctionThread.h"
#include "LogRecorder.h"
#include "Semaphore.h"
#include "ZVError.h"

namespace quorvex {
namespace base {
namespace {

TEST(ThreadConfigTest, EveryConfigurationOfTheRuntimeIsRegistered) {
    struct Row {
        ThreadConfig* config;
        const char* name;
        int priority;
        unsigned int stackSize;
    };
    const Row rows[] = {
        {&quorvex::base::THREAD_MESSAGE_SENDER, "MESSAGE_SENDER", 0, 0},
        {&quorvex::base::THREAD_TELNET_SERVER, "TELNET_SERVER", 0, 0},
        {&quorvex::base::THREAD_TELNET_CONNECTION, "TELNET_CONNECTION", 0, 0},
        {&quorvex::base::THREAD_CERTSTATUS, "CERTSTATUS", 0, 0},
        {&quorvex::base::THREAD_HTTP_DOWNLOADER, "HTTP_DOWNLOADER", 0, 0},
        {&quorvex::base::THREAD_HTTPREQUEST_MANAGER, "HTTPREQUEST_MANAGER", 246, 0},
        {&quorvex::base::THREAD_ZELP_HEARTBEAT_SENDER, "ZELP_HEARTBEAT_SENDER", 0, 0},
        {&quorvex::base::THREAD_ZEQ_QUIT, "ZEQ_QUIT", 0, 0},
        {&quorvex::base::THREAD_ZEQ_POOL, "ZEQ_POOL", 0, 98304},
        {&quorvex::base::THREAD_ZELP_PLAYDATA_SENDER, "ZELP_PLAYDATA_SENDER", 0, 0},
        {&quorvex::base::THREAD_PERIODIC_WORKER, "PERIODIC_WORKER", 0, 0},
        {&quorvex::base::THREAD_DNS_MANAGER, "DNS_MANAGER", 0, 0},
        {&quorvex::base::THREAD_DNS_WORKER, "DNS_WORKER", 0, 0},
        {&quorvex::base::THREAD_MC_EVENT, "MC_EVENT", 0, 32768},
        {&quorvex::base::THREAD_MC_MANIFEST_CACHE, "MC_MANIFEST_CACHE", 0, 0},
        {&quorvex::base::THREAD_MC_SUBTITLE_MANAGER, "MC_SUBTITLE_MANAGER", 0, 32768},
        {&quorvex::base::THREAD_MC_TRICKPLAY_MANAGER, "MC_TRICKPLAY_MANAGER", 0, 32768},
        {&quorvex::base::THREAD_MC_PUMPING, "MC_PUMPING", 0, 131072},
        {&THREAD_STORAGE_BRIDGE, "STORAGE_BRIDGE", 1, 0},
        {&quorvex::zoklog::THREAD_INSTRUMENTATION_COLLECTOR, "INSTRUMENTATION_COLLECTOR", 1, 0},
        {&quorvex::zoklog::THREAD_INSTRUMENTATION_SENDER, "INSTRUMENTATION_SENDER", 1, 0},
        {&THREAD_VELMAR_CONSOLE, "VELMAR_CONSOLE", 0, 0},
        {&THREAD_VELMAR_IMAGE_DECODER, "VELMAR_IMAGE_DECODER", 0, 0},
        {&THREAD_VELMAR_JSC_EVENTCONNECTION, "VELMAR_JSC_EVENTCONNECTION", 0, 0},
        {&THREAD_VELMAR_ANIMATION, "VELMAR_ANIMATION", 70, 131072},
        {&THREAD_VELMAR_FLIP, "VELMAR_FLIP", 70, 0},
        {&THREAD_VELMAR_DISK_CACHE, "VELMAR_DISK_CACHE", 1, 0},
        {&THREAD_VELMAR_ANIMATION_PERFALYZER, "VELMAR_ANIMATION_PERFALYZER", 2, 0},
        {&THREAD_VELMAR_NETWORK, "VELMAR_NETWORK", 0, 0},
        {&THREAD_HTTP_PROXY, "HTTP_PROXY", 0, 0},
        {&THREAD_HTTP_SYSTEMSERVICES_EVENTCONNECTION, "HTTP_SYSTEMSERVICES_EVENTCONNECTION", 0, 0},
        {&THREAD_REFERENCE_DPI_ALSA_AUDIO, "REFERENCE_DPI_ALSA_AUDIO", 0, 0},
        {&THREAD_REFERENCE_DPI_NETWORKMONITOR, "REFERENCE_DPI_NETWORKMONITOR", 40, 32768},
        {&THREAD_REFERENCE_DPI_SYSTEM, "REFERENCE_DPI_SYSTEM", 80, 131072},
        {&THREAD_REFERENCE_DPI_DUMMY_AUDIO, "REFERENCE_DPI_DUMMY_AUDIO", 0, 0},
        {&THREAD_REFERENCE_DPI_VIDEO_DISPLAY, "REFERENCE_DPI_VIDEO_DISPLAY", 80, 32768},
        {&THREAD_REFERENCE_DPI_VIDEO_DECODER, "REFERENCE_DPI_VIDEO_DECODER", 80, 32768},
        {&THREAD_REFERENCE_DPI_AUDIO_DECODER, "REFERENCE_DPI_AUDIO_DECODER", 80, 0},
        {&THREAD_SINK_DPI_AV, "SINK_DPI_AV", 0, 32768},
        {&THREAD_TRELK_CURL_MULTI, "TRELK_CURL_MULTI", 0, 0},
        {&THREAD_WEBSOCKET, "WEBSOCKET", 0, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.config, ThreadConfig::find(row.name)) << row.name;
        EXPECT_EQ(row.name, row.config->getName());
        EXPECT_EQ(row.priority, row.config->getPriority()) << row.name;
        EXPECT_EQ(row.stackSize, row.config->getStackSize()) << row.name;
    }
    const std::vector<ThreadConfig*> all = ThreadConfig::allConfigs();
    EXPECT_EQ(sizeof(rows) / sizeof(rows[0]), all.size());
    for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1]->getName(), all[i]->getName());
    EXPECT_EQ(nullptr, ThreadConfig::find("dns_worker"));
}

TEST(ThreadConfigTest, ALaterConfigurationOfTheSameNameTakesTheEntryOver) {
    auto first = std::make_unique<ThreadConfig>("TEST_SAME_NAME", 0, 0);
    auto second = std::make_unique<ThreadConfig>("TEST_SAME_NAME", 0, 0);
    EXPECT_EQ(second.get(), ThreadConfig::find("TEST_SAME_NAME"));
    second.reset();
    EXPECT_EQ(nullptr, ThreadConfig::find("TEST_SAME_NAME"));
}

// A thread that holds in its body until released.
struct Held {
    Semaphore inside{0};
    Semaphore release{0};
    std::function<void()> body() {
        return [this] {
            inside.post();
            release.wait();
        };
    }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

TEST(ThreadTest, TheKernelKnowsTheThreadByItsConfigurationsName) {
    struct Case {
        ThreadConfig* config;
        const char* name;
        const char* kernelName;
    };
    const Case cases[] = {
        {&THREAD_DNS_WORKER, "", "DNS_WORKER"},
        {&THREAD_DNS_WORKER, "worker", "DNS_WORKER [wor"},
        {&THREAD_HTTP_SYSTEMSERVICES_EVENTCONNECTION, "", "HTTP_SYSTEMSERV"},
    };
    for (const Case& c : cases) {
        Held held;
        std::atomic<pid_t> tid(0);
        FunctionThread thread(c.config, c.name, [&] {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            held.body()();
        });
        thread.Start();
        held.inside.wait();
        // Find the thread among the process's tasks, as a tool would.
        std::string found;
        DIR* tasks = opendir("/proc/self/task");
        ASSERT_NE(nullptr, tasks);
        while (dirent* entry = readdir(tasks)) {
            if (std::string(entry->d_name) == std::to_string(tid.load()))
                found = readFile(std::string("/proc/self/task/") + entry->d_name + "/comm");
        }
        closedir(tasks);
        EXPECT_EQ(c.kernelName, found);
        held.release.post();
    }
}

TEST(ThreadTest, NamesAndTheCurrentThread) {
    Thread* current = nullptr;
    std::string currentName;
    FunctionThread named(&THREAD_DNS_WORKER, "worker", [&] {
        current = Thread::CurrentThread();
        currentName = Thread::CurrentThreadName();
    });
    EXPECT_EQ("DNS_WORKER [worker]", named.GetName());
    named.Start();
    named.Wait(Time(0));
    EXPECT_EQ(&named, current);
    EXPECT_EQ("DNS_WORKER [worker]", currentName);
    EXPECT_EQ("DNS_WORKER", FunctionThread(&THREAD_DNS_WORKER, "", [] {}).GetName());
    EXPECT_EQ(nullptr, Thread::CurrentThread());
    EXPECT_EQ("", Thread::CurrentThreadName());
    EXPECT_EQ(static_cast<unsigned long>(pthread_self()), Thread::CurrentThreadId());
}

TEST(ThreadTest, StackSizeIsTheConfigurationsButAtLeastTheDefault) {
    ThreadConfig small("TEST_STACK_SMALL", 0, 32768);
    ThreadConfig large("TEST_STACK_LARGE", 0, 131072);
    ThreadConfig unset("TEST_STACK_UNSET", 0, 0);
    struct Case {
        ThreadConfig* config;
        size_t expected;
    };
    const Case cases[] = {{&small, 65536}, {&large, 131072}, {&unset, 65536}, {nullptr, 65536}};
    for (const Case& c : cases) {
        size_t stackSize = 0;
        FunctionThread thread(c.config, "", [&] {
            pthread_attr_t attributes;
            ASSERT_EQ(0, pthread_getattr_np(pthread_self(), &attributes));
            pthread_attr_getstacksize(&attributes, &stackSize);
            pthread_attr_destroy(&attributes);
        });
        thread.Start();
        thread.Wait(Time(0));
#ifdef __SANITIZE_THREAD__
        // ThreadSanitizer enlarges small stacks to fit its own needs.
        EXPECT_LE(c.expected, stackSize) << (c.config ? c.config->getName() : "no configuration");
#else
        EXPECT_EQ(c.expected, stackSize) << (c.config ? c.config->getName() : "no configuration");
#endif
    }
}

TEST(ThreadTest, WaitWithATimeOutLeavesTheThreadRunning) {
    Held held;
    FunctionThread thread(&THREAD_DNS_WORKER, "", held.body());
    EXPECT_TRUE(thread.Wait(Time(10)).ok()) << "never started";
    EXPECT_EQ(Thread::Created, thread.GetState());
    thread.Start();
    held.inside.wait();
    const ZVErr timedOut = thread.Wait(Time(10));
    EXPECT_EQ(ZVErr_TimedOut, timedOut.code());
    EXPECT_EQ("(ZVErr_TimedOut:timeoutMS=10)", timedOut.toString());
    EXPECT_EQ(Thread::Running, thread.GetState());
    held.release.post();
    EXPECT_TRUE(thread.Wait(Time(0)).ok());
    EXPECT_EQ(Thread::Joined, thread.GetState());
    EXPECT_EQ(0u, thread.GetThreadId());
    EXPECT_TRUE(thread.Wait(Time(10)).ok());
}

TEST(ThreadTest, WaitOnItselfReturnsAtOnce) {
    ZVErr result;
    FunctionThread* self = nullptr;
    FunctionThread thread([&] { result = self->Wait(Time(0)); });
    self = &thread;
    thread.Start();
    thread.Wait(Time(0));
    EXPECT_EQ(ZVErr_WaitingSelf, result.code());
}

TEST(ThreadTest, StartWhileRunningStartsNothingAndAFinishedThreadStartsAgain) {
    ThreadConfig config("TEST_RESTART", 0, 0);
    Held held;
    int runs = 0;
    FunctionThread thread(&config, "", [&] {
        ++runs;
        held.body()();
    });
    thread.Start();
    thread.WaitRunning();
    thread.Start();
    held.inside.wait();
    EXPECT_EQ(1, config.getLiveCount());
    held.release.post();
    thread.Wait(Time(0));
    EXPECT_EQ(1, runs);
    EXPECT_EQ(1, config.getStartedCount());

    thread.Start();
    held.inside.wait();
    held.release.post();
    // Finished but not yet joined: a new start joins the old thread first.
    while (thread.GetState() == Thread::Running) sched_yield();
    thread.Start();
    held.inside.wait();
    held.release.post();
    thread.Wait(Time(0));
    EXPECT_EQ(3, runs);
    EXPECT_EQ(3, config.getStartedCount());
    EXPECT_EQ(1, config.getPeak());
    EXPECT_EQ(0, config.getLiveCount());
}

TEST(ThreadTest, LiveThreadsAndPeakOfAConfiguration) {
    ThreadConfig config("TEST_LIVE", 0, 0);
    Held held;
    std::vector<std::unique_ptr<FunctionThread>> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back(new FunctionThread(&config, std::to_string(i), held.body()));
        threads.back()->Start();
        held.inside.wait();
    }
    EXPECT_EQ(3, config.getLiveCount());
    for (int i = 0; i < 3; ++i) held.release.post();
    threads.clear();
    EXPECT_EQ(0, config.getLiveCount());
    EXPECT_EQ(3, config.getStartedCount());
    EXPECT_EQ(3, config.getPeak());
}

TEST(ThreadTest, ADeleteSelfThreadDeletesItsOwnObject) {
    static Semaphore deleted(0);
    class Detached : public Thread {
    public:
        Detached() : Thread(&THREAD_DNS_WORKER, "detached") { SetDeleteSelf(true); }
        ~Detached() override { deleted.post(); }
        void Run() override {}
    };
    (new Detached)->Start();
    EXPECT_TRUE(deleted.timedWait(10000));
}

// The priority map on a range the test chooses, then on this machine's.
class ThreadPriorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_min = Thread::Impl::minPriority;
        m_max = Thread::Impl::maxPriority;
    }
    void TearDown() override { setRange(m_min, m_max); }
    static void setRange(int min, int max) {
        Thread::Impl::minPriority = min;
        Thread::Impl::maxPriority = max;
    }

private:
    int m_min = 0;
    int m_max = 0;
};

TEST_F(ThreadPriorityTest, MapsTheScaleOntoAnInjectedRange) {
    struct Case {
        int min;
        int max;
        int scale;
        int system;
    };
    const Case toSystem[] = {
        {1, 99, 1, 1},     {1, 99, 50, 50},    {1, 99, 99, 99},  {1, 99, 246, 99},  {1, 99, 0, 1},
        {0, 0, 1, 0},      {0, 0, 50, 0},      {0, 0, 99, 0},    {-20, 19, 1, -20}, {-20, 19, 50, -1},
        {-20, 19, 99, 19}, {-20, 19, 200, 19}, {10, 20, 60, 16}, {20, 10, 50, 15},  {20, 10, 1, 20},
    };
    for (const Case& c : toSystem) {
        setRange(c.min, c.max);
        EXPECT_EQ(c.system, Thread::Impl::QuorvexPriorityToLinuxPriority(static_cast<unsigned char>(c.scale)))
            << c.min << ".." << c.max << " scale " << c.scale;
    }
    const Case toScale[] = {
        {1, 99, 1, 1}, {1, 99, 50, 50},   {1, 99, 99, 99},   {1, 99, 99, 150}, {1, 99, 1, -5},   {0, 0, 1, 0},
        {0, 0, 1, 7},  {-20, 19, 1, -20}, {-20, 19, 99, 19}, {-20, 19, 51, 0}, {10, 20, 50, 15},
    };
    for (const Case& c : toScale) {
        setRange(c.min, c.max);
        EXPECT_EQ(c.scale, Thread::Impl::LinuxPriorityToQuorvexPriority(c.system))
            << c.min << ".." << c.max << " system " << c.system;
    }
    setRange(1, 99);
    for (int p = 1; p <= 99; ++p) {
        EXPECT_EQ(p, Thread::Impl::QuorvexPriorityToLinuxPriority(static_cast<unsigned char>(p)));
        EXPECT_EQ(p, Thread::Impl::LinuxPriorityToQuorvexPriority(p));
    }
}

TEST_F(ThreadPriorityTest, ThreadsReportThePriorityInForceOnThisMachine) {
    // SCHED_OTHER has the single priority 0 on Linux: every scale value maps
    // to it, and it reads back as 1.
    EXPECT_EQ(sched_get_priority_min(SCHED_OTHER), Thread::Impl::minPriority);
    EXPECT_EQ(sched_get_priority_max(SCHED_OTHER), Thread::Impl::maxPriority);
    ASSERT_EQ(0, Thread::Impl::minPriority);
    ASSERT_EQ(0, Thread::Impl::maxPriority);
    for (ThreadConfig* config : {&THREAD_DNS_WORKER, &THREAD_VELMAR_ANIMATION, &THREAD_HTTPREQUEST_MANAGER}) {
        Held held;
        FunctionThread thread(config, "", held.body());
        thread.Start();
        held.inside.wait();
        EXPECT_EQ(1, thread.GetPriority()) << config->getName();
        // A running thread takes a priority the system accepts.
        thread.SetPriority(30);
        EXPECT_EQ(30, thread.GetPriority());
        thread.SetPriority(0);
        EXPECT_EQ(0, thread.GetPriority());
        held.release.post();
    }
}

TEST_F(ThreadPriorityTest, AConfigurationsPriorityReachesItsRunningThreads) {
    ThreadConfig config("TEST_PRIORITY", 0, 0);
    Held held;
    FunctionThread first(&config, "1", held.body());
    FunctionThread second(&config, "2", held.body());
    first.Start();
    second.Start();
    held.inside.wait();
    held.inside.wait();
    config.setPriority(40);
    EXPECT_EQ(40, config.getPriority());
    EXPECT_EQ(40, first.GetPriority());
    EXPECT_EQ(40, second.GetPriority());
    held.release.post();
    held.release.post();
}

TEST_F(ThreadPriorityTest, ARefusedPriorityKeepsTheOldOne) {
    // On an injected range the system refuses the mapped priority 50.
    Held held;
    FunctionThread thread(&THREAD_DNS_WORKER, "", held.body());
    thread.Start();
    held.inside.wait();
    setRange(1, 99);
    thread.SetPriority(50);
    EXPECT_EQ(1, thread.GetPriority());
    held.release.post();
}

// Creation fails here because the address space cannot hold the stack; run
// in a child process, whose limit leaves the test process alone.
TEST(ThreadDeathTest, WaitRunningReturnsWhenTheThreadCannotBeCreated) {
    EXPECT_EXIT(
        {
            ThreadConfig huge("TEST_HUGE_STACK", 0, 0xF0000000u);
            rlimit limit;
            getrlimit(RLIMIT_AS, &limit);
            std::ifstream status("/proc/self/status");
            std::string line;
            unsigned long long sizeKb = 0;
            while (std::getline(status, line))
                if (line.compare(0, 7, "VmSize:") == 0) sizeKb = std::stoull(line.substr(7));
            limit.rlim_cur = static_cast<rlim_t>(sizeKb * 1024 + (512ULL << 20));
            setrlimit(RLIMIT_AS, &limit);
            bool ran = false;
            FunctionThread thread(&huge, "", [&] { ran = true; });
            thread.Start();
            thread.WaitRunning();
            const bool ok = !ran && thread.GetState() == Thread::Joined && thread.Wait(Time(0)).ok();
            // Straight out: exit handlers would need memory the limit denies.
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ThreadTest, DumpListsConfigurationsWithRunningThreads) {
    ThreadConfig config("TEST_DUMP", 7, 0);
    Held held;
    FunctionThread thread(&config, "dumped", held.body());
    thread.Start();
    held.inside.wait();
    thread.SetStatusText("busy with a job");
    std::string some;
    std::string all;
    {
        test::ScopedRecordingSink records;
        ThreadConfig::dumpThreads(false, false);
        some = records->joined(TRACE_THREAD);
    }
    {
        test::ScopedRecordingSink records;
        ThreadConfig::dumpThreads(true, true);
        all = records->joined(TRACE_THREAD);
    }
    held.release.post();
    thread.Wait(Time(0));

    EXPECT_NE(std::string::npos, some.find(": TEST_DUMP [0:7] [1/1]")) << some;
    EXPECT_NE(std::string::npos, some.find(": TEST_DUMP [dumped] (busy with a job) [1]")) << some;
    EXPECT_NE(std::string::npos, some.find("Running: 1")) << some;
    EXPECT_EQ(std::string::npos, some.find(": DNS_WORKER [")) << some;
    EXPECT_NE(std::string::npos, all.find(": DNS_WORKER [0:0] [")) << all;
    EXPECT_NE(std::string::npos, all.find("Running: 1")) << all;
}

}  // namespace
}  // namespace base
}  // namespace quorvex
