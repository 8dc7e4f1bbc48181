#include "Configuration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "ConfigData.h"
#include "Log.h"
#include "Resources.h"
#include "StringFormatter.h"
#include "StringTokenizer.h"

namespace quorvex {
namespace base {

std::string Configuration::dataPath = "/mtd_down/doro/empZOKA40/data";
std::string Configuration::varPath = "/mtd_down/doro/empZOKA40/data/var";
std::string Configuration::cachePath = "/mtd_down/doro/empZOKA40/data/cache";
std::string Configuration::configFile;

int32_t Configuration::logCacheCapacity = 0;
int32_t Configuration::uiCacheCapacity = 0;
int32_t Configuration::logLevel = 40;
bool Configuration::logColor = true;
bool Configuration::logAbsoluteTime = true;
std::string Configuration::logFile;
std::string Configuration::cachedDnsDomains;
bool Configuration::dnsCacheDisabled = false;
bool Configuration::telnetDisabled = true;
int32_t Configuration::telnetPort = 9536;
std::string Configuration::binaryHash;

ConfigurationOptions Configuration::registeredOptions;
Variant Configuration::optionValues;

namespace {

bool beginsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Names that never fall back to the data path.
bool isRootedName(const std::string& name) {
    return (!name.empty() && name[0] == '/') || name.find(':') != std::string::npos ||
           beginsWith(name, Configuration::dataPath);
}

// Where the file operations find a name: a resource, a file on disk (path
// set), or nothing. An existing folder under the name itself ends the search.
struct Location {
    const resources::ResourceEntry* resource = nullptr;
    std::string path;
    struct stat info {};
    bool found() const { return resource || !path.empty(); }
};

Location locate(const std::string& name) {
    Location location;
    location.resource = resources::find(name);
    if (location.resource) return location;
    std::string candidate = name;
    if (stat(candidate.c_str(), &location.info) != 0) {
        if (isRootedName(name)) return location;
        candidate = Configuration::dataPath + "/" + name;
        if (stat(candidate.c_str(), &location.info) != 0) return location;
    }
    if (!S_ISDIR(location.info.st_mode)) location.path = candidate;
    return location;
}

DataBuffer readWholeFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return DataBuffer();
    DataBuffer result;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    // A DataBuffer holds at most INT_MAX - 1 bytes.
    if (size > 0 && size < INT_MAX - 1 && std::fseek(file, 0, SEEK_SET) == 0) {
        try {
            // Straight into the block: a chunk on the stack would overflow
            // the small stacks of the service threads that read files.
            result.reserve(static_cast<int>(size));
            long done = 0;
            while (done < size) {
                const size_t got =
                    std::fread(result.data() + done, 1, static_cast<size_t>(size - done), file);
                if (got < 1) break;
                done += static_cast<long>(got);
            }
            if (done == size)
                result.setSize(static_cast<int>(size));
            else
                result = DataBuffer();
        } catch (const std::bad_alloc&) {
            result = DataBuffer();
        }
    }
    std::fclose(file);
    return result;
}

}  // namespace

DataBuffer Configuration::readFile(const std::string& name) {
    const Location location = locate(name);
    if (location.resource) {
        const resources::ResourceEntry& entry = *location.resource;
        if (!entry.begin || entry.begin == entry.end) return DataBuffer();
        return DataBuffer::wrap(entry.begin, static_cast<int>(entry.end - entry.begin));
    }
    return location.path.empty() ? DataBuffer() : readWholeFile(location.path);
}

bool Configuration::fileExists(const std::string& name) {
    return locate(name).found();
}

std::string Configuration::fileIdentity(const std::string& name) {
    const Location location = locate(name);
    if (location.resource)
        return StringFormatter::format("resource:%p", static_cast<const void*>(location.resource));
    if (location.path.empty()) return std::string();
    return StringFormatter::format("file:%llu:%llu", static_cast<unsigned long long>(location.info.st_dev),
                                   static_cast<unsigned long long>(location.info.st_ino));
}

std::string Configuration::fileUrl(const std::string& name) {
    struct stat info;
    if (resources::find(name) || stat(name.c_str(), &info) != 0) return std::string();
    if (isAbsolutePath(name)) return "file://" + name;
    char cwd[2048];
    if (!getcwd(cwd, sizeof cwd)) return std::string();
    return "file://" + std::string(cwd) + "/" + name;
}

bool Configuration::isAbsolutePath(const std::string& name) {
    return (!name.empty() && name[0] == '/') || name.find(':') != std::string::npos;
}

std::string Configuration::resolvePath(const std::string& path, const std::string& base) {
    if (path.empty() || beginsWith(path, "../") || beginsWith(path, "./") || isAbsolutePath(path) ||
        beginsWith(path, base))
        return path;
    return base + "/" + path;
}

bool Configuration::checkDataPath() {
    struct stat info;
    if (stat(dataPath.c_str(), &info) == 0) return true;
    Log::error(TRACE_CONFIGDATA, "Data path must exist!");
    return false;
}

std::string Configuration::expandVariable(const std::string& text) {
    if (text.empty() || text[0] != '$') return text;
    const size_t slash = text.find('/');
    const char* value = std::getenv(text.substr(1, slash == std::string::npos ? slash : slash - 1).c_str());
    if (!value) return text;
    return slash == std::string::npos ? std::string(value) : value + text.substr(slash);
}

ConfigurationOptions Configuration::defaultOptions() {
    using O = ConfigurationOption;
    ConfigurationOptions options = {
        O(0, nullptr, 0, nullptr, "Options"),
        O(0, "write-data-path", O::String | O::Location | O::DataRelative, &varPath,
          "Write persistent information here."),
        O('x', "config-file", O::String | O::PreParsed, &configFile, "Override the configuration XML file."),
        O(0, "cache-path", O::String | O::Location | O::DataRelative, &cachePath,
          "Write persistent cache here."),
        O(0, "log-cache-capacity", O::Integer, &logCacheCapacity, "Set the log cache capacity."),
        O(0, "ui-cache-capacity", O::Integer, &uiCacheCapacity, "Set the ui cache capacity."),
        O('D', "define-environment", O::Callback, &defineEnvironment,
          "Define a variable into the environment."),
        O('l', "loglevel", O::Integer, &logLevel, "Override Console sink's log level."),
        O(0, "disable-logcolor", O::Switch | O::Inverted, &logColor, "Disable color output in Console log."),
        O(0, "disable-logabsolute", O::Switch | O::Inverted, &logAbsoluteTime,
          "Disable absolute time in Console log."),
        O('L', "logfile", O::String | O::Location | O::DataRelative, &logFile, "Write logs to file."),
        O(0, "cached-dns-domains", O::String, &cachedDnsDomains, "Dns domain cache."),
        O(0, "disable-dnscache", O::Switch, &dnsCacheDisabled, "Disable the Dns Cache."),
        O(0, "disable-telnet", O::Switch, &telnetDisabled, "Disable the telnet server console."),
        O(0, "telnet-port", O::Integer, &telnetPort, "Set the Telnet port to <value>."),
        O(0, "binary-hash", O::String, &binaryHash, "Binary hash of the executable."),
    };
    options.insert(options.end(), registeredOptions.begin(), registeredOptions.end());
    return options;
}

void Configuration::addOption(const ConfigurationOption& option) {
    registeredOptions.push_back(option);
}

std::vector<std::string> Configuration::arguments(const ConfigurationOptions& options, bool hideSecrets) {
    std::vector<std::string> words;
    for (const ConfigurationOption& option : options) {
        if (!option.hasHelp() && !option.shortName) continue;
        std::string name;
        if (option.longName)
            name = std::string("--") + option.longName;
        else if (option.shortName)
            name = std::string("-") + option.shortName;
        else
            continue;
        if (option.flags & ConfigurationOption::Switch) {
            if (option.switchOn()) words.push_back(name);
        } else if (option.flags & (ConfigurationOption::String | ConfigurationOption::Integer)) {
            words.push_back(name);
            words.push_back(hideSecrets ? option.displayText() : option.valueText());
        }
    }
    return words;
}

bool Configuration::defineEnvironment(const char* value, std::string* text) {
    if (value) {
        const std::string definition = value;
        const size_t equals = definition.find('=');
        if (equals == std::string::npos)
            setenv(definition.c_str(), "1", 1);
        else
            setenv(definition.substr(0, equals).c_str(), definition.substr(equals + 1).c_str(), 1);
    }
    if (text) text->clear();
    return true;
}

char Configuration::configKeyChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return '_';
}

