// The throughput heuristics' costs and quality on the committed traces:
//  - ns per sample, cdf, quantile and highest mode of the clustered
//    distribution at 20 clusters, and its quantile error against an exact
//    kernel density over every sample with the same weights and bandwidth;
//  - how well the distribution's prediction (the 0.25 quantile, samples every
//    2 s) foresees the next 2 s against the harmonic mean of the last five
//    samples and an exponentially weighted average: median relative error and
//    how often each predicts more than the network then gives (the case that
//    drains the buffer);
//  - the time to save 100 monitors' document against the 4096-byte limit.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "IPersistentStore.h"
#include "NetworkMonitor.h"
#include "TestPaths.h"
#include "ThroughputDistribution.h"
#include "VirtualClock.h"
#include "ZLib.h"

using namespace quorvex;

namespace {

std::vector<int> loadTrace(const std::string& name) {
    std::ifstream in(quorvex::test::sourcePath("tests/data/traces/") + name + ".csv");
    std::vector<int> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) rows.push_back(std::stoi(line.substr(line.find(',') + 1)));
    return rows;
}

const char* const kTraces[] = {"3g-01",        "3g-02",          "3g-03",        "3g-04",
                               "3g-05",        "3g-06",          "broadband-01", "broadband-02",
                               "broadband-03", "broadband-04",   "broadband-05", "lte-01",
                               "lte-02",       "lte-03",         "lte-04",       "lte-05",
                               "step-8-1.5-8", "step-down-10-1", "step-onoff-5", "step-up-1-10"};

// Every sample with the weight it has in the clustered form: 1/n during the
// warm-up, then the share s for the newest and a factor d per later sample.
struct ExactKde {
    std::vector<double> values, weights;
    double share, decay;
    int warmup;
    void add(int x) {
        const int n = static_cast<int>(values.size());
        if (n < warmup) {
            for (double& w : weights) w = 1.0 / (n + 1);
            values.push_back(x);
            weights.push_back(1.0 / (n + 1));
        } else {
            for (double& w : weights) w *= decay;
            values.push_back(x);
            weights.push_back(share);
        }
    }
    double cdf(double x, double h) const {
        double sum = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            const double u = (x - values[i]) / h;
            sum += weights[i] * (u <= -1 ? 0.0 : u >= 1 ? 1.0 : (2 + u * (3 - u * u)) * 0.25);
        }
        return sum;
    }
    int quantile(double p, double h) const {
        double lo = *std::min_element(values.begin(), values.end()) - h;
        double hi = *std::max_element(values.begin(), values.end()) + h;
        while (hi - lo > 1) {
            const double mid = (lo + hi) / 2;
            (p < cdf(mid, h) ? hi : lo) = mid;
        }
        return static_cast<int>(std::max(lo, 0.0));
    }
};

class LimitStore : public ase::IPersistentStore {
public:
    std::string loadString(PersistentStoreKey) override { return std::string(); }
    base::Variant loadVariant(PersistentStoreKey) override { return base::Variant(); }
    int32_t saveString(PersistentStoreKey, const std::string& text) override {
        return text.size() > 4096 ? TOO_LONG : OK;
    }
    int32_t saveVariant(PersistentStoreKey key, const base::Variant& value) override {
        ++tries;
        std::string encoded;
        if (!base::ZLib::compressBase64(encoded, value.toString()).ok()) return ENCODING_FAILED;
        return saveString(key, encoded);
    }
    int tries = 0;
};

class Parameters : public ase::IAseConfigParameter {
public:
    std::string getParameter(const std::string& name) const override {
        return name == "locationSetMonitorType" ? "1" : std::string();
    }
    void setParameter(const std::string&, const std::string&) override {}
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
    test::VirtualClock clock;

    // Costs at 20 clusters, warm: 3600 samples of every trace in turn.
    std::vector<int> all;
    for (const char* name : kTraces)
        for (int x : loadTrace(name))
            if (x > 0) all.push_back(x);
    ase::ThroughputDistribution d(20, 18000, 1800, 36000000);
    for (size_t i = 0; i < 4000; ++i) d.addSample(all[i % all.size()], clock.now());
    size_t next = 0;
    const double addNs = bestNsPerRun(20000, [&] { d.addSample(all[next++ % all.size()], clock.now()); });
    volatile double sink = 0;
    const double cdfNs = bestNsPerRun(200000, [&] { sink = sink + d.cdf(3000); });
    const double quantileNs = bestNsPerRun(20000, [&] { sink = sink + d.quantile(0.25); });
    const double modeNs = bestNsPerRun(20000, [&] { sink = sink + d.highestMode(0); });
    std::printf(
        "distribution, %zu clusters: addSample %.0f ns, cdf %.0f ns, quantile %.0f ns, highestMode %.0f ns\n",
        d.clusters().size(), addNs, cdfNs, quantileNs, modeNs);

