// The log-upload sink: serialising and gzipping a full batch against
// `gzip -9` of the same blob text in the same run; and the cost of a logged
// record with the sink registered, filtered out and accepted, against the
// logger with no sink.
//   log_sink_bench [records]
// The sink runs over the real stores in a temporary folder, with a periodic
// worker that has no engine: full batches leave the logging thread as they
// do on the device, and their upload fails at once on the worker thread.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "BenchTiming.h"
#include "PeriodicWorker.h"
#include "SystemData.h"
#include "TempDir.h"
#include "TraceArea.h"
#include "ZLib.h"
#include "ZelpLibStandIn.h"
#include "ZelpLogSink.h"

using quorvex::base::Log;
using quorvex::zelp::ZelpLogSink;

namespace {

// Log-like text: words of a small vocabulary and numbers, in an order from a
// fixed pseudo-random sequence.
std::string logText(size_t size, uint32_t& seed) {
    static const char* const words[] = {"request", "range", "bytes", "done",  "in",     "ms",
                                        "status",  "200",   "cdn",   "retry", "socket", "buffer",
                                        "track",   "video", "audio", "open"};
    std::string text;
    while (text.size() < size) {
        seed = seed * 1103515245 + 12345;
        text += (seed >> 16) % 3 == 0 ? std::to_string((seed >> 8) % 100000) : words[(seed >> 16) % 16];
        text += ' ';
    }
    text.resize(size);
    return text;
}

std::shared_ptr<ZelpLogSink::Batch> batchOf(size_t records, size_t textSize) {
    auto batch = std::make_shared<ZelpLogSink::Batch>();
    uint32_t seed = 1;
    for (size_t i = 0; i < records; ++i) {
        Log::Message message(TRACE_HTTP, Log::Info, "");
        message.text = logText(textSize, seed);
        message.setTag("url", "https://cdn.example.test/range/" + std::to_string(i * 7919));
        batch->push_back(message);
    }
    return batch;
}

void compareWithGzip(quorvex::IZelpLib* lib, const quorvex::test::TempDir& dir, size_t records,
                     size_t textSize) {
    const std::shared_ptr<ZelpLogSink::Batch> batch = batchOf(records, textSize);
    const std::string text = ZelpLogSink::serializeBlob(std::make_shared<ZelpLogSink::Batch>(*batch), lib);
    const std::string file = dir.write("blob.txt", text);
    std::string gzipped;
    const double ours = bestNsPerRun(1, [&] {
        const std::string blob =
            ZelpLogSink::serializeBlob(std::make_shared<ZelpLogSink::Batch>(*batch), lib);
        quorvex::base::ZLib::gzip(gzipped, blob);
    });
    const std::string command = "gzip -9 -c " + file + " > /dev/null";
    const double tool = bestNsPerRun(1, [&] {
        if (std::system(command.c_str()) != 0) std::exit(1);
    });
    std::printf(
        "batch of %zu records, %zu bytes of blob text: serialise + gzip %.2f ms, gzip -9 %.2f ms, ratio "
        "%.2f\n",
        records, text.size(), ours / 1e6, tool / 1e6, ours / tool);
}

}  // namespace

int main(int argc, char** argv) {
    const long records = argc > 1 ? atol(argv[1]) : 200000;
    quorvex::test::TempDir dir;
    quorvex::test::ZelpLibStandIn lib(
        dir,
        "esn=ESN-BENCH\nauthenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\nkph=AAECAwQFBgcICQoLDA0ODw==\n");

    // A smoke run's larger batch holds records of 1,000 bytes.
    compareWithGzip(&lib, dir, 200, bench::smokeOr<size_t>(40000, 1000));
    compareWithGzip(&lib, dir, 200, 100);

    const double bare =
        bestNsPerRun(records, [] { Log::info(TRACE_HTTP, "request %d done in %d ms", 42, 7); });
    auto worker = std::make_shared<quorvex::util::PeriodicWorker>(
        std::make_shared<quorvex::test::RecordingZelpHandler>(&lib));
    auto sink = std::make_shared<ZelpLogSink>(&lib, &lib.owner);
    lib.getSystemData()->setLogLevel(Log::Warn);
    sink->dataChanged(quorvex::config::SystemData::logLevel);
    sink->setPeriodicWorker(worker);
    Log::addSink(sink, false);
    const double filtered =
        bestNsPerRun(records, [] { Log::info(TRACE_HTTP, "request %d done in %d ms", 42, 7); });
    const double accepted =
        bestNsPerRun(records, [] { Log::warn(TRACE_HTTP, "request %d done in %d ms", 42, 7); });
    Log::removeSink(sink);
    sink->setPeriodicWorker(nullptr);
    worker->stop();
    std::printf(
        "per record: no sink %.0f ns, sink filtering it out %.0f ns (%.2fx), sink accepting it %.0f ns "
        "(%.2fx)\n",
        bare, filtered, filtered / bare, accepted, accepted / bare);
    return 0;
}