char Configuration::environmentKeyChar(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return '_';
}

namespace {

using Option = ConfigurationOption;

bool isFileOrResource(const std::string& path) {
    struct stat info;
    return resources::find(path) || (stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode));
}

// The text of a value as error messages and dumps may show it.
std::string shownValue(const Option& option, const std::string& text) {
    return option.isSecret() && !text.empty() ? Option::hiddenText : text;
}

template <typename Matches>
Option* findOption(ConfigurationOptions& options, Matches matches) {
    for (Option& option : options)
        if (option.hasSource(Option::Arguments) && matches(option)) return &option;
    return nullptr;
}

// Sets one option found in the argument words; `shown` names it in errors,
// `index` is the current word and moves past a value taken from the next
// word. Returns the error text, empty on success.
std::string applyArgument(Option& option, const std::string& shown, const std::string* attached,
                          bool lastLetter, const std::vector<std::string>& words, size_t& index) {
    const bool takesArgument = option.takesArgument();
    const bool lastWord = index + 1 == words.size();
    if (attached && option.flags == 0) return "option [" + shown + "] does not take an argument";
    if (takesArgument && !attached && lastWord) return "option [" + shown + "] takes an argument";
    if (takesArgument && !lastLetter) return "Can't use argument for this option [" + shown + "]";

    const std::string* value = nullptr;
    if (option.flags == 0 || (!attached && (lastWord || !lastLetter))) {
        // no value
    } else if (attached) {
        value = attached;
    } else if (takesArgument) {
        value = &words[++index];
    } else if ((option.flags & Option::Switch) && (words[index + 1].empty() || words[index + 1][0] != '-')) {
        value = &words[++index];
    }
    if (option.setValue(value ? value->c_str() : nullptr)) return std::string();
    const std::string error = StringFormatter::format(
        "Unable to set option: %c(%s): '%s'", option.shortName ? option.shortName : ' ',
        option.longName ? option.longName : "", shownValue(option, value ? *value : std::string()).c_str());
    return error.substr(0, 2047);
}

