// A stream header and a whole file through the parser: any input ends the
// parse with a status, never reads outside the input and never sizes a
// table larger than the bytes that fill it.
#include <cstddef>
#include <cstdint>

#include "Parse.h"
#include "RecordingContext.h"

using namespace quorvex::containerlib::mp4parser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        BoxList boxes;
        RecordingContext context;
        parseHeaderBoxes(boxes, context, data, size);
        context.lines();
        if (context.status == 0) __builtin_trap();  // the input always ends the loop
    }
    BoxList boxes;
    RecordingContext context;
    parseFile(boxes, context, data, size);
    struct : Dumper {
    } quiet;
    dumpBoxList(boxes, quiet);
    return 0;
}
