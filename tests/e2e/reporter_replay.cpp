// reporter-replay: replays a script of playback-reporter calls with their
// times through a real PlaybackReporter (and its DownloadReporter) over the
// real system data, and writes what happened as JSON lines. Not shipped.
//
//   reporter-replay <script.json> <dir> [rate]
//
// The foundation's monotonic clock runs at the raised rate (default 100);
// each call is made when its time "t" (ms after the start, on that clock)
// has come, and the reporters read that clock as it stood when the call was
// made, so a busy machine delays calls but does not move what one call sees.
// Engine time stamps in the script are ms after the start too, null meaning
// unset. Output, one JSON object a line:
//   {"start": {...}}                      the clocks and the network the run saw
//   {"call": i, "mono": ms, "wall": ms}   just before call i was made
//   {"record": {"type", "level", "tags"}} each structured record, as written
// <dir> holds the device system and the stores.

#include <time.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "ILocationSetMonitor.h"
#include "LinuxSystem.h"
#include "Log.h"
#include "LogSink.h"
#include "Manifest.h"
#include "PlaybackReporter.h"
#include "ReportClock.h"
#include "StoreOwnerStandIn.h"
#include "StubLocationSetMonitor.h"
#include "SystemData.h"
#include "Time.h"
#include "Variant.h"
#include "ZokLibStandIn.h"

using namespace quorvex;
using base::Variant;

