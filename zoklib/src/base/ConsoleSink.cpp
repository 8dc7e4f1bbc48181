#include "ConsoleSink.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>
#include <vector>

#include "Configuration.h"
#include "NumberText.h"
#include "ReadWriteLock.h"
#include "StringFormatter.h"
#include "StringTokenizer.h"
#include "Thread.h"

namespace quorvex {
namespace base {
namespace {

std::atomic<uint64_t> timeOrigin{0};

// Fixed by the first record that any console sink prints.
bool coloursOn() {
    static const bool on = Configuration::logColor;
    return on;
}

const char* const normalColour = "\033[0;0m";
const char* const boldColour = "\033[0;0m\033[1m";

const char* levelColour(int level) {
    switch (level) {
        case Log::Console:
        case Log::Trace:
        case Log::Debug:
            return normalColour;
        case Log::Info:
            return "\033[34m";
        case Log::Warn:
            return "\033[33m";
        case Log::Error:
            return "\033[1;31m";
        case Log::Fatal:
            return "\033[5;35m";
        default:
            return "";
    }
}

// "date time.ms [thread:id] " or, with relative time, "h:m:s.ms [thread:id] ",
// cut to 79 characters.
std::string timePrefix(const Log::Message& message) {
    char prefix[80];
    const char* separator = message.threadName.empty() ? "" : ":";
    void* threadId = reinterpret_cast<void*>(message.threadId);
    if (Configuration::logAbsoluteTime) {
        // The wall clock now, less the age of the record on the monotonic clock.
        const uint64_t monoNow = Time::mono().ms();
        const uint64_t age = message.monoTime.ms() < monoNow ? monoNow - message.monoTime.ms() : 0;
        const uint64_t wallNow = Time::now().ms();
        const uint64_t wall = wallNow > age ? wallNow - age : 0;
        const time_t seconds = static_cast<time_t>(wall / 1000);
        tm local{};
        localtime_r(&seconds, &local);
        std::snprintf(prefix, sizeof prefix, "%d-%02d-%02d %02d:%02d:%02d.%03lld [%s%s%p] ",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                      local.tm_sec, static_cast<long long>(wall % 1000), message.threadName.c_str(),
                      separator, threadId);
    } else {
        const uint64_t origin = timeOrigin;
        const long long elapsed =
            static_cast<long long>(message.monoTime.ms() > origin ? message.monoTime.ms() - origin : 0);
        std::snprintf(prefix, sizeof prefix, "%02lld:%02lld:%02lld.%03lld [%s%s%p] ", elapsed / 3600000,
                      elapsed % 3600000 / 60000, elapsed % 60000 / 1000, elapsed % 1000,
                      message.threadName.c_str(), separator, threadId);
    }
    return prefix;
}

typedef Log::ConsoleSink::CommandHandler CommandHandler;

struct HandlerRegistry {
    ReadWriteLock lock{MutexRank_CommandHandlers, "CommandHandlers"};
    std::set<std::weak_ptr<CommandHandler>, std::owner_less<std::weak_ptr<CommandHandler>>> handlers;
};

// Never destroyed: consoles may run commands while the process exits.
HandlerRegistry& handlerRegistry() {
    static HandlerRegistry* instance = new HandlerRegistry;
    return *instance;
}

// Offers the input to every live handler in registry order until one takes
// it, under the read lock; expired entries are removed afterwards.
template <typename Offer, typename Otherwise>
bool offerToHandlers(Offer offer, Otherwise otherwise) {
    HandlerRegistry& registry = handlerRegistry();
    bool handled = false;
    bool expired = false;
    {
        ScopedReadWriteLock read(registry.lock, ReadWriteLock::Read);
        for (const std::weak_ptr<CommandHandler>& entry : registry.handlers) {
            std::shared_ptr<CommandHandler> handler = entry.lock();
            if (!handler) {
                expired = true;
            } else if (offer(*handler)) {
                handled = true;
                break;
            }
        }
        if (!handled) handled = otherwise();
    }
    if (expired) {
        ScopedReadWriteLock write(registry.lock, ReadWriteLock::Write);
        for (auto it = registry.handlers.begin(); it != registry.handlers.end();)
            it = it->expired() ? registry.handlers.erase(it) : std::next(it);
    }
    return handled;
}

bool startsWith(const std::string& line, const char* word) {
    return line.compare(0, std::char_traits<char>::length(word), word) == 0;
}

// The rate multiplier of "/time": a positive number that stays finite in
// single precision. Anything else would freeze or break the monotonic
// clock, so it changes nothing.
bool setTimeMultiplier(const std::vector<std::string>& words, std::string& reply) {
    double multiplier = 0;
    if (words.size() < 2 || !readCDouble(words[1].c_str(), multiplier) || !(multiplier > 0) ||
        multiplier > FLT_MAX) {
        reply += "Usage: /time <multiplier>, a positive number";
        return true;
    }
    Time::setMultiplier(static_cast<float>(multiplier));
    return true;
}

bool builtInCommand(const std::string& line, std::string& reply) {
    std::vector<std::string> words;
    StringTokenizer::tokenize(line, words, " ");
    if (startsWith(line, "/threads")) {
        bool all = false;
        bool locks = false;
        for (size_t i = 1; i < words.size(); ++i) {
            if (words[i] == "all") all = true;
            if (words[i] == "locks") locks = true;
        }
        ThreadConfig::dumpThreads(all, locks);
        return true;
    }
    if (startsWith(line, "/objects")) return true;
    if (startsWith(line, "/time")) return setTimeMultiplier(words, reply);
    if (startsWith(line, "/commandline")) {
        // What an operator sees: secrets stay hidden.
        for (const std::string& argument : Configuration::arguments(Configuration::defaultOptions(), true)) {
            if (!reply.empty()) reply += ' ';
            reply += argument;
        }
        Log::warn(TRACE_SYSTEM, "Commandline: %s", reply.c_str());
        return true;
    }
    return false;
}

}  // namespace

bool Log::ConsoleSink::CommandHandler::handleRawInput(const std::string&) {
    return false;
}

Log::ConsoleSink::ConsoleSink() {
    timeOrigin = Time::mono().ms();
}

int Log::ConsoleSink::getLogLevel() const {
    ScopedMutex lock(m_mutex);
    return m_level;
}

void Log::ConsoleSink::setLogLevel(int level) {
    ScopedMutex lock(m_mutex);
    m_level = level;
}

void Log::ConsoleSink::receive(const Log::Message& message) {
    std::string text;
    {
        ScopedMutex lock(m_mutex);
        if (message.level < m_level && !(message.area && message.area->enabled)) return;
        text = format(message);
    }
    if (!text.empty()) write(message.level, text);
}

std::string Log::ConsoleSink::format(const Log::Message& message) const {
    const bool colours = coloursOn();
    const char* normal = colours ? normalColour : "";
    const char* bold = colours ? boldColour : "";
    const char* colour = colours ? levelColour(message.level) : "";

    std::string body = message.area ? message.area->name : std::string();
    body += std::string("(") + colour + logLevelName(message.level) + bold + "):";
    if (!message.type.empty()) body += " type=" + message.type;
    if (!message.text.empty()) body += std::string(" ") + colour + message.text + bold;
    if (!message.tags.empty()) {
        body += '\n';
        for (const auto& tag : message.tags)
            body +=
                std::string("    ") + colour + tag.first + bold + ": " + colour + tag.second + bold + "\n";
    }
    return bold + timePrefix(message) + StringFormatter::indentLines(body) + normal;
}

void Log::ConsoleSink::write(int, const std::string& text) {
    ScopedMutex lock(m_mutex);
    Log::printf("%s", text.c_str());
}

void Log::ConsoleSink::addCommandHandler(const std::shared_ptr<CommandHandler>& handler) {
    HandlerRegistry& registry = handlerRegistry();
    ScopedReadWriteLock write(registry.lock, ReadWriteLock::Write);
    registry.handlers.insert(handler);
}

void Log::ConsoleSink::removeCommandHandler(const std::shared_ptr<CommandHandler>& handler) {
    HandlerRegistry& registry = handlerRegistry();
    ScopedReadWriteLock write(registry.lock, ReadWriteLock::Write);
    registry.handlers.erase(handler);
}

bool Log::ConsoleSink::handleCommand(const std::string& line, std::string& reply) {
    return offerToHandlers([&](CommandHandler& handler) { return handler.handleCommand(line, reply); },
                           [&] { return builtInCommand(line, reply); });
}

bool Log::ConsoleSink::handleRawInput(const std::string& input) {
    return offerToHandlers([&](CommandHandler& handler) { return handler.handleRawInput(input); },
                           [] { return false; });
}

}  // namespace base
}  // namespace quorvex
