#include "EpgSQLPlugin.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CommonPlugin.h"
#include "EpgAnswer.h"
#include "EpgRequestClient.h"
#include "EpgSQLPluginVarnholt.h"
#include "QuilbDocument.h"
#include "QuilbUri.h"

namespace {

const Container::Logger& entryLog = Container::Logger::logger("EpgSQLPlugin");

const long long kMaxBody = 2097152;

PluginDescriptor descriptor = {1, {0, 0, 0}, handleEpgRequest, 0, getUpkeepInterval, {0, 0}, runUpkeep};

// Everything one request holds, released on every way out.
struct BridgeState {
    int format = QUILB_RDOC_JSON;
    int status = 404;
    char* location = nullptr;
    char* body = nullptr;
    int bodyLength = 0;
    QUILB_rstr_path* path = nullptr;
    QUILB_rstr_query* query = nullptr;
    std::unique_ptr<EpgAnswer> answer;
    ~BridgeState() {
        QUILB_rstr_uri_delete_path(path);
        QUILB_rstr_uri_delete_query(query);
        std::free(body);
        std::free(location);
    }
};

}  // namespace

extern "C" int pluginMainEntry(void*, PluginDescriptor** out) {
    if (out) *out = &descriptor;
    if (entryLog.isTraceEnabled()) entryLog.trace("PluginMainEntry");
    return 0;
}

int getUpkeepInterval() {
    return 14400;
}

void runUpkeep() {
    Container::SharedPtr<EpgSQLPluginVarnholt> plugin = EpgSQLPluginVarnholt::Instance();
    // Requests check the guide only now and then; the upkeep always does.
    plugin->refreshGuide();
    plugin->rebuildDB(false);
    entryLog.debug("Checking to see if the EPG DB rquires an udpate\n");
}

int readRequestBody(Container::HttpRequest& request, char** buffer) {
    *buffer = nullptr;
    const long long length = request.getContentLength();
    if (length < 0 || length > kMaxBody) return -1;
    if (length == 0) return 0;
    char* bytes = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!bytes) return -1;
    std::istream& input = request.getInputStream();
    input.read(bytes, length);
    if (input.gcount() != length) {
        std::free(bytes);
        return -1;
    }
    bytes[length] = '\0';
    *buffer = bytes;
    return static_cast<int>(length);
}

int BridgeToWebConvIF(Container::HttpRequest& request, Container::HttpResponse& response) {
    BridgeState state;
    const std::string method = request.getMethod();
    const std::string pathText = request.getPathInfo();
    const std::string queryText = request.getUri().getQuery();
    state.path = QUILB_rstr_uri_parse_path(pathText.c_str(), -1);
    state.query = QUILB_rstr_uri_parse_query(queryText.c_str(), -1);
    if (!state.path || state.path->count < 1) {
        entryLog.error("[EPG callback] Invalid param");
        return 0;
    }
    const std::string first = state.path->parts[0];
    entryLog.debug("%s", first.c_str());
    std::string accept;
    if (request.getVariable("HTTP_ACCEPT", accept) && accept.find("xml") != std::string::npos &&
        accept.find("json") == std::string::npos) {
        state.format = QUILB_RDOC_XML;
        entryLog.debug("[EPG callback] XML format");
    }
    state.bodyLength = readRequestBody(request, &state.body);
    if (state.bodyLength < 0) {
        entryLog.error("[EPG callback] Request body read error");
        return 0;
    }
    state.answer = std::make_unique<EpgAnswer>(state.format);
    QUILB_rdoc* const document = state.answer->document();
    if (!document) {
        entryLog.error("[EPG callback] Cannot craete rdoc_root");
        return 0;
    }
    entryLog.debug("URL path part num: %d\n", state.path->count);
    entryLog.debug("Call to EPG 2 plugin\n");
    try {
        if (state.path->count == 1 && first != "epg2") {
            entryLog.trace("URL not recognised!\n");
            return 1;
        }
        if (first == "epg2") {
            entryLog.debug(" URL path parts: %s\n", first.c_str());
            std::string client, host, origin, own;
            request.getVariable("REMOTE_ADDR", client);
            request.getVariable("HTTP_HOST", host);
            request.getVariable("HTTP_ORIGIN", origin);
            request.getVariable("REMOTE_OWN", own);
            EpgRequestClient requestClient(client, host, origin, own == "1");
            Container::SharedPtr<EpgSQLPluginVarnholt> plugin = EpgSQLPluginVarnholt::Instance();
            entryLog.debug("EPG DB plugin instance created by EPG 2 plugin\n");
            plugin->refreshGuideWhenDue();
            if (!queryText.empty() && (!state.query || state.query->count == 0)) {
                // A query the server could not read, or one of separators
                // only, is not the same as none: a route that does
                // everything when nothing is named would take it for none.
                entryLog.debug("[EPG callback] Unreadable query\n");
                state.status = 400;
            } else if (state.path->count == 1) {
                if (state.query && state.query->count >= 1 &&
                    std::strcmp(state.query->names[0], "sql") == 0) {
                    entryLog.debug("Executing Client SQL Command\n");
                    state.status = plugin->ExecuteClientCommand(state.query, document);
                }
            } else {
                entryLog.debug(" URL path parts: %s, %s\n", first.c_str(), state.path->parts[1]);
                entryLog.trace("REQUEST DATA: %s\n\n", state.body ? state.body : "");
                entryLog.debug("Executing Client Rest Query\n");
                state.status = plugin->ExecuteClientQuery(document, method.c_str(), state.path, state.query,
                                                          state.body, state.bodyLength, &state.location);
            }
        }
        if (state.status == 0) state.status = 200;
        response.setStatus(state.status);
        response.setHeader("Content-Type", state.format == QUILB_RDOC_XML ? "application/xml;charset=utf-8"
                                                                          : "application/json;charset=utf-8");
        response.setHeader("Cache-Control", "no-cache");
        if (state.location) response.setHeader("Location", state.location);
        // The server may make room for the answer once, before it comes.
        const bool answered = state.status >= 200 && state.status <= 299;
        const size_t answerBytes = answered ? state.answer->bytes() : 0;
        if (answerBytes) response.setHeader("Content-Length", std::to_string(answerBytes));
        response.commitHeaders();
        if (answered) state.answer->write(response.getOutputStream());
    } catch (const Container::DomainException& error) {
        entryLog.error("DomainException error occurred %s", error.what());
        response.setHeader("Content-Type", "text/plain");
        response.setStatus(500);
        response.commitHeaders();
        response.getOutputStream() << error.what();
        throw;
    }
    return 1;
}

void handleEpgRequest(Container::HttpRequest& request, Container::HttpResponse& response) {
    entryLog.trace("Method - %s", request.getMethod().c_str());
    entryLog.trace("File - %s", request.getUri().getFile().c_str());
    if (!BridgeToWebConvIF(request, response))
        CommonPlugin::writeError(response, 404, "Unable to locate URL, so go bang", nullptr);
}
