#ifndef QUORVEX_BASE_CONFIGURATIONOPTION_H
#define QUORVEX_BASE_CONFIGURATIONOPTION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Variant.h"

namespace quorvex {
namespace base {

// Sets an option from a value (text null), or reports the value text (value
// null): a callback with something to show returns false and leaves it in
// text.
typedef bool (*OptionCallback)(const char* value, std::string* text);

// One setting that can be given at start-up: the variable it writes, its
// kind, its names and its help line. A plain record that lists copy freely;
// names and help are static strings, the variable is process-wide.
struct ConfigurationOption {
    enum Flag : uint16_t {
        String = 0x0001,    // std::string; takes an argument
        Integer = 0x0002,   // int32_t, decimal with an optional size unit
        Switch = 0x0004,    // bool; takes no argument but accepts one
        Callback = 0x0008,  // value is an OptionCallback; takes an argument
        Location = 0x0010,  // with String: a file or folder, see resolveLocation
        Inverted = 0x0100,  // with Switch: giving the option stores false
        DataRelative = 0x0200,
        VarRelative = 0x0400,
        PreParsed = 0x2000,  // setting it stores nothing (Configuration::init chooses it)
        // The value is a secret: usage, dumps, error texts, the published
        // values and the console show a placeholder instead.
        Secret = 0x4000,
    };
    enum Source : uint8_t { ConfigFile = 1, Environment = 2, Arguments = 4, AllSources = 7 };

    // sources 0 means all three.
    ConfigurationOption(char shortName, const char* longName, uint16_t flags, void* value, const char* help,
                        uint8_t sources = AllSources);
    ConfigurationOption(char shortName, const char* longName, uint16_t flags, OptionCallback callback,
                        const char* help, uint8_t sources = AllSources);
    // Group titles: no letter, no name, flags 0, no variable, the title as help.
    ConfigurationOption(char shortName, const char* longName, uint16_t flags, std::nullptr_t,
                        const char* help, uint8_t sources = AllSources);

    // Sets the variable from text (null: none given); false when the text is
    // refused, which leaves the variable as it was, except that an integer
    // with a bad unit keeps the number in front of the unit.
    bool setValue(const char* text);
    // The current value as text: "*" for a switch given on the command line,
    // empty for one that is not.
    std::string valueText() const;
    // valueText, or the placeholder for a secret that holds a value.
    std::string displayText() const;
    Variant toVariant() const;
    // Completes a Location string once every source is applied: relative
    // to the var or data path, or as a file URL.
    void resolveLocation();

    bool takesArgument() const { return (flags & ~(Switch | Inverted | Secret)) != 0; }
    bool hasHelp() const { return help && *help; }
    bool hasSource(Source source) const { return (sources & source) != 0; }
    bool isSecret() const { return (flags & Secret) != 0; }
    // A switch's sense on the command line: its variable, negated when Inverted.
    bool switchOn() const;
    // write-data-path gives write_data_path and ZV_WRITE_DATA_PATH; empty
    // without a long name.
    std::string configKey() const;
    std::string environmentName() const;

    static const char* const hiddenText;

    char shortName;
    const char* longName;
    uint16_t flags;
    void* value;
    const char* help;
    uint8_t sources;
};

typedef std::vector<ConfigurationOption> ConfigurationOptions;

}  // namespace base
}  // namespace quorvex

#endif
