#include "Configuration.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ConfigurationSandbox.h"
#include "LogRecorder.h"
#include "Resources.h"

namespace quorvex {
namespace base {
namespace {

// Runs a test step with a temporary folder as the current directory.
class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const std::string& path) {
        char previous[PATH_MAX];
        if (getcwd(previous, sizeof previous)) m_previous = previous;
        EXPECT_EQ(0, chdir(path.c_str()));
    }
    ~ScopedCurrentDirectory() { EXPECT_EQ(0, chdir(m_previous.c_str())); }

private:
    std::string m_previous;
};

TEST(ConfigurationFilesTest, ReadFileLooksInTheCurrentFolderThenTheDataPath) {
    ConfigurationSandbox sandbox;
    test::TempDir current;
    ScopedCurrentDirectory inCurrent(current.path());
    const std::string data = sandbox.data.path();
    sandbox.data.write("only-data.txt", "from data");
    sandbox.data.write("both.txt", "data copy");
    current.write("both.txt", "current copy");
    sandbox.data.write("empty.txt", "");
    std::filesystem::create_directories(data + "/folder");
    std::filesystem::create_directories(current.path() + "/shadow");
    sandbox.data.write("shadow", "hidden by the folder in the current directory");

    struct Case {
        std::string name;
        std::string content;  // empty: an empty buffer
        bool exists;
    } cases[] = {
        {"only-data.txt", "from data", true},
        {"both.txt", "current copy", true},
        {data + "/both.txt", "data copy", true},
        {data + "/only-data.txt", "from data", true},
        {"empty.txt", "", true},
        {"folder", "", false},
        {data + "/folder", "", false},
        {"shadow", "", false},
        {"missing.txt", "", false},
        {"/nonexistent/abs.txt", "", false},
        {"c:only-data.txt", "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.content, Configuration::readFile(c.name).toString()) << c.name;
        EXPECT_EQ(c.exists, Configuration::fileExists(c.name)) << c.name;
    }
    // A large file arrives whole.
    const std::string large(300000, 'z');
    sandbox.data.write("large.bin", large);
    EXPECT_EQ(large, Configuration::readFile("large.bin").toString());
    // Also on a thread with a small stack, as the runtime's service threads
    // have (64 KiB).
    struct Read {
        std::string path;
        std::string content;
    } read{data + "/large.bin", std::string()};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(
                     &thread, &attributes,
                     [](void* argument) -> void* {
                         auto* step = static_cast<Read*>(argument);
                         step->content = Configuration::readFile(step->path).toString();
                         return nullptr;
                     },
                     &read));
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    EXPECT_EQ(large, read.content);

    // Names that begin with the data path never fall back to it again.
    Configuration::dataPath = data + "/";
    EXPECT_FALSE(Configuration::fileExists(data + "/nothing"));
}

TEST(ConfigurationFilesTest, FileUrlsAndPaths) {
    ConfigurationSandbox sandbox;
    test::TempDir current;
    ScopedCurrentDirectory inCurrent(current.path());
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    current.write("here.txt", "x");
    sandbox.data.write("there.txt", "x");
    std::filesystem::create_directories(current.path() + "/dir");

    EXPECT_EQ("file://" + std::string(cwd) + "/here.txt", Configuration::fileUrl("here.txt"));
    EXPECT_EQ("file://" + std::string(cwd) + "/dir", Configuration::fileUrl("dir"));
    EXPECT_EQ("file://" + sandbox.data.path() + "/there.txt",
              Configuration::fileUrl(sandbox.data.path() + "/there.txt"));
    EXPECT_EQ("", Configuration::fileUrl("there.txt"));
    EXPECT_EQ("", Configuration::fileUrl("missing.txt"));

    struct Case {
        const char* path;
        const char* base;
        const char* resolved;
        bool absolute;
    } cases[] = {
        {"", "/b", "", false},        {"./x", "/b", "./x", false}, {"../x", "/b", "../x", false},
        {"/x", "/b", "/x", true},     {"c:x", "/b", "c:x", true},  {"http://h/x", "/b", "http://h/x", true},
        {"/b/x", "/b", "/b/x", true}, {"/bx", "/b", "/bx", true},  {"x/y", "/b", "/b/x/y", false},
        {".x", "/b", "/b/.x", false}, {"x", "", "x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.resolved, Configuration::resolvePath(c.path, c.base)) << c.path;
        EXPECT_EQ(c.absolute, Configuration::isAbsolutePath(c.path)) << c.path;
    }
}

TEST(ConfigurationFilesTest, CheckDataPath) {
    ConfigurationSandbox sandbox;
    test::ScopedRecordingSink log;
    EXPECT_TRUE(Configuration::checkDataPath());
    Configuration::dataPath = sandbox.data.write("plain-file", "x");
    EXPECT_TRUE(Configuration::checkDataPath());
    EXPECT_TRUE(log->texts(TRACE_CONFIGDATA).empty());
    Configuration::dataPath = sandbox.data.path() + "/missing";
    EXPECT_FALSE(Configuration::checkDataPath());
    EXPECT_EQ(std::vector<std::string>{"Data path must exist!"}, log->texts(TRACE_CONFIGDATA));
}

TEST(ConfigurationFilesTest, CompiledInResources) {
    ConfigurationSandbox sandbox;
    const std::string data = sandbox.data.path();
    EXPECT_EQ(nullptr, resources::find("ui/a.js"));
    static const unsigned char bytes[] = "resource bytes";
    resources::add("ui/a.js", "ui", bytes, bytes + sizeof bytes - 1);
    resources::add("ui/empty.js", "ui", bytes, bytes);
    resources::add(data, "odd", bytes, bytes + 1);
    sandbox.data.write("on-disk.txt", "disk");
    resources::add("on-disk.txt", "shadow", bytes, bytes + 3);

    for (const std::string& name :
         {std::string("ui/a.js"), std::string("ui//a.js"), data + "/ui/a.js", data + "//ui///a.js",
          // The data path is cut as text, whatever follows it.
          data + "Xui/a.js"}) {
        const resources::ResourceEntry* entry = resources::find(name);
        ASSERT_NE(nullptr, entry) << name;
        EXPECT_STREQ("ui", entry->tag);
        const DataBuffer buffer = Configuration::readFile(name);
        EXPECT_EQ("resource bytes", buffer.toString()) << name;
        EXPECT_EQ(bytes, buffer.data()) << "resources are not copied";
        EXPECT_TRUE(Configuration::fileExists(name));
        EXPECT_EQ("", Configuration::fileUrl(name));
    }
    // A name equal to the data path is looked up unchanged.
    ASSERT_NE(nullptr, resources::find(data));
    EXPECT_STREQ("odd", resources::find(data)->tag);
    // An entry without bytes reads as empty but exists; a resource wins over the disk.
    EXPECT_TRUE(Configuration::readFile("ui/empty.js").empty());
    EXPECT_TRUE(Configuration::fileExists("ui/empty.js"));
    EXPECT_EQ("res", Configuration::readFile("on-disk.txt").toString());

    resources::clear();
    EXPECT_EQ(nullptr, resources::find("ui/a.js"));
    EXPECT_EQ("disk", Configuration::readFile("on-disk.txt").toString());
    resources::clear();
}

// One start-up: arguments, environment and files in; result, values and
// printed text out. "$DATA" in any text stands for the data folder.
struct InitCase {
    const char* what;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::map<std::string, std::string> files;  // relative to the data folder
    bool result;
    std::map<std::string, std::string> values;  // configuration key -> published value
    std::vector<std::string> printed = {};      // pieces of the standard output, in order
    std::vector<std::string> notPrinted = {};
    const char* presetConfigFile = "";
    const char* configFile = nullptr;  // Configuration::configFile afterwards
};

std::string withData(std::string text, const std::string& data) {
    for (size_t at = text.find("$DATA"); at != std::string::npos; at = text.find("$DATA", at + data.size()))
        text.replace(at, 5, data);
    return text;
}

std::string valueText(const Variant& value) {
    return value.type() == Variant::Type::String ? value.string() : value.toString();
}

const char* const velmarXml = "<config_root><loglevel>31</loglevel></config_root>";

// A secret and an integer of another group, as callers add their groups.
std::string secretToken;
int32_t secretPin = 0;

ConfigurationOptions callerOptions() {
    ConfigurationOptions options = Configuration::defaultOptions();
    options.push_back(ConfigurationOption(0, nullptr, 0, nullptr, "Test Options"));
    options.push_back(ConfigurationOption(0, "test-token",
                                          ConfigurationOption::String | ConfigurationOption::Secret,
                                          &secretToken, "Token for tests."));
    options.push_back(ConfigurationOption('P', "test-pin",
                                          ConfigurationOption::Integer | ConfigurationOption::Secret,
                                          &secretPin, "Pin for tests."));
    return options;
}

const InitCase initCases[] = {
    {"no sources",
     {},
     {},
     {},
     true,
     {{"loglevel", "40"}, {"telnet_port", "9536"}, {"disable_telnet", "true"}},
     {}},
    // Precedence: file < environment < ZV_FLAGS < arguments.
    {"file",
     {},
     {},
     {{"conf.xml", "<config_root><loglevel>30</loglevel></config_root>"}},
     true,
     {{"loglevel", "30"}},
     {},
     {},
     "conf.xml"},
    {"file and environment",
     {},
     {{"ZV_LOGLEVEL", "10"}},
     {{"conf.xml", "<config_root><loglevel>30</loglevel></config_root>"}},
     true,
     {{"loglevel", "10"}},
     {},
     {},
     "conf.xml"},
    {"environment and flags",
     {},
     {{"ZV_LOGLEVEL", "10"}, {"ZV_FLAGS", "--loglevel 25"}},
     {},
     true,
     {{"loglevel", "25"}},
     {}},
    {"flags and arguments",
     {"--loglevel", "20"},
     {{"ZV_LOGLEVEL", "10"}, {"ZV_FLAGS", "--loglevel 30"}},
     {{"conf.xml", "<config_root><loglevel>50</loglevel></config_root>"}},
     true,
     {{"loglevel", "20"}},
     {},
     {},
     "conf.xml"},
    {"empty flags", {}, {{"ZV_FLAGS", "   "}}, {}, true, {{"loglevel", "40"}}, {}},
    {"flags split at blanks only",
     {},
     {{"ZV_FLAGS", "--telnet-port\t5"}},
     {},
     false,
     {},
     {"Error: Unrecognized option [telnet-port\t5]"}},
    // Choosing the configuration file.
    {"-x names a file under etc/conf",
     {"-x", "tv"},
     {},
     {{"etc/conf/tv.xml", velmarXml}},
     true,
     {{"loglevel", "31"}, {"config_file", "$DATA/etc/conf/tv.xml"}},
     {},
     {},
     "",
     "$DATA/etc/conf/tv.xml"},
    {"a file of that name first",
     {"-x", "tv"},
     {},
     {{"tv", "<config_root><loglevel>32</loglevel></config_root>"}, {"etc/conf/tv.xml", velmarXml}},
     true,
     {{"loglevel", "32"}},
     {},
     {},
     "",
     "$DATA/tv"},
    {"the preset name",
     {},
     {},
     {{"etc/conf/velmar.xml", velmarXml}},
     true,
     {{"loglevel", "31"}},
     {},
     {},
     "velmar",
     "$DATA/etc/conf/velmar.xml"},
    {"the preset name missing",
     {},
     {},
     {},
     false,
     {},
     {"Unable to find configuration file: $DATA/velmar\n"},
     {"Usage"},
     "velmar"},
    {"ZV_CONFIG_FILE",
     {},
     {{"ZV_CONFIG_FILE", "tv"}},
     {{"etc/conf/tv.xml", velmarXml}},
     true,
     {{"loglevel", "31"}},
     {},
     {},
     "velmar"},
    {"-x after ZV_CONFIG_FILE",
     {"--config-file", "b.xml", "-x", "c.xml"},
     {{"ZV_CONFIG_FILE", "a.xml"}},
     {{"c.xml", "<config_root><loglevel>33</loglevel></config_root>"}},
     true,
     {{"loglevel", "33"}},
     {},
     {},
     "",
     "$DATA/c.xml"},
    {"--config-file= does not choose",
     {"--config-file=/tmp/a.xml"},
     {},
     {},
     true,
     {{"config_file", ""}},
     {},
     {},
     "",
     ""},
    {"-x as the last word", {"-x"}, {}, {}, false, {}, {"Error: option [x] takes an argument"}},
    {"ZV_DATA_DIR",
     {},
     {{"ZV_DATA_DIR", "$DATA/sub"}},
     {{"sub/etc/conf/velmar.xml", velmarXml}},
     true,
     {{"loglevel", "31"}},
     {},
     {},
     "velmar",
     "$DATA/sub/etc/conf/velmar.xml"},
    {"missing data path", {}, {{"ZV_DATA_DIR", "$DATA/nowhere"}}, {}, false, {}, {"Invalid Configuration\n"}},
    {"malformed file",
     {},
     {},
     {{"conf.xml", "<config_root>"}},
     false,
     {},
     {"Unable to parse configuration file: $DATA/conf.xml\n"},
     {"Usage"},
     "conf.xml"},
    // Keys of the file: legacy names, locations, help.
    {"legacy name and locations",
     {"--logfile", "log.txt", "--write-data-path", "./var"},
     {},
     {{"conf.xml", "<config_root><persistent_storage_path>store</persistent_storage_path></config_root>"}},
     true,
     {{"cache_path", "$DATA/store"}, {"logfile", "$DATA/log.txt"}, {"write_data_path", "./var"}},
     {},
     {},
     "conf.xml"},
    {"help in the file",
     {},
     {},
     {{"conf.xml", "<config_root><help/></config_root>"}},
     false,
     {},
     {"Usage:"},
     {"Error"},
     "conf.xml"},
    {"ZV_HELP", {}, {{"ZV_HELP", "1"}}, {}, false, {}, {"Usage:"}, {"Error"}},
    // Bad values from each source.
    {"bad value in the file",
     {"--loglevel", "5"},
     {{"ZV_TELNET_PORT", "100"}},
     {{"conf.xml", "<config_root><loglevel>abc</loglevel></config_root>"}},
     false,
     {{"loglevel", "0"}, {"telnet_port", "100"}},
     {"Usage:", "\nError: Unable to set XML option: loglevel: 'abc'\n"},
     {},
     "conf.xml"},
    {"bad environment value",
     {"--loglevel", "5"},
     {{"ZV_TELNET_PORT", "99999999999"}},
     {},
     false,
     {{"loglevel", "40"}, {"telnet_port", "9536"}},
     {"\nError: Unable to set environment variable: ZV_TELNET_PORT: '99999999999'\n"}},
    {"out of range argument",
     {"--telnet-port", "4294967297"},
     {},
     {},
     false,
     {{"telnet_port", "9536"}},
     {"Error: Unable to set option:  (telnet-port): '4294967297'"}},
    // Argument forms.
    {"switch alone", {"--disable-telnet"}, {}, {}, true, {{"disable_telnet", "true"}}, {}},
    {"switch with a value", {"--disable-telnet", "false"}, {}, {}, true, {{"disable_telnet", "false"}}, {}},
    {"switch with an attached value",
     {"--disable-dnscache=1"},
     {},
     {},
     true,
     {{"disable_dnscache", "true"}},
     {}},
    {"switch with a bad value",
     {"--disable-telnet", "no"},
     {},
     {},
     false,
     {},
     {"Error: Unable to set option:  (disable-telnet): 'no'"}},
    {"switch before an option",
     {"--disable-logcolor", "--loglevel", "7"},
     {},
     {},
     true,
     {{"disable_logcolor", "true"}, {"loglevel", "7"}},
     {}},
    {"short group",
     {"-zl", "30"},
     {},
     {},
     true,
     {{"loglevel", "30"}, {"dump", "true"}},
     {"  -l|--loglevel|ZV_LOGLEVEL|<loglevel> [value]: Override Console sink's log level. (30)\n"},
     {"Usage"}},
    {"argument letter inside a group",
     {"-lz", "30"},
     {},
     {},
     false,
     {},
     {"Error: Can't use argument for this option [l]"}},
    {"value that begins with a dash", {"-l", "-1"}, {}, {}, true, {{"loglevel", "-1"}}, {}},
    {"word without a dash", {"foo"}, {}, {}, false, {}, {"Error: Invalid option [foo]"}},
    {"lone dash", {"-"}, {}, {}, false, {}, {"Error: Invalid option [-]"}},
    {"empty word", {""}, {}, {}, false, {}, {"Error: Invalid option []"}},
    {"unknown long option", {"--nosuch=1"}, {}, {}, false, {}, {"Error: Unrecognized option [nosuch=1]"}},
    {"double dash", {"--"}, {}, {}, false, {}, {"Error: Unrecognized option [-]"}},
    {"first error only",
     {"--loglevel", "9", "-q", "--telnet-port", "1"},
     {},
     {},
     false,
     {{"loglevel", "9"}, {"telnet_port", "9536"}},
     {"Error: Unrecognized option [q]"}},
    {"define-environment", {"-D", "ZVTEST_DEFINED=yes"}, {}, {}, true, {{"define_environment", ""}}, {}},
    // Usage and dumps.
    {"help",
     {"--help"},
     {},
     {},
     false,
     {{"help", "true"}},
     {"----------------------------\nUsage: zvtest [options]\n----------------------------\n",
      "  -h|--help|: Show Help (*)\n", "\nOptions:\n\n",
      "     --write-data-path| [value]: Write persistent information here. ($DATA/mtd_down",
      "     --telnet-port| [value]: Set the Telnet port to <value>. (9536)\n", "\nTest Options:\n\n"},
     {"dump-config", "ZV_", "Error"}},
    {"dump",
     {"--dump"},
     {},
     {},
     true,
     {},
     {"  -h|--help|ZV_HELP|<help>: Show Help\n", "  -Z|--dump-config|ZV_DUMP_CONFIG|<dump_config>\n",
      "  -z|--dump|ZV_DUMP|<dump> (*)\n", "\nOptions:\n\n",
      "     --telnet-port|ZV_TELNET_PORT|<telnet_port> [value]: Set the Telnet port to <value>. (9536)\n"},
     {"Usage"}},
    {"dump-config",
     {"-Z"},
     {},
     {{"conf.xml", "<config_root><a><b>1</b></a></config_root>"}},
     true,
     {},
     {"ConfigData:\n", "   \"a\":", "      \"b\": \"1\""},
     {},
     "conf.xml"},
    // Secrets appear nowhere a person reads.
    {"secret in a dump",
     {"--test-token", "s3cr3t", "--dump"},
     {},
     {},
     true,
     {{"test_token", "<hidden>"}},
     {"     --test-token|ZV_TEST_TOKEN|<test_token> [value]: Token for tests. (<hidden>)\n"},
     {"s3cr3t"}},
    {"secret in an error",
     {"-P", "12x"},
     {},
     {},
     false,
     {{"test_pin", "<hidden>"}},
     {"Error: Unable to set option: P(test-pin): '<hidden>'"},
     {"12x"}},
    {"secret in the environment",
     {},
     {{"ZV_TEST_PIN", "99999999999"}},
     {},
     false,
     {},
     {"Error: Unable to set environment variable: ZV_TEST_PIN: '<hidden>'"},
     {"99999999999"}},
    {"secret in the file",
     {"-Z"},
     {},
     {{"conf.xml", "<config_root><test_token>s3cr3t</test_token><test_pin>1k2</test_pin></config_root>"}},
     false,
     {},
     {"Error: Unable to set XML option: test_pin: '<hidden>'"},
     {"s3cr3t", "1k2"},
     "conf.xml"},
    {"secret in a config dump",
     {"-Z"},
     {},
     {{"conf.xml", "<config_root><test_token>s3cr3t</test_token><other>shown</other></config_root>"}},
     true,
     {},
     {"ConfigData:\n", "\"other\": \"shown\"", "\"test_token\": \"<hidden>\""},
     {"s3cr3t"},
     "conf.xml"},
};

TEST(ConfigurationInitTest, SourcesUsageAndDumps) {
    for (const InitCase& c : initCases) {
        SCOPED_TRACE(c.what);
        ConfigurationSandbox sandbox;
        const std::string data = sandbox.data.path();
        secretToken.clear();
        secretPin = 0;
        sandbox.environment.unset("ZV_TEST_TOKEN");
        sandbox.environment.unset("ZV_TEST_PIN");
        sandbox.environment.unset("ZVTEST_DEFINED");
        // Path options start under the data folder, never the platform's.
        Configuration::varPath = data + "/mtd_down/var";
        Configuration::cachePath = data + "/mtd_down/cache";
        Configuration::configFile = c.presetConfigFile;
        for (const auto& file : c.files) {
            std::filesystem::create_directories(std::filesystem::path(data + "/" + file.first).parent_path());
            sandbox.data.write(file.first, file.second);
        }
        for (const auto& variable : c.environment)
            sandbox.environment.set(variable.first, withData(variable.second, data));

        std::vector<const char*> argv{"zvtest"};
        for (const std::string& argument : c.arguments) argv.push_back(argument.c_str());
        const ConfigurationOptions options = callerOptions();
        testing::internal::CaptureStdout();
        const bool result = Configuration::init(static_cast<int>(argv.size()), argv.data(), options);
        const std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_EQ(c.result, result) << printed;
        for (const auto& value : c.values)
            EXPECT_EQ(withData(value.second, data), valueText(Configuration::optionValues[value.first]))
                << value.first << "\n"
                << printed;
        size_t at = 0;
        for (const std::string& piece : c.printed) {
            const size_t found = printed.find(withData(piece, data), at);
            EXPECT_NE(std::string::npos, found) << piece << "\nin\n" << printed;
            if (found != std::string::npos) at = found + 1;
        }
        for (const std::string& piece : c.notPrinted)
            EXPECT_EQ(std::string::npos, printed.find(piece)) << printed;
        if (c.configFile) {
            EXPECT_EQ(withData(c.configFile, data), Configuration::configFile);
        }
    }
}

TEST(ConfigurationInitTest, EffectsOutsideTheOptionValues) {
    ConfigurationSandbox sandbox;
    sandbox.environment.unset("ZVTEST_DEFINED");
    const char* argv[] = {"zvtest", "-D", "ZVTEST_DEFINED=yes", "--disable-logabsolute", "-L", "zv.log"};
    const ConfigurationOptions options = Configuration::defaultOptions();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Configuration::init(6, argv, options));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_STREQ("yes", std::getenv("ZVTEST_DEFINED"));
    EXPECT_FALSE(Configuration::logAbsoluteTime);
    EXPECT_EQ(sandbox.data.path() + "/zv.log", Configuration::logFile);
    // The caller's list is not changed by the built-in options.
    EXPECT_EQ(options.size(), Configuration::defaultOptions().size());
    EXPECT_TRUE(Configuration::optionValues["disable_logabsolute"].boolean());
    EXPECT_FALSE(Configuration::optionValues["help"].boolean());

    // No argument vector at all still names the program in the usage.
    sandbox.environment.set("ZV_HELP", "1");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Configuration::init(0, nullptr, options));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Usage: EXE [options]"));
}

}  // namespace
}  // namespace base
}  // namespace quorvex
