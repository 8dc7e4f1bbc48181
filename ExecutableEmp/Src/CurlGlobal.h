#ifndef PAYDOCK_CURLGLOBAL_H
#define PAYDOCK_CURLGLOBAL_H

namespace qox {

// libcurl's process-wide state, set up once for every user of the module
// (gateway requests and time queries run on several threads at once, and
// curl's global set-up is not safe to repeat concurrently). It is never torn
// down: the process ends with it.
class CurlGlobal {
public:
    // True when curl is ready; the first call sets it up, later ones wait
    // for that and answer the same.
    static bool init();
};

}  // namespace qox

#endif
