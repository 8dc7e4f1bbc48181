// A plug-in for the host's own tests, loaded as the guide plug-in is:
//   /ws/size/N  answers N bytes of 'x';
//   /ws/body    reads the request body through its stream and answers
//               "<bytes read> <length announced>".
#include <cstdlib>
#include <string>

#include "Container.h"
#include "PluginDescriptor.h"

namespace {

void handle(Container::HttpRequest& request, Container::HttpResponse& response) {
    const std::string path = request.getPathInfo();
    std::string answer;
    if (path.compare(0, 5, "size/") == 0) {
        answer.assign(std::strtoul(path.c_str() + 5, nullptr, 10), 'x');
    } else if (path == "body") {
        std::istream& body = request.getInputStream();
        long long read = 0;
        char buffer[4096];
        while (body.read(buffer, sizeof buffer) || body.gcount() > 0) read += body.gcount();
        answer = std::to_string(read) + " " + std::to_string(request.getContentLength());
    } else {
        return;
    }
    response.setStatus(200);
    response.setHeader("Content-Type", "text/plain");
    response.commitHeaders();
    response.getOutputStream() << answer;
}

PluginDescriptor descriptor = {1, {0, 0, 0}, handle, 0, nullptr, {0, 0}, nullptr};

}  // namespace

extern "C" int pluginMainEntry(void*, PluginDescriptor** out) {
    *out = &descriptor;
    return 0;
}