// Long options ("--name" or "--name=value") and groups of short letters
// ("-zl"); stops at the first error and returns its text.
std::string argumentPass(ConfigurationOptions& options, const std::vector<std::string>& words) {
    for (size_t index = 0; index < words.size(); ++index) {
        const std::string& word = words[index];
        std::string error;
        if (word.size() >= 3 && word.compare(0, 2, "--") == 0) {
            const size_t equals = word.find('=', 3);
            const std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
            const std::string shown = word.substr(2);
            Option* option =
                findOption(options, [&](const Option& o) { return o.longName && name == o.longName; });
            if (!option) return "Unrecognized option [" + shown + "]";
            const std::string attached =
                equals == std::string::npos ? std::string() : word.substr(equals + 1);
            error = applyArgument(*option, shown, equals == std::string::npos ? nullptr : &attached, true,
                                  words, index);
        } else if (word.size() >= 2 && word[0] == '-') {
            // The letters are read from a copy: applying one may move index on.
            const std::string letters = word.substr(1);
            for (size_t i = 0; i < letters.size() && error.empty(); ++i) {
                const char letter = letters[i];
                Option* option = findOption(options, [&](const Option& o) { return o.shortName == letter; });
                if (!option) return "Unrecognized option [" + std::string(1, letter) + "]";
                error = applyArgument(*option, std::string(1, letter), nullptr, i + 1 == letters.size(),
                                      words, index);
            }
        } else {
            // Also the empty word and a lone "-", which name nothing.
            return "Invalid option [" + word + "]";
        }
        if (!error.empty()) return error;
    }
    return std::string();
}

// One row of the usage text or of the dump.
void printOptionLine(const Option& option, bool dump) {
    if (!option.shortName && !option.longName) {
        if (option.hasHelp()) Log::printf("\n%s:\n\n", option.help);
        return;
    }
    if (option.shortName && option.hasSource(Option::Arguments))
        Log::printf("  -%c|", option.shortName);
    else
        Log::printf("     ");
    if (option.longName) {
        if (option.hasSource(Option::Arguments)) Log::printf("--%s|", option.longName);
        if (dump) {
            if (option.hasSource(Option::Environment))
                Log::printf("ZV_%s|", option.environmentName().c_str() + 3);
            if (option.hasSource(Option::ConfigFile)) Log::printf("<%s>", option.configKey().c_str());
        }
        if (option.takesArgument()) Log::printf(" [value]");
    }
    if (option.hasHelp()) Log::printf(": %s", option.help);
    const std::string text = option.displayText();
    if (!text.empty()) Log::printf(" (%s)", text.c_str());
    Log::printf("\n");
}

