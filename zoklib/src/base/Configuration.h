#ifndef QUORVEX_BASE_CONFIGURATION_H
#define QUORVEX_BASE_CONFIGURATION_H

#include <cstdint>
#include <string>
#include <vector>

#include "ConfigurationOption.h"
#include "DataBuffer.h"
#include "Variant.h"

namespace quorvex {
namespace base {

// Process-wide settings: the data paths with the file operations that the
// runtime locates its files with, the base option group with its variables,
// and the start-up that fills every option from the configuration file, the
// environment and the command line. Everything is written during start-up,
// before other threads exist, and read without locks afterwards.
class Configuration {
public:
    // Data paths.
    static std::string dataPath;    // base for relative file names
    static std::string varPath;     // "write-data-path"
    static std::string cachePath;   // "cache-path"
    static std::string configFile;  // "config-file"; empty: no file

    // The whole content of a compiled-in resource or a file, looked for under
    // the name and then, for a plain relative name, under the data path;
    // empty on any failure.
    static DataBuffer readFile(const std::string& name);
    // A resource, or a file that readFile would find and that is no folder.
    static bool fileExists(const std::string& name);
    // Identifies what readFile would read for the name, with the same text
    // for every name of one file (links included); empty when nothing is
    // found. Lets a reader of nested files notice a file it is already in.
    static std::string fileIdentity(const std::string& name);
    // "file://" and the absolute path of an existing entry; empty for a
    // resource or a missing name.
    static std::string fileUrl(const std::string& name);
    // Begins with "/" or holds ":" anywhere.
    static bool isAbsolutePath(const std::string& name);
    // base + "/" + path for a plain relative path; every other path (empty,
    // "./", "../", absolute, with ":", already under base) unchanged.
    static std::string resolvePath(const std::string& path, const std::string& base);
    // Logs "Data path must exist!" when nothing is at the data path.
    static bool checkDataPath();
    // A text beginning "$NAME" (up to the first "/") with the value of the
    // environment variable NAME in its place; unchanged when NAME is unset.
    static std::string expandVariable(const std::string& text);

    // Variables of the base option group "Options".
    static int32_t logCacheCapacity;
    static int32_t uiCacheCapacity;
    static int32_t logLevel;
    static bool logColor;
    static bool logAbsoluteTime;
    static std::string logFile;
    static std::string cachedDnsDomains;
    static bool dnsCacheDisabled;
    static bool telnetDisabled;
    static int32_t telnetPort;
    static std::string binaryHash;

    // Options added with addOption; defaultOptions ends with them.
    static ConfigurationOptions registeredOptions;
    // Every option's value under its configuration key, as init left it.
    static Variant optionValues;

    // The base group: its title "Options", its options, then the registered ones.
    static ConfigurationOptions defaultOptions();
    static void addOption(const ConfigurationOption& option);
    // The argument words that give the options their current values.
    // Secret values are written as they are, for a child process, unless
    // hideSecrets asks for the placeholder, for anything a person sees.
    static std::vector<std::string> arguments(const ConfigurationOptions& options, bool hideSecrets = false);
    // The callback of "define-environment": NAME=VALUE, or NAME for NAME=1.
    static bool defineEnvironment(const char* value, std::string* text);
    // The characters of the derived names: write-data-path gives the key
    // write_data_path and the environment name ZV_WRITE_DATA_PATH.
    static char configKeyChar(char c);
    static char environmentKeyChar(char c);

    // Fills every option of the list, lowest precedence first, from the
    // configuration file, each option's environment variable, the words of
    // ZV_FLAGS and the arguments; prints usage and dumps on request. False
    // when the runtime must stop: a bad file or value, help asked for, or no
    // data path.
    static bool init(int argc, const char* const* argv, const ConfigurationOptions& options);
};

}  // namespace base
}  // namespace quorvex

#endif
