#ifndef NPAPI_PAGEDESCRIPTION_H
#define NPAPI_PAGEDESCRIPTION_H

#include <string>
#include <utility>
#include <vector>

namespace npapihost {

// One embedded object of a page: <object type=... data=... ...> at a place.
struct PageObject {
    std::string id;
    std::string type;
    std::string data;
    bool hasData = false;
    // Further attributes in page order (after "type" and "data").
    std::vector<std::pair<std::string, std::string>> attributes;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A part of the document after its leading objects: a <script> or an
// <object>, as the browser meets it while it reads the page.
struct PagePart {
    bool isScript = false;
    std::string script;
    PageObject object;
};

// A page as the host runs it. The JSON form:
//   {"url": "http://apps.example/tv/index.html", "trusted": true,
//    "boundary": ["http://apps.example"], "drmTypes": "\"urn:a\", \"urn:b\"",
//    "sasOpen": false, "appId": 7, "appData": "text", "timeoutMs": 10000,
//    "scriptLimitMs": 10000, "memoryBudgetMiB": 512,
//    "objects": [{"id": "av", "type": "audio/mpeg", "data": "http://...",
//                 "attributes": [["dlna_res_attr", "..."]], "rect": [0, 0, 320, 180]}],
//    "body": [{"script": "..."}, {"id": "gw", "type": "..."}, {"script": "..."}],
//    "script": "..."}
// The document is read in order: the "objects" first, then the "body" (its
// scripts run as they are met, before the objects after them exist), then
// "script" runs. Every key but "url" may be left out. "scriptLimitMs" is
// the time one script task (a script of the document, a timer's or an
// event's function, a plug-in's call into the page) may hold the page's
// thread, waiting in the plug-ins' calls included, before the browser stops
// it and ends the page, as a browser stops a slow script (1 ms to 600 s).
// "memoryBudgetMiB" is what the page may add to the host's memory before
// the browser ends it (0: no budget; at most 65536).
struct PageDescription {
    std::string url = "http://localhost/index.html";
    bool trusted = false;
    std::vector<std::string> boundary;
    std::string drmTypes;
    bool sasOpen = false;
    int appId = 0;
    std::string appData;
    int timeoutMs = 10000;
    int scriptLimitMs = 10000;
    int memoryBudgetMiB = 512;
    std::vector<PageObject> objects;
    std::vector<PagePart> body;
    std::string script;

    // Reads the JSON form (at most kMaxBytes); false with a reason when it
    // is not one.
    static bool parse(const std::string& json, PageDescription& page, std::string& error);
    static constexpr size_t kMaxBytes = 1 << 20;
    // Reads one object's JSON form (as in "objects"); false with a reason.
    static bool parseObject(const std::string& json, PageObject& object, std::string& error);
};

// The document's origin: the URL up to the first '/' after its "//" (the
// whole URL without a "//" or without a further '/').
std::string originOf(const std::string& url);

}  // namespace npapihost

#endif
