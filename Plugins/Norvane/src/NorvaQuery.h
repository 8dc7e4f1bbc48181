#ifndef NORVANE_NORVAQUERY_H
#define NORVANE_NORVAQUERY_H

#include <list>
#include <string>

#include "WDateTime.h"
#include "WResource.h"

namespace W {

// The parts of request URLs and form bodies. Configuration options go in
// as they stand; texts from the caller are percent-encoded (liboauth's
// RFC 3986 escaping), so that none of them can add a query parameter or
// change a path.
class NorvaQuery {
public:
    // The configuration options a query may open with, in this order.
    enum Part : unsigned {
        COUNTRY = 1,         // "country=" and the country, when it is set
        COUNTRY_ALWAYS = 2,  // "country=" and the country, also when empty
        LANG = 4,            // "&lang=" and the language, when it is set
        HEADEND = 8,         // "&headend=" and the headend, always
        DEVICE = 16,         // "&device=" and the device type, always
        DEVICE_OR_N = 32,    // "&device=" and the device type, or "&device=N"
    };

    static std::string option(const WContentProvider& provider, const char* key);
    static std::string options(const WContentProvider& provider, unsigned parts);
    // One caller text as a query value or a path segment.
    static std::string escape(const std::string& text);
    // A caller's list text: each part between "," escaped, the "," kept
    // (the service's list separator).
    static std::string escapeList(const std::string& text);
    // List elements joined by ",": texts escaped, numbers as unsigned
    // 32-bit decimal text.
    static std::string join(const std::list<std::string>& values);
    static std::string join(const std::list<int>& values);
    // An int as the decimal text of its unsigned 32-bit value.
    static std::string number(int value);
    // A caller's time (seconds since 1970) given the base's offset, as the
    // framework's text of it in UTC.
    static std::string time(unsigned long seconds, const WDateTime& base);
};

}  // namespace W

#endif