    // Quality per trace, samples every 2 s as the monitor takes them (its
    // defaults would take 1800 samples of warm-up; the traces are 300
    // samples long, so a half-life of 30 samples and a warm-up of 10).
    std::printf("\n%-16s %12s | %9s %9s %9s | %9s %9s %9s\n", "trace", "q25 vs exact", "err q25", "err hm5",
                "err ewma", "over q25", "over hm5", "over ewma");
    std::vector<double> allErr[3], allOver[3], clusterErr;
    for (const char* name : kTraces) {
        const std::vector<int> trace = loadTrace(name);
        ase::ThroughputDistribution dist(20, 30, 10, 36000000);
        ExactKde exact{{}, {}, 1.0 - std::pow(2.0, -1.0 / 30), std::pow(2.0, -1.0 / 30), 10};
        std::vector<double> err[3], qErr;
        int over[3] = {0, 0, 0}, asked = 0;
        std::vector<int> last;
        double ewma = 0;
        for (size_t s = 0; s + 2 < trace.size(); s += 2) {
            const int sample = (trace[s] + trace[s + 1]) / 2;
            if (sample > 0) {
                dist.addSample(sample, clock.now());
                exact.add(sample);
                last.push_back(sample);
                ewma = ewma == 0 ? sample : 0.2 * sample + 0.8 * ewma;
            }
            if (last.size() < 10) continue;
            const double actual = (trace[s + 2] + trace[std::min(s + 3, trace.size() - 1)]) / 2.0;
            if (actual <= 0) continue;
            double hm = 0;
            for (size_t k = last.size() - 5; k < last.size(); ++k) hm += 1.0 / last[k];
            const double predictions[3] = {static_cast<double>(dist.quantile(0.25)), 5.0 / hm, ewma};
            for (int k = 0; k < 3; ++k) {
                err[k].push_back(std::fabs(predictions[k] - actual) / actual);
                if (predictions[k] > actual) ++over[k];
            }
            ++asked;
            const int reference = exact.quantile(0.25, dist.bandwidth());
            qErr.push_back(std::fabs(predictions[0] - reference) / std::max(reference, 1));
        }
        std::printf("%-16s %11.1f%% | %8.1f%% %8.1f%% %8.1f%% | %8.1f%% %8.1f%% %8.1f%%\n", name,
                    100 * median(qErr), 100 * median(err[0]), 100 * median(err[1]), 100 * median(err[2]),
                    100.0 * over[0] / asked, 100.0 * over[1] / asked, 100.0 * over[2] / asked);
        for (int k = 0; k < 3; ++k) {
            allErr[k].insert(allErr[k].end(), err[k].begin(), err[k].end());
            allOver[k].push_back(100.0 * over[k] / asked);
        }
        clusterErr.insert(clusterErr.end(), qErr.begin(), qErr.end());
    }
    const auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return v.empty() ? 0 : sum / v.size();
    };
    std::printf("%-16s %11.1f%% | %8.1f%% %8.1f%% %8.1f%% | %8.1f%% %8.1f%% %8.1f%%\n", "all",
                100 * median(clusterErr), 100 * median(allErr[0]), 100 * median(allErr[1]),
                100 * median(allErr[2]), mean(allOver[0]), mean(allOver[1]), mean(allOver[2]));
    std::printf(
        "(q25 vs exact: the clustered 0.25 quantile against the exact kernel density's; err: median "
        "relative\n"
        " error of the next 2 s; over: share of predictions above what the next 2 s gave)\n");

    // Saving 100 monitors against the 4096-byte limit.
    std::vector<std::shared_ptr<ase::ManifestServingLocation>> locations;
    for (int i = 0; i < 100; ++i) {
        auto l = std::make_shared<ase::ManifestServingLocation>();
        l->id = "location-" + std::to_string(i);
        l->level = i % 4;
        locations.push_back(l);
    }
    double best = 1e18;
    int tries = 0;
    for (int round = 0; round < 3; ++round) {
        auto store = std::make_shared<LimitStore>();
        auto monitor =
            ase::NetworkMonitor::create(std::make_shared<Parameters>(), store, locations, nullptr, "");
        for (int i = 0; i < 100; ++i) {
            auto m = monitor->locationSetMonitor(locations[i]->id);
            m->connectionEstablished(net::MicroTime(20000 + i * 977), "10.0." + std::to_string(i) + ".1");
            m->dataReceived(ase::MEDIA_VIDEO, 1, false);
            for (int k = 0; k < 30; ++k) {
                clock.advance(100);
                m->dataReceived(ase::MEDIA_VIDEO, 20000 + 300 * i, false);
            }
            m->downloadStopped(ase::MEDIA_VIDEO);
        }
        timespec a, b;
        clock_gettime(CLOCK_MONOTONIC, &a);
        monitor->close();
        clock_gettime(CLOCK_MONOTONIC, &b);
        best = std::min(best, (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6);
        tries = store->tries;
    }
    std::printf("\nclose with 100 monitors, 4096-byte limit: %.2f ms, %d documents compressed\n", best,
                tries);
    return 0;
}
