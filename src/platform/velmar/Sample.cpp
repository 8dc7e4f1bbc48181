#include "Sample.h"

#include <atomic>
#include <vector>

#include "Log.h"
#include "Mutex.h"
#include "Thread.h"
#include "TraceArea.h"
#include "ZokApplication.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

struct SampleStore {
    base::Mutex mutex{MutexRank_Unranked, "Sample Mutex"};
    std::atomic<bool> sampling{false};
    std::vector<Sample> samples;
};

SampleStore& store() {
    static SampleStore* instance = new SampleStore;
    return *instance;
}

std::string sampleLine(unsigned long thread, const std::string& name, long long time,
                       const base::Variant& value) {
    char head[64];
    std::snprintf(head, sizeof head, "SAMPLE[%p] ", reinterpret_cast<void*>(thread));
    return head + name + "@" + std::to_string(time) + " " + value.toString() + "\n";
}

}  // namespace

void Sample::add(const std::string& name, const base::Variant& value) {
    if (!store().sampling.load()) return;
    const long long time = static_cast<long long>(ZokApplication::timeSinceStart().ms());
    base::Log::debug(TRACE_VELMAR_SAMPLE, "%s",
                     sampleLine(base::Thread::CurrentThreadId(), name, time, value).c_str());
}

void Sample::dump(FILE* file) {
    SampleStore& samples = store();
    base::ScopedMutex lock(samples.mutex);
    for (const Sample& sample : samples.samples) {
        const std::string line =
            sampleLine(sample.thread, sample.name, static_cast<long long>(sample.time), sample.value);
        if (file)
            std::fputs(line.c_str(), file);
        else
            base::Log::warn(TRACE_VELMAR_SAMPLE, "%s", line.c_str());
    }
    base::Log::warn(TRACE_VELMAR_SAMPLE, "Samples: %d", int(samples.samples.size()));
    samples.samples.clear();
}

void Sample::clear() {
    base::ScopedMutex lock(store().mutex);
    store().samples.clear();
}

bool Sample::isSampling() {
    return store().sampling.load();
}

void Sample::setSampling(bool on) {
    base::ScopedMutex lock(store().mutex);
    store().sampling.store(on);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
