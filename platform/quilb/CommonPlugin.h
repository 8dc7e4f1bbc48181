#ifndef QUILB_COMMONPLUGIN_H
#define QUILB_COMMONPLUGIN_H

#include <map>
#include <string>

#include "Container.h"

namespace CommonPlugin {

// Writes a complete error answer: the status, "Content-Type" "text/plain",
// the extra headers when given (none: null), and the message as the body.
void writeError(Container::HttpResponse& response, int status, const std::string& message,
                const std::map<std::string, std::string>* headers);

}  // namespace CommonPlugin

#endif
