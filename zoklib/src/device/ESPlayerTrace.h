#ifndef QUORVEX_DEVICE_ESPLAYERTRACE_H
#define QUORVEX_DEVICE_ESPLAYERTRACE_H

#include <cstdio>

// The elementary-stream layer prints its traces to standard output, each
// line led by the class, the operation and the source line.
#define ES_TRACE(cls, op, format, ...) std::printf("[%s] [%s]<%d> " format, cls, op, __LINE__, ##__VA_ARGS__)

#define ES_TRACE_NO_ADAPTER(cls, op) ES_TRACE(cls, op, "ESPlayerEmpNative object is NULL. \n")

#endif