// The configuration document as "dump-config" prints it: the entries that
// secret options read are shown as the placeholder.
std::string documentText(const Variant& document, const ConfigurationOptions& options) {
    Variant shown = document;
    if (shown.type() == Variant::Type::StringMap) {
        for (const Option& option : options) {
            if (!option.isSecret() || !option.longName) continue;
            const std::string key = option.configKey();
            const Variant& entry = static_cast<const Variant&>(shown)[key];
            if (!entry.isNull() && !entry.toString().empty()) shown[key] = Variant(Option::hiddenText);
        }
    }
    return shown.toString(true);
}

}  // namespace

bool Configuration::init(int argc, const char* const* argv, const ConfigurationOptions& callerOptions) {
    std::vector<std::string> words;
    if (const char* flags = std::getenv("ZV_FLAGS")) StringTokenizer::tokenize(flags, words, " ");
    for (int i = 1; argv && i < argc; ++i) words.push_back(argv[i] ? argv[i] : "");

    if (const char* dataDir = std::getenv("ZV_DATA_DIR")) dataPath = dataDir;

    // The configuration file is chosen before any option is parsed, so only
    // the two exact spellings followed by a word choose it.
    std::string name = configFile;
    if (const char* fromEnvironment = std::getenv("ZV_CONFIG_FILE")) name = fromEnvironment;
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "-x" || words[i] == "--config-file") name = words[i + 1];
    configFile = resolvePath(name, dataPath);
    if (!configFile.empty() && !isFileOrResource(configFile)) {
        const std::string candidate = resolvePath("etc/conf/" + name + ".xml", dataPath);
        if (isFileOrResource(candidate)) configFile = candidate;
    }

    bool help = false;
    bool dumpConfig = false;
    bool dump = false;
    ConfigurationOptions options = {
        Option('h', "help", Option::Switch, &help, "Show Help"),
        Option('Z', "dump-config", Option::Switch, &dumpConfig, nullptr),
        Option('z', "dump", Option::Switch, &dump, nullptr),
    };
    options.insert(options.end(), callerOptions.begin(), callerOptions.end());

    ConfigData config;
    if (!configFile.empty()) {
        if (!isFileOrResource(configFile)) {
            Log::printf("Unable to find configuration file: %s\n", configFile.c_str());
            return false;
        }
        if (!config.load(configFile)) {
            Log::printf("Unable to parse configuration file: %s\n", configFile.c_str());
            return false;
        }
    }
    const Variant& document = config.variant();

    std::string error;
    if (document.type() == Variant::Type::StringMap) {
        for (Option& option : options) {
            if (!option.hasSource(Option::ConfigFile) || !option.longName) continue;
            const std::string key = option.configKey();
            auto entry = document.map().find(key);
            if (entry == document.map().end()) continue;
            const Variant& value = entry->second;
            const std::string text = value.type() == Variant::Type::String
                                         ? value.string()
                                         : value.convert(Variant::Type::String).string();
            if (!option.setValue(text.c_str())) {
                error = "Unable to set XML option: " + key + ": '" + shownValue(option, text) + "'";
                break;
            }
        }
    }
    for (Option& option : options) {
        if (!option.hasSource(Option::Environment) || !option.longName) continue;
        const std::string variable = option.environmentName();
        const char* value = std::getenv(variable.c_str());
        if (value && !option.setValue(value)) {
            error =
                "Unable to set environment variable: " + variable + ": '" + shownValue(option, value) + "'";
            break;
        }
    }
    if (error.empty() && !words.empty()) error = argumentPass(options, words);
    if (!error.empty()) help = true;

    for (Option& option : options) option.resolveLocation();

    if (help) {
        Log::printf("----------------------------\nUsage: %s [options]\n----------------------------\n",
                    argv && argc > 0 && argv[0] ? argv[0] : "EXE");
    }
    for (const Option& option : options) {
        if (option.longName) optionValues[option.configKey()] = option.toVariant();
        if (dump || (help && option.hasHelp())) printOptionLine(option, dump);
    }
    if (!error.empty()) Log::printf("\nError: %s\n", error.c_str());
    if (help) return false;
    if (dumpConfig) Log::printf("ConfigData:\n%s", documentText(document, options).c_str());

    if (!checkDataPath()) {
        Log::printf("Invalid Configuration\n");
        return false;
    }
    return true;
}

}  // namespace base
}  // namespace quorvex
