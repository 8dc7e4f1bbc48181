#ifndef VARNHOLT_EPGSQLPLUGIN_H
#define VARNHOLT_EPGSQLPLUGIN_H

#include "Container.h"
#include "PluginDescriptor.h"

// The plug-in's front door: the entry the web server calls once, the
// request handler and upkeep it names, and the bridge from one HTTP
// request to a REST query or client SQL command on the guide database.

extern "C" int pluginMainEntry(void* context, PluginDescriptor** descriptor)
    __attribute__((visibility("default")));

void handleEpgRequest(Container::HttpRequest& request, Container::HttpResponse& response);
// 1 when the request was answered (or is left to the server), 0 when the
// handler must write the fallback error.
int BridgeToWebConvIF(Container::HttpRequest& request, Container::HttpResponse& response);
// The body's length (the buffer, ending in a zero byte, released by the
// caller with free); 0 without a body; -1 when it is longer than 2 MiB, of
// unknown length, or shorter than announced.
int readRequestBody(Container::HttpRequest& request, char** buffer);
int getUpkeepInterval();
void runUpkeep();

#endif
