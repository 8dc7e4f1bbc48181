// The option group "ZOK Options", the configuration check and the bitrate
// ranges: the part of the core library that runs before it exists.

#include <sys/stat.h>

#include <cctype>
#include <locale>
#include <sstream>

#include "BitrateRange.h"
#include "BuildKind.h"
#include "Configuration.h"
#include "ContentProfileEntities.h"
#include "Instrumentation.h"
#include "Log.h"
#include "ZokLib.h"

namespace quorvex {

using base::Log;

namespace {

// A range without a profile applies to every video profile.
constexpr ContentProfile kFirstVideoProfile = 1;
constexpr ContentProfile kLastVideoProfile = 20;

std::string trim(const std::string& text) {
    std::string::size_type begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Every piece between separators, empty ones included.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string::size_type begin = 0;
    for (;;) {
        const std::string::size_type end = text.find(separator, begin);
        pieces.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) return pieces;
        begin = end + 1;
    }
}

// An unsigned decimal after leading blanks, in the classic locale; 0 when
// there is none.
uint32_t readNumber(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    uint32_t value = 0;
    if (!(in >> value)) return 0;
    return value;
}

bool dataPathExists() {
    struct stat info;
    return stat(base::Configuration::dataPath.c_str(), &info) == 0;
}

// Peer verification can be turned off only where nothing real is at stake:
// a release build parses the option, so configurations carrying it stay
// valid, but keeps verifying.
void enforcePeerVerification() {
    if (base::kReleaseBuild && !ZokLibConfiguration::sslPeerVerification) {
        Log::warn(TRACE_SSL, "disable-ssl-peer-verification is ignored in release builds");
        ZokLibConfiguration::sslPeerVerification = true;
    }
}

}  // namespace

base::ConfigurationOptions ZokLib::getOptions() {
    using O = base::ConfigurationOption;
    base::ConfigurationOptions options = base::Configuration::defaultOptions();
    const base::ConfigurationOptions own = {
        O(0, nullptr, 0, nullptr, "ZOK Options"),
        O('S', "zelp-url", O::String, &ZokLibConfiguration::zelpUrl, "Set the URL to ZELP."),
        O('T', "trace-areas", O::String, &ZokConfiguration::traceAreas, "Turn on logging trace areas."),
        O('t', "write-enabled-trace-only", O::Switch, &ZokConfiguration::writeEnabledTraceOnly,
          "Enable writing enabled-trace only to quorvex.log file"),
        O('C', "zelp-cert", O::String | O::Location | O::DataRelative, &ZokLibConfiguration::zelpCert,
          "Override ZELP CA Cert Filename."),
        O(0, "zeq-threadpool-threadcount", O::Integer, &ZokConfiguration::zeqThreadPoolThreadCount,
          "Number of threads to use for ZEQ's message pump."),
        O(0, "quit-deadline", O::Integer, &ZokConfiguration::quitDeadlineMs,
          "Milliseconds a quit may take before the runtime ends at once (status 124); 0 for none."),
        O(0, "zeq-console-trusted", O::Switch, &ZokConfiguration::consoleTrusted,
          "Show confidential values (tickets, account keys) at the debug consoles."),
        O(0, "video-bitrate-ranges", O::String, &ZokLibConfiguration::videoBitrateRanges,
          "Video bitrates to use: profile:min-max[,...]"),
        O(0, "min-audio-bitrate", O::Integer, &ZokLibConfiguration::minAudioBitrate,
          "Minimum audio bitrate to use"),
        O(0, "max-audio-bitrate", O::Integer, &ZokLibConfiguration::maxAudioBitrate,
          "Maximum audio bitrate to use"),
        O('P', "disable-ssl-peer-verification", O::Switch | O::Inverted,
          &ZokLibConfiguration::sslPeerVerification, "Disable SSL peer verification."),
    };
    options.insert(options.end(), own.begin(), own.end());
    for (const O& option : zoklog::Instrumentation::getOptions()) options.push_back(option);
    return options;
}

bool ZokLib::checkConfiguration(int argc, const char* const* argv,
                                const base::ConfigurationOptions& options) {
    const base::ConfigurationOptions copy = options;
    const bool parsed = base::Configuration::init(argc, argv, copy);
    enforcePeerVerification();
    if (!parsed) {
        // The framework refuses a missing data path itself; say whose
        // configuration it is.
        if (!dataPathExists()) Log::error(TRACE_STARTUP, "Invalid ZOK Configuration");
        return false;
    }
    if (!base::Configuration::checkDataPath()) {
        Log::error(TRACE_STARTUP, "Invalid ZOK Configuration");
        return false;
    }
    return true;
}

std::vector<std::shared_ptr<ase::BitrateRange>> ZokLib::parseVideoBitrateRanges() {
    return parseVideoBitrateRanges(ZokLibConfiguration::videoBitrateRanges);
}

std::vector<std::shared_ptr<ase::BitrateRange>> ZokLib::parseVideoBitrateRanges(const std::string& value) {
    std::vector<std::shared_ptr<ase::BitrateRange>> records;
    if (value.empty()) return records;
    for (const std::string& item : split(value, ',')) {
        const std::vector<std::string> parts = split(item, ':');
        if (parts.size() > 2) continue;
        const std::string profileName = parts.size() == 2 ? trim(parts[0]) : std::string();
        const std::string range = trim(parts.back());
        if (range.empty()) continue;

        uint32_t minimum = 0, maximum = 0;
        if (range.find('-') == std::string::npos) {
            minimum = maximum = readNumber(range);
        } else if (range.front() == '-') {
            maximum = readNumber(range.substr(1));
        } else if (range.back() == '-') {
            minimum = readNumber(range.substr(0, range.size() - 1));
            maximum = ase::BitrateRange::noUpperLimit;
        } else {
            const std::vector<std::string> bounds = split(range, '-');
            if (bounds.size() != 2) continue;
            minimum = readNumber(trim(bounds[0]));
            maximum = readNumber(trim(bounds[1]));
        }

        if (parts.size() == 2) {
            const ContentProfile profile = zelp::contentProfileFromName(profileName);
            if (profile < 0) continue;
            records.push_back(std::make_shared<ase::BitrateRange>(minimum, maximum, profile));
        } else {
            for (ContentProfile profile = kFirstVideoProfile; profile <= kLastVideoProfile; ++profile)
                records.push_back(std::make_shared<ase::BitrateRange>(minimum, maximum, profile));
        }
    }
    return records;
}

}  // namespace quorvex
