#ifndef NORVANE_NORVASCHEDULEFILE_H
#define NORVANE_NORVASCHEDULEFILE_H

#include <json/json.h>

#include <string>

#include "WContainer.h"
#include "WDateTime.h"
#include "WNVData.h"

namespace W {

// A stored schedule file of the day, as today's download delivered it:
// {"rsp": {"stat", "err", "channel": [{"source", "name", "number",
// "content": [programme, ...]}, ...]}}.
class NorvaScheduleFile {
public:
    // The bound on a file's size when the option "norva_schedule_max_bytes"
    // sets none.
    static const long kDefaultMaxBytes = 32L << 20;

    // Reads the whole file into text: 0, or -403 when it cannot be opened,
    // sized or read whole, or is larger than maxBytes.
    static int load(const std::string& path, long maxBytes, std::string& text);
    // The programmes of the text, with the base's offset on their start
    // times: 0 (the container holds them), -56 not JSON, -57 an "err" or no
    // channel (the container untouched), -16 a value of the wrong kind (the
    // container cleared). The text is read as jsoncpp reads the whole
    // document (comments allowed, nesting at most NorvaAnswer::kMaxDepth,
    // the last of duplicate members), yet only one programme's tree is held
    // at a time.
    static int parse(const std::string& text, const WDateTime& base, WContainer<WNVContent>& items);
    // One programme of a channel's "content" (its channel is set apart);
    // jsoncpp throws on a value of the wrong kind.
    static void readProgramme(const Json::Value& element, const WDateTime& base, WNVContent& item);
};

}  // namespace W

#endif
