// Local URLs of the UI as the application resolves them: any URL text
// against a resources folder beside a data file that must never be served.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "AppConfiguration.h"
#include "Configuration.h"
#include "FuzzScratchFolder.h"
#include "HTTPApplication.h"

namespace {

const char* const kSecret = "never-served-7f3a";

quorvex::application::http::HTTPApplication* application() {
    static quorvex::application::http::HTTPApplication* app = [] {
        const std::string root = fuzz::scratchFolder();
        std::filesystem::create_directories(root + "/resources/js");
        std::filesystem::create_directories(root + "/var");
        std::ofstream(root + "/resources/js/a.js") << "var x = '%x%';";
        std::ofstream(root + "/resources/index.html") << "<p>%x%</p>";
        std::ofstream(root + "/var/secret") << kSecret;
        quorvex::base::Configuration::dataPath = root;
        quorvex::AppConfiguration::resourcesPath = "resources/";
        return new quorvex::application::http::HTTPApplication();
    }();
    return app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* app = application();
    std::string url = "http://localcontrol.zoka" + std::string(reinterpret_cast<const char*>(data), size);
    quorvex::base::DataBuffer content;
    app->handleLocalUrl(nullptr, url, content);
    const std::string text(reinterpret_cast<const char*>(content.data()), content.size());
    if (text.find(kSecret) != std::string::npos) abort();
    if (text.find('<') != std::string::npos && text.find("<p>") != 0) abort();
    if (url.rfind("file://", 0) == 0 && url.find("/resources/") == std::string::npos) abort();
    app->mimeType(url);
    return 0;
}
