#ifndef NORVANE_NORVAANSWER_H
#define NORVANE_NORVAANSWER_H

#include <json/json.h>

#include <climits>
#include <exception>
#include <initializer_list>
#include <list>
#include <string>

#include "NVLog.h"
#include "WContainer.h"
#include "WDateTime.h"
#include "WNVData.h"

namespace W {

// Reading the service's JSON answers: the answer frame that every parser
// follows and the common answer objects (images, genres, channels, the
// service's date-times). Values are read as text; a missing member reads as
// "", 0, or an empty list, never as an error. A member of the wrong kind
// makes jsoncpp throw, which the frame turns into -57.
class NorvaAnswer {
public:
    // Nesting deeper than this is not JSON to the plug-in.
    static const int kMaxDepth = 64;
    // Array elements an answer may hold in all: each can become an item of
    // well over a kilobyte, so the byte cap alone would let a body of tiny
    // elements take gigabytes. A day's guide of 1000 channels holds ~50,000.
    static const size_t kMaxElements = 250000;

    // What decides whether an optional image object is read.
    enum ImageRule { ALWAYS, HAS_MEMBERS, URL_PRESENT, URL_NOT_EMPTY };
    // The members of an image object that a parser reads.
    enum ImageField : unsigned { URL = 1, TYPE = 2, INDEX = 4, WIDTH = 8, HEIGHT = 16, ALL = 31 };
    // How a genre array is tested before its elements are read (the same
    // answers either way: null, [] and {} have no elements).
    enum GenreTest { NOT_EMPTY, HAS_SIZE };

    // One JSON document (comments allowed, nesting bounded); false when the
    // text is not JSON.
    static bool parse(const std::string& text, Json::Value& root);
    // The array elements of value and everything inside it.
    static size_t arrayElements(const Json::Value& value);

    // The frame: the payload must be JSON ("This is not JSON format", -56),
    // its "rsp" must report success (the envelope's status otherwise), and
    // then read(root) gives the status. A jsoncpp exception anywhere drops
    // what was read (drop()) and gives -57 (or the parser's own status for
    // it). Every failure is logged.
    template <class Read, class Drop>
    static int frame(const char* function, const std::string& payload, Read read, Drop drop,
                     int exceptionStatus = -57);
    template <class Read>
    static int frame(const char* function, const std::string& payload, Read read) {
        return frame(function, payload, read, [] {});
    }
    // The envelope of a root already read: 0 or its failure status.
    static int envelope(const Json::Value& root);

    static std::string text(const Json::Value& object, const char* key) { return object[key].asString(); }
    // The text read with strtol in base 10 and clamped to the int range: a
    // text without leading digits gives 0, an out-of-range value the limit.
    static int integer(const Json::Value& object, const char* key) { return toIntClamped(text(object, key)); }
    static int toIntClamped(const std::string& text);
    // Format 2 and zone 1, then the base's offset; set whatever the text.
    static WDateTime serviceTime(const Json::Value& object, const char* key, const WDateTime& base);

    // Whether the image object passes the rule.
    static bool imagePresent(const Json::Value& image, ImageRule rule);
    // The image object's fields named in the mask.
    static WNVImage image(const Json::Value& image, unsigned fields = ALL);
    // A one-image poster list when the rule passes, else empty.
    static std::list<WNVImage> poster(const Json::Value& image, ImageRule rule, unsigned fields = ALL);
    // The genre entries ("id" of each element).
    static std::list<WNVGenre> genres(const Json::Value& array, GenreTest test = NOT_EMPTY);
    // Whether the list value has elements (not null, not an empty array or object).
    static bool hasElements(const Json::Value& value) { return !value.empty(); }
    // The channel's texts of the keys named, in their order ("source",
    // "name", "number", "dtv", "alias", "call_sign", "digital_flag", "embed",
    // "freq", "major", "minor", "onid", "ptc", "qam_flag", "sid", "tsid").
    static void channelTexts(const Json::Value& object, WNVChannel& channel,
                             std::initializer_list<const char*> keys);
    // What a list reader gives when the answer has nothing to read and its
    // container stays as it was made: status 0, nothing delivered.
    static const int kNothingToRead = INT_MIN + 1;
    // The frame of an answer read into one container: read(root, list)
    // fills a list of its own and gives the status. On 0 the list goes to
    // the container with its count; on 600 (a cancel seen between elements)
    // and on an exception both are emptied; on kNothingToRead the container
    // stays as it was and the status is 0; any other status leaves it too.
    template <class T, class Read>
    static int frameList(const char* function, const std::string& payload, WContainer<T>& container,
                         Read read, int exceptionStatus = -57);
    // visit(element) for each element of array in order, cancelled() asked
    // before each: 600 as soon as it answers yes, else 0.
    template <class Cancelled, class Visit>
    static int eachElement(const Json::Value& array, Cancelled cancelled, Visit visit) {
        for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
            if (cancelled()) return 600;
            visit(array[i]);
        }
        return 0;
    }
    // Hands the list to the container with its count (the list is emptied).
    template <class T>
    static void deliver(WContainer<T>& container, std::list<T>& list) {
        container.setCount(static_cast<int>(list.size()));
        container.data().swap(list);
        list.clear();
    }
};

template <class Read, class Drop>
int NorvaAnswer::frame(const char* function, const std::string& payload, Read read, Drop drop,
                       int exceptionStatus) {
    try {
        Json::Value root;
        if (!parse(payload, root)) {
            NV_TRACE_IN(function, 0,
                        "This is not JSON format\n=======================\n%s\n=========================",
                        payload.c_str());
            NV_LOG_ERROR_IN(function, -56);
            return -56;
        }
        if (arrayElements(root) > kMaxElements) {
            NV_TRACE_IN(function, 0, "The answer holds more than %zu array elements", kMaxElements);
            NV_LOG_ERROR_IN(function, -403);
            return -403;
        }
        const Json::Value& rsp = static_cast<const Json::Value&>(root)["rsp"];
        const int status = envelope(rsp);
        if (status != 0) {
            NV_LOG_ERROR_IN(function, status);
            return status;
        }
        return read(rsp);
    } catch (const std::exception& error) {
        NV_TRACE_IN(function, 0, "Exception Caught: %s", error.what());
        drop();
        NV_LOG_ERROR_IN(function, exceptionStatus);
        return exceptionStatus;
    }
}

template <class T, class Read>
int NorvaAnswer::frameList(const char* function, const std::string& payload, WContainer<T>& container,
                           Read read, int exceptionStatus) {
    std::list<T> list;
    const auto drop = [&] {
        list.clear();
        container.clear();
    };
    return frame(
        function, payload,
        [&](const Json::Value& root) {
            const int status = read(root, list);
            if (status == 0) deliver(container, list);
            if (status == 600) drop();
            return status == kNothingToRead ? 0 : status;
        },
        drop, exceptionStatus);
}

}  // namespace W

#endif
