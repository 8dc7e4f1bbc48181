#include "FrameworkOutput.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "JSONFormatter.h"

namespace qox {

namespace {
std::mutex& outputMutex() {
    static std::mutex mutex;
    return mutex;
}
std::function<void(const std::string&)>& mirror() {
    static std::function<void(const std::string&)> writer;
    return writer;
}
}  // namespace

void FrameworkOutput::write(const quorvex::base::Variant& line) {
    const std::string text = quorvex::base::JSONFormatter().format(line) + "\n";
    std::lock_guard<std::mutex> lock(outputMutex());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (mirror()) mirror()(text);
}

void FrameworkOutput::setMirror(std::function<void(const std::string&)> writer) {
    std::lock_guard<std::mutex> lock(outputMutex());
    mirror() = std::move(writer);
}

}  // namespace qox
