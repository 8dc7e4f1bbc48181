#ifndef QOX_ZOKA40_MODULELOG_H
#define QOX_ZOKA40_MODULELOG_H

#include "CQOXDebug.h"

// The module's log lines: level 2, prefixed with the operation and line.
#define ZOKA40_LOG(format, ...) \
    qox::CQOXDebug::PrintLog(2, "ZOKA40", "[%s(%d)] " format, __func__, __LINE__, ##__VA_ARGS__)

#endif
