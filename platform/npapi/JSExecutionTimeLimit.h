#ifndef NPAPI_JSEXECUTIONTIMELIMIT_H
#define NPAPI_JSEXECUTIONTIMELIMIT_H

#include <JavaScriptCore/JavaScript.h>

// The script engine's watchdog: exported by the engine's library, though
// its packaged headers do not declare it. A limit (processor seconds) holds
// for each entry into the engine from outside; once an entry passes it, the
// callback is asked and, when it answers true, the script is stopped with
// an exception no script can catch.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef context, void* data);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* data);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
}

#endif