namespace {

int64_t g_start = 0;
// The foundation's clock when the current call was made.
std::atomic<uint64_t> g_callTime{0};

// Writes each structured record as one line, without the identifiers every
// record carries.
class LineSink : public base::LogSink {
public:
    void receive(const base::Log::Message& message) override {
        if (message.type.empty()) return;
        Variant tags = Variant::StringMap();
        for (const auto& tag : message.tags)
            if (tag.first != "xid" && tag.first != "appid" && tag.first != "sessionid" &&
                tag.first != "sdkver")
                tags[tag.first] = tag.second;
        Variant line;
        line["record"] = Variant::StringMap{{"type", message.type}, {"level", message.level}, {"tags", tags}};
        std::cout << line.toString() << "\n";
    }
};

typedef test::StubLocationSetMonitor ScriptMonitor;

int64_t num(const Variant& v, const char* key, int64_t fallback = 0) {
    const Variant& value = v[key];
    return value.type() == Variant::Type::Integer ? value.integer() : fallback;
}
std::string text(const Variant& v, const char* key) {
    return v[key].string();
}
bool flag(const Variant& v, const char* key) {
    return v[key].type() == Variant::Type::Boolean && v[key].boolean();
}

// An engine time stamp: ms after the start; null is unset.
net::MicroTime stamp(const Variant& v, const char* key) {
    const Variant& value = v[key];
    if (value.type() != Variant::Type::Integer) return net::MicroTime::INFINITE;
    return net::MicroTime((g_start + value.integer()) * 1000);
}

// [ticks, timescale]; null is the invalid time.
ase::TimeValue position(const Variant& v, const char* key) {
    const Variant& value = v[key];
    if (value.type() != Variant::Type::Array || value.size() != 2) return ase::TimeValue::INVALID;
    return ase::TimeValue(static_cast<uint64_t>(value[size_t(0)].integer()),
                          static_cast<uint64_t>(value[size_t(1)].integer()));
}

ZVErr error(const Variant& v, const char* key) {
    ZVErr result;
    for (const Variant& code : v[key].array()) result.push(static_cast<uint32_t>(code.integer()));
    return result;
}

ase::BwEntry bwEntry(const Variant& v) {
    ase::BwEntry entry;
    entry.start = stamp(v, "start");
    entry.end = stamp(v, "end");
    entry.intervalMs = static_cast<uint32_t>(num(v, "interval"));
    for (const Variant& bytes : v["bytes"].array())
        entry.bytesPerInterval.push_back(static_cast<uint32_t>(bytes.integer()));
    entry.monoStartMs = g_start + num(v, "mono");
    return entry;
}

std::shared_ptr<ase::Manifest> buildManifest(const Variant& spec) {
    auto manifest = std::make_shared<ase::Manifest>(ase::TimeValue(3600, 1));
    const std::pair<const char*, int32_t> kinds[] = {{"audio", ase::ManifestTrack::AUDIO},
                                                     {"video", ase::ManifestTrack::VIDEO},
                                                     {"text", ase::ManifestTrack::TIMED_TEXT}};
    for (const auto& kind : kinds) {
        auto track = std::make_shared<ase::ManifestTrack>(manifest);
        track->type = kind.second;
        for (const Variant& s : spec[kind.first].array()) {
            auto stream = std::make_shared<ase::ManifestStream>(track);
            stream->streamKey = s[size_t(0)].string();
            stream->nominalBitrate = static_cast<int32_t>(s[size_t(1)].integer());
            stream->mimeType.parse(kind.second == ase::ManifestTrack::AUDIO   ? "audio/mp4"
                                   : kind.second == ase::ManifestTrack::VIDEO ? "video/mp4"
                                                                              : "text/xml");
            track->streams.push_back(stream);
        }
        manifest->tracks.push_back(track);
    }
    for (const Variant& l : spec["locations"].array()) {
        auto location = std::make_shared<ase::ManifestServingLocation>();
        location->id = l[size_t(0)].string();
        location->level = static_cast<uint32_t>(l[size_t(1)].integer());
        location->weight = static_cast<uint32_t>(l[size_t(2)].integer());
        manifest->servingLocations.push_back(location);
    }
    for (const Variant& s : spec["servers"].array()) {
        auto server = std::make_shared<ase::ManifestServer>();
        server->id = static_cast<uint32_t>(s[size_t(0)].integer());
        server->name = s[size_t(1)].string();
        server->locationId = s[size_t(2)].string();
        server->rank = static_cast<uint32_t>(s[size_t(3)].integer());
        server->lowGrade = s[size_t(4)].boolean();
        manifest->servers[server->id] = server;
    }
    return manifest;
}

zoklog::RenderStatistics render(const Variant& values) {
    int32_t c[7];
    for (size_t i = 0; i < 7; ++i) c[i] = static_cast<int32_t>(values[i].integer());
    return {c[0], c[1], c[2], c[3], c[4], c[5], c[6]};
}

void call(zoklog::PlaybackReporter& r, const std::shared_ptr<ase::Manifest>& manifest, const Variant& c) {
    const std::string op = text(c, "op");
    auto u = [&](const char* key) { return static_cast<uint32_t>(num(c, key)); };
    auto i = [&](const char* key) { return static_cast<int32_t>(num(c, key)); };
    if (op == "playRequested")
        r.playRequested(position(c, "pos"));
    else if (op == "seekRequested")
        r.seekRequested();
    else if (op == "userStateChanged")
        r.userStateChanged(i("state"));
    else if (op == "playStateChanged")
        r.playStateChanged(position(c, "pos"), flag(c, "playing"));
    else if (op == "presentationStarted")
        r.presentationStarted(text(c, "info"),
                              base::Time(c["start"].isNull() ? 0 : uint64_t(g_start + num(c, "start"))));
    else if (op == "playbackFailure")
        r.playbackFailure(error(c, "error"));
    else if (op == "setDisplayMode")
        r.setDisplayMode(static_cast<zoklog::PlaybackReporter::DisplayMode>(i("mode")));
    else if (op == "renderedStreamChanged")
        r.renderedStreamChanged(u("m"), u("tr"), u("s"), position(c, "pos"));
    else if (op == "positionChanged")
        r.positionChanged(position(c, "pos"));
    else if (op == "updatePlaybackPosition")
        r.updatePlaybackPosition(position(c, "pos"), i("vcdn"), i("acdn"));
    else if (op == "playbackStopped")
        r.playbackStopped(error(c, "reason"), position(c, "pos"),
                          base::Time(c["stop"].isNull() ? 0 : uint64_t(g_start + num(c, "stop"))));
    else if (op == "playbackEnded")
        r.playbackEnded(error(c, "reason"), position(c, "pos"));
    else if (op == "streamingStarted")
        r.streamingStarted(0, 0);
    else if (op == "skipStarted")
        r.skipStarted();
    else if (op == "bufferingComplete")
        r.bufferingComplete(u("start"), num(c, "ibt"), i("ibw"), i("abw"));
    else if (op == "streamingFailure")
        r.streamingFailure(u("m"), u("tr"), u("s"), i("code"), 0, text(c, "text"));
    else if (op == "networkError")
        r.networkError(i("code"), i("status"));
    else if (op == "streamSelected")
        r.streamSelected(u("m"), u("tr"), u("s"), position(c, "pos"), i("bw"), i("lbw"));
    else if (op == "bufferLevelChanged")
        r.bufferLevelChanged(0, u("track"), position(c, "pos"));
    else if (op == "bufferedBytesChanged")
        r.bufferedBytesChanged(i("audio"), i("video"));
    else if (op == "cdnSelected")
        r.cdnSelected(i("id"), text(c, "name"), i("rtt"), i("bw"), text(c, "data"), text(c, "test"),
                      text(c, "reason"), i("threshold"));
    else if (op == "audioTrackChangeRequested")
        r.audioTrackChangeRequested(text(c, "ol"), i("oc"), text(c, "nl"), i("nc"));
    else if (op == "audioTrackChangeCompleted")
        r.audioTrackChangeCompleted();
    else if (op == "connectionLimitChanged")
        r.connectionLimitChanged(u("a"), u("b"), u("c"));
    else if (op == "connectionCountSelected")
        r.connectionCountSelected(u("a"), u("b"), u("c"));
    else if (op == "startupEvent")
        r.startupEvent(text(c, "name"));
    else if (op == "pipelineDisabled")
        r.pipelineDisabled();
    else if (op == "serverSelected")
        r.serverSelected(
            u("server"),
            std::make_shared<ScriptMonitor>(text(c, "location"), u("tp"), c["conf"].doubleValue()),
            i("reason"), i("bitrate"));
    else if (op == "connectionOpened")
        r.connectionOpened(i("id"), 0, text(c, "host"), static_cast<uint16_t>(num(c, "port", 80)),
                           text(c, "cdn"), text(c, "src"), text(c, "dst"), i("connect"), i("dns"));
    else if (op == "connectionFailed")
        r.connectionFailed(i("id"), 0, text(c, "host"), static_cast<uint16_t>(num(c, "port", 80)),
                           text(c, "cdn"), text(c, "src"), text(c, "dst"), i("connect"), i("dns"), i("error"),
                           i("cause"));
    else if (op == "connectionClosed")
        r.connectionClosed(i("id"), 0, i("error"), i("status"), flag(c, "timeout"));
    else if (op == "httpAttempt") {
        ase::HttpAttemptRecord a;
        if (!c["url"].isNull()) {
            auto url = std::make_shared<ase::ManifestUrl>();
            url->stream = manifest->tracks[u("tr")]->streams[u("s")];
            url->url = text(c, "url");
            url->serverId = u("server");
            a.manifestUrl = url;
        }
        a.connectionId = i("conn");
        a.url = text(c, "reqUrl");
        a.firstByte = num(c, "first");
        a.lastByte = num(c, "last");
        a.responseTimed = flag(c, "timed");
        a.requestTime = stamp(c, "req");
        a.responseTime = flag(c, "noResponse") ? net::MicroTime::ZERO : stamp(c, "resp");
        a.completionTime = stamp(c, "done");
        a.bodyBytes = i("body");
        a.headerBytes = u("headers");
        a.httpStatus = i("status");
        a.redirectLocation = text(c, "location");
        a.aseErrorCode = i("error");
        a.serverTcpInfo = text(c, "tcp");
        for (const Variant& sample : c["samples"].array()) a.throughput.push_back(bwEntry(sample));
        r.httpAttempt(a);
    } else if (op == "bandwidthSample")
        r.bandwidthSample(bwEntry(c));
    else if (op == "traceRoute") {
        std::vector<ase::RouteHop> hops;
        for (const Variant& h : c["hops"].array())
            hops.push_back({static_cast<uint32_t>(h[size_t(0)].integer()), h[size_t(1)].string(),
                            h[size_t(2)].string(), static_cast<uint32_t>(h[size_t(3)].integer())});
        r.traceRoute(text(c, "dst"), hops);
    } else if (op == "dnsLookupCompleted" || op == "dnsLookupFailed") {
        std::vector<std::string> servers, names;
        for (const Variant& s : c["servers"].array()) servers.push_back(s.string());
        for (const Variant& n : c["names"].array()) names.push_back(n.string());
        if (op == "dnsLookupFailed") {
            r.dnsLookupFailed(i("ipv6"), servers, u("ms"), text(c, "host"), i("error"));
        } else {
            std::vector<net::IpAddressTtlRecord> ips;
            for (const Variant& ip : c["ips"].array())
                ips.push_back({ip[size_t(0)].string(), static_cast<uint32_t>(ip[size_t(1)].integer())});
            r.dnsLookupCompleted(i("ipv6"), servers, u("ms"), names, ips);
        }
    } else if (op == "networkMonitorState")
        r.networkMonitorState(c["state"]);
    else if (op == "setNetworkBytes")
        r.setNetworkBytes(u("bytes"));
    else if (op == "addNetworkBytes")
        r.addNetworkBytes(u("bytes"));
    else if (op == "setTrackerId")
        r.setTrackerId(i("id"));
    else if (op == "setAuthorizationTime")
        r.setAuthorizationTime(static_cast<uint64_t>(num(c, "ms")));
    else if (op == "setDownloadRequestLogging")
        r.setDownloadRequestLogging(flag(c, "on"), flag(c, "errors"));
    else if (op == "setFastStart")
        r.setFastStart(flag(c, "on"));
    else if (op == "setCachedManifestTime")
        r.setCachedManifestTime(num(c, "ms"));
    else if (op == "setReportLogging")
        r.setReportLogging(flag(c, "on"));
    else if (op == "setDownloadReportParameters")
        r.setDownloadReportParameters(flag(c, "on"), text(c, "fields"), flag(c, "errorsOnly"), i("gap"),
                                      i("data"));
    else if (op == "setEndplayNetworkMonitorState")
        r.setEndplayNetworkMonitorState(flag(c, "on"));
    else if (op == "setRenderStatistics")
        r.setRenderStatistics(render(c["video"]), render(c["audio"]));
    else if (op == "addManifest")
        r.addManifest(manifest);
    else
        std::cerr << "unknown call " << op << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: reporter-replay <script.json> <dir> [rate]\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    const Variant script = Variant::fromJSON(in);
    if (script.type() != Variant::Type::StringMap) {
        std::cerr << "the script is not a JSON object\n";
        return 2;
    }
    const float rate = argc > 3 ? std::stof(argv[3]) : 100.0f;

    test::ZokLibStandIn core(argv[2]);
    std::shared_ptr<config::SystemData> data = core.getSystemData();
    config::SystemData::Group streaming;
    for (const auto& item : script["streaming"].map()) streaming[item.first] = item.second.string();
    data->setSystemFileGroup("streaming", streaming);
    const config::NetworkInterfaceInfo network = data->getNetworkInterfaceInfo();
    const std::shared_ptr<ase::Manifest> manifest = buildManifest(script["manifest"]);

    base::Time::setMultiplier(rate);
    g_callTime = base::Time::monoMS();
    zoklog::ReportClock::setSource([] { return g_callTime.load(); });
    g_start = static_cast<int64_t>(g_callTime.load());
    Variant start;
    start["start"] = Variant::StringMap{
        {"mono", static_cast<long long>(g_start)},
        {"nettype", network.physicalLayerType.empty() ? data->getNetworkType() : network.physicalLayerType},
        {"netspec", network.physicalLayerSubtype},
        {"carrier", network.mobileCarrier},
        {"mcc", network.mobileCountryCode},
        {"mnc", network.mobileNetworkCode},
        {"wchan", network.wirelessChannel},
        {"zelptimeout", data->getMinTimeout()},
        {"zelpretries", data->getRetryControl()},
        {"zelpserver", data->getZelpServerAddress()}};
    std::cout << start.toString() << "\n";

    auto sink = std::make_shared<LineSink>();
    base::Log::addSink(sink, false);
    auto reporter =
        std::make_shared<zoklog::PlaybackReporter>(&core, static_cast<int32_t>(num(script, "movieId")));
    size_t index = 0;
    for (const Variant& c : script["calls"].array()) {
        const int64_t due = g_start + num(c, "t");
        for (int64_t now = static_cast<int64_t>(base::Time::monoMS()); now < due;
             now = static_cast<int64_t>(base::Time::monoMS())) {
            const double realMs = static_cast<double>(due - now) / rate;
            timespec pause{static_cast<time_t>(realMs / 1000),
                           static_cast<long>(std::fmod(realMs, 1000.0) * 1e6)};
            nanosleep(&pause, nullptr);
        }
        Variant line;
        line["call"] = static_cast<long long>(index++);
        g_callTime = base::Time::monoMS();
        line["mono"] = static_cast<long long>(g_callTime.load());
        line["wall"] = static_cast<long long>(base::Time::now().ms());
        std::cout << line.toString() << "\n";
        call(*reporter, manifest, c);
    }
    reporter.reset();
    base::Log::removeSink(sink);
    std::cout.flush();
    return 0;
}
