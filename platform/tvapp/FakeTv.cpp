#include "FakeTv.h"

#include <json/json.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "TCProgram.h"
#include "TvState.h"

namespace tvapp {

namespace {

const long long kMaxGuideBytes = 512LL * 1024 * 1024;

bool parseJson(const std::string& text, Json::Value& value, std::string& error) {
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(text.data(), text.data() + text.size(), &value, &error);
    } catch (const Json::Exception& exception) {  // nested deeper than the stack limit
        error = exception.what();
        return false;
    }
}

std::string fromHex(const std::string& hex) {
    std::string bytes;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    return bytes;
}

void setClock(TvState& tv, const Json::Value& clock) {
    tv.clockUtc = clock.get("utc", Json::Value::Int64(tv.utcNow())).asInt64();
    tv.clockSetAt = std::chrono::steady_clock::now();
    tv.zoneMinutes = clock.get("zone_minutes", tv.zoneMinutes).asInt();
    tv.dst = clock.get("dst", tv.dst).asBool();
    tv.clockRunning = clock.get("running", tv.clockRunning).asBool();
}

void setPvr(TvState& tv, const Json::Value& pvr) {
    tv.recordingSupported = pvr.get("supported", tv.recordingSupported).asBool();
    tv.recordingDevices = pvr.get("devices", tv.recordingDevices).asInt();
    tv.deviceFormatted = pvr.get("formatted", tv.deviceFormatted).asBool();
    if (pvr.isMember("recordings")) {
        tv.recordings.clear();
        for (const Json::Value& r : pvr["recordings"])
            tv.recordings.push_back({r["mode"].asInt(), r["major"].asInt(), r["minor"].asInt()});
    }
}

ChannelData channelOf(const Json::Value& c) {
    ChannelData channel;
    channel.mode = c["mode"].asInt();
    channel.major = c["major"].asInt();
    channel.minor = c["minor"].asInt();
    channel.digital = c.get("digital", true).asBool();
    channel.scrambled = c.get("scrambled", false).asBool();
    channel.hidden = c.get("hidden", false).asBool();
    channel.serviceType = c.get("service_type", 1).asInt();
    channel.ptc = c.get("ptc", 0).asInt();
    channel.programNumber = c.get("program_number", 0).asInt();
    channel.name = fromHex(c.get("name", "").asString());
    for (const Json::Value& p : c["programs"]) {
        ProgramData programme;
        programme.eventId = p["event"].asInt();
        programme.start = static_cast<uint32_t>(p["start"].asUInt());
        programme.end = static_cast<uint32_t>(p["end"].asUInt());
        programme.title = fromHex(p.get("title", "").asString());
        programme.text = fromHex(p.get("text", "").asString());
        programme.freeCA = p.get("free_ca", false).asBool();
        programme.hasSeries = p.isMember("series");
        programme.series = fromHex(p.get("series", "").asString());
        for (const Json::Value& crid : p["crids"]) programme.crids.push_back(crid.asString());
        channel.programs.push_back(programme);
    }
    std::stable_sort(channel.programs.begin(), channel.programs.end(),
                     [](const ProgramData& a, const ProgramData& b) { return a.start < b.start; });
    return channel;
}

// Adds a reminder as the TV's own menus would; the uid, or 0 with error set.
long addReminder(TvState& tv, const Json::Value& r, std::string& error) {
    CRemindInfo reminder;
    if (r.isMember("program")) {
        const Json::Value& p = r["program"];
        const ChannelData* channel =
            tv.findChannel(p["mode"].asInt(), p["major"].asInt(), p["minor"].asInt());
        const ProgramData* found = nullptr;
        if (channel)
            for (const ProgramData& programme : channel->programs)
                if (programme.eventId == p["event"].asInt()) found = &programme;
        if (!found) {
            error = "no such programme";
            return 0;
        }
        TCProgram programme;
        programme.Fill(channel->mode, channel->major, channel->minor, found->eventId, found->start,
                       found->end, found->title, found->text, found->freeCA, found->hasSeries, found->series,
                       found->crids);
        reminder.Set(programme, r.get("reserve", 0).asInt());
        reminder.SetRepeat(r.get("repeat", 0).asInt(), static_cast<unsigned char>(r.get("days", 0).asInt()));
    } else {
        reminder.Set(static_cast<unsigned short>(r["major"].asInt()),
                     static_cast<unsigned short>(r["minor"].asInt()), 0,
                     static_cast<unsigned short>(r["channel_type"].asInt()), 0);
        reminder.SetStartTime(r["start_utc"].asInt64() + tv.localOffset());
        reminder.SetDuration(r.get("duration", 0).asInt64());
        reminder.SetReserveType(r.get("reserve", 0).asInt());
        reminder.SetCreationMethod(r.get("method", 1).asInt());
        reminder.SetRepeat(r.get("repeat", 0).asInt(), static_cast<unsigned char>(r.get("days", 0).asInt()));
    }
    reminder.SetUID(tv.nextUid++);
    tv.reminders.push_back(reminder);
    return reminder.UID();
}

std::string answer(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string failure(const std::string& error) {
    Json::Value out;
    out["ok"] = false;
    out["error"] = error;
    return answer(out);
}

}  // namespace

static std::string loadGuideFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return "cannot open " + path;
    file.seekg(0, std::ios::end);
    const long long size = file.tellg();
    if (size < 0 || size > kMaxGuideBytes) return "guide too large: " + path;
    file.seekg(0);
    std::string text(static_cast<size_t>(size), '\0');
    file.read(&text[0], size);
    Json::Value guide;
    std::string error;
    if (!parseJson(text, guide, error) || !guide.isObject()) return "guide is not a JSON object: " + error;

