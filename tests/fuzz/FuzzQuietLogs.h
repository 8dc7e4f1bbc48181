// The web server's loggers kept off standard error: the guide plug-in logs
// a line or more for each unreadable input, which would flood the run's
// output with millions of lines.
#ifndef QUORVEX_FUZZ_FUZZQUIETLOGS_H
#define QUORVEX_FUZZ_FUZZQUIETLOGS_H

#include "Container.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Container::Logger::setLevel(Container::Logger::NONE);
    return 0;
}

#endif
