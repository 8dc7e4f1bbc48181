#ifndef QUORVEX_ZELP_TESTS_PLAINPING_H
#define QUORVEX_ZELP_TESTS_PLAINPING_H

#include <string>

#include "PingRequest.h"

namespace quorvex {
namespace zelp {

// A ping that would go over plain HTTP wherever the engine allows it: shows
// whether a plain listener is reachable when a request asks for it.
class PlainPing : public PingRequest {
public:
    explicit PlainPing(IZelpLib* lib) : PingRequest(lib, std::string(), false) {}
    bool allowsPlainHttp() const override { return true; }
};

}  // namespace zelp
}  // namespace quorvex

#endif
