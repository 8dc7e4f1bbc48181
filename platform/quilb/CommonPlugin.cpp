#include "CommonPlugin.h"

namespace CommonPlugin {

void writeError(Container::HttpResponse& response, int status, const std::string& message,
                const std::map<std::string, std::string>* headers) {
    response.setStatus(status);
    response.setHeader("Content-Type", "text/plain");
    if (headers)
        for (const auto& header : *headers) response.setHeader(header.first, header.second);
    response.commitHeaders();
    response.getOutputStream() << message;
}

}  // namespace CommonPlugin