    TvState& tv = state();
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    ++tv.generation;
    tv.channels.clear();
    for (const Json::Value& c : guide["channels"]) tv.channels.push_back(channelOf(c));
    if (guide.isMember("clock")) setClock(tv, guide["clock"]);
    if (guide.isMember("pvr")) setPvr(tv, guide["pvr"]);
    tv.hasReminderManager = guide.get("reminder_manager", tv.hasReminderManager).asBool();
    if (guide.isMember("web_root")) {
        const std::string root = guide["web_root"].asString();
        const size_t slash = path.rfind('/');
        tv.webRoot = (root.empty() || root[0] == '/' || slash == std::string::npos)
                         ? root
                         : path.substr(0, slash + 1) + root;
    }
    if (guide.isMember("reminders")) {
        tv.reminders.clear();
        tv.nextUid = 1;
        for (const Json::Value& r : guide["reminders"])
            if (!addReminder(tv, r, error)) return "reminder: " + error;
    }
    return std::string();
}

static std::string runCommand(const std::string& line) {
    Json::Value in;
    std::string error;
    if (!parseJson(line, in, error) || !in.isObject()) return failure("not a JSON object");
    const std::string name = in.get("cmd", "").asString();
    Json::Value out;
    out["ok"] = true;
    if (name == "load") {
        const std::string problem = loadGuideFile(in["path"].asString());
        return problem.empty() ? answer(out) : failure(problem);
    }
    TvState& tv = state();
    // The hold is taken and released without the TV's lock, which the
    // lookup that waits on it does not hold either.
    if (name == "hold_lookup" || name == "release_lookup" || name == "lookup_waiting") {
        if (name == "hold_lookup") tv.lookupHold.hold();
        if (name == "release_lookup") tv.lookupHold.release();
        if (name == "lookup_waiting") out["waiting"] = tv.lookupHold.waiting();
        return answer(out);
    }
    std::lock_guard<std::recursive_mutex> lock(tv.mutex);
    if (name == "remind") {
        const long uid = addReminder(tv, in, error);
        if (!uid) return failure(error);
        out["uid"] = Json::Value::Int64(uid);
    } else if (name == "delete_reminder") {
        const long uid = in["uid"].asInt64();
        auto it = std::find_if(tv.reminders.begin(), tv.reminders.end(),
                               [uid](const CRemindInfo& r) { return r.UID() == uid; });
        if (it == tv.reminders.end()) return failure("no such reminder");
        tv.reminders.erase(it);
    } else if (name == "reminders") {
        out["reminders"] = Json::Value(Json::arrayValue);
        for (const CRemindInfo& r : tv.reminders) {
            Json::Value item;
            item["uid"] = Json::Value::Int64(r.UID());
            item["start_local"] = Json::Value::Int64(r.StartTime());
            item["duration"] = Json::Value::Int64(r.Duration());
            item["reserve"] = r.ReserveType();
            item["method"] = r.CreationMethod();
            item["repeat"] = r.RepeatType();
            item["days"] = r.ManualRepeat();
            item["major"] = r.Major();
            item["minor"] = r.Minor();
            item["channel_type"] = r.ChannelType();
            item["event"] = r.EventId();
            out["reminders"].append(item);
        }
    } else if (name == "clock") {
        setClock(tv, in);
    } else if (name == "advance") {
        tv.clockUtc = tv.utcNow() + in["seconds"].asInt64();
        tv.clockSetAt = std::chrono::steady_clock::now();
    } else if (name == "pvr") {
        setPvr(tv, in);
    } else if (name == "fail") {
        tv.failAdds = in.get("adds", tv.failAdds).asInt();
        tv.failUpdates = in.get("updates", tv.failUpdates).asInt();
    } else if (name == "reminder_manager") {
        tv.hasReminderManager = in.get("present", true).asBool();
    } else if (name == "channel_changes") {
        out["changes"] = Json::Value(Json::arrayValue);
        for (const auto& change : tv.channelChanges) {
            Json::Value pair(Json::arrayValue);
            pair.append(change.first);
            pair.append(change.second);
            out["changes"].append(pair);
        }
        tv.channelChanges.clear();
    } else if (name == "queries") {
        out["channel_key_queries"] = Json::Value::Int64(tv.channelKeyQueries);
        out["programme_queries"] = Json::Value::Int64(tv.programmeQueries);
    } else if (name == "stops") {
        out["stops"] = Json::Value(Json::arrayValue);
        for (const Tuple& stop : tv.stopped) {
            Json::Value item;
            item["mode"] = stop.mode;
            item["major"] = stop.major;
            item["minor"] = stop.minor;
            out["stops"].append(item);
        }
        tv.stopped.clear();
    } else {
        return failure("unknown command " + name);
    }
    return answer(out);
}

// A member of the wrong type (a text where a number belongs) is an error of
// the file or command, not of the TV.
std::string loadGuide(const std::string& path) {
    try {
        return loadGuideFile(path);
    } catch (const Json::Exception& error) {
        return std::string("guide: ") + error.what();
    }
}

std::string command(const std::string& line) {
    try {
        return runCommand(line);
    } catch (const Json::Exception& error) {
        return failure(error.what());
    }
}

}  // namespace tvapp
