// vb-host: a content-manager host for a sharing plug-in. It loads the
// plug-in library (every symbol resolved at load, RTLD_NOW), makes one
// plug-in object and runs one JSON command per line of standard input:
//   {"op": "authVB"}, {"op": "retrieveGroupList", "person": "", "index": 0, "count": 10, ...}
// Each command is answered at once on standard output by one JSON line with
// the operation's return value and request status
//   {"op": "...", "return": r, "key": k, "ref": id, "status": s}
// and each completion later by one line {"done": "...", "status": s, "ref": id, ...}
// with what it carried (groups, contents, comments, file and stream
// SHA-256). Pictures the completions carried are numbered in the order seen;
// {"op": "picture", "index": n} asks the plug-in for one's bytes. Log lines of
// the plug-in go to standard error. At the end of input (or "destroy") the
// plug-in is destroyed, whatever is still in flight.
//
// Usage: vb-host --plugin LIBRARY --config FRAMEWORK.json [--debug-level N]
#include <json/json.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PluginHost.h"

namespace {

using namespace W;

using brastlehost::emit;

std::mutex picturesLock;
std::vector<WMediaResource> pictures;

std::string hexOf(const unsigned char* bytes, unsigned int length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i)
        out += std::string{digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return out;
}

// SHA-256 of a stream's bytes, and how many there were.
std::string sha256(std::istream& in, uint64_t& bytes) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    char buffer[65536];
    bytes = 0;
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        EVP_DigestUpdate(context, buffer, static_cast<size_t>(in.gcount()));
        bytes += static_cast<uint64_t>(in.gcount());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return hexOf(digest, length);
}

Json::Value resourceJson(const WMediaResource& resource) {
    Json::Value out;
    out["id"] = resource.getUID();
    out["url"] = resource.getResourceURL();
    int index = -1;
    if (resource.getDownloader()) {
        std::lock_guard<std::mutex> hold(picturesLock);
        index = static_cast<int>(pictures.size());
        pictures.push_back(resource);
    }
    out["picture"] = index;
    return out;
}

Json::Value personJson(const WPerson& person) {
    Json::Value out;
    out["id"] = person.getUID();
    out["name"] = person.getName();
    out["nick"] = person.getNickname();
    out["phone"] = person.getPhoneNumber();
    out["photo"] = resourceJson(person.getPhoto());
    out["status"] = person.getStatus();
    out["statusCode"] = person.getStatusCode();
    out["delFlag"] = person.getDelFlag();
    out["registered"] = person.getRegisterDate().toString();
    return out;
}

Json::Value groupJson(const WGroup& group) {
    Json::Value out;
    out["id"] = group.getUID();
    out["name"] = group.getName();
    out["description"] = group.getDescription();
    out["imageUrl"] = group.getImageUrl();
    out["image"] = resourceJson(group.getImage());
    out["master"] = personJson(group.getMaster());
    for (unsigned count : {group.getTotalCount(), group.getPhotoCount(), group.getAudioCount(),
                           group.getVideoCount(), group.getCommentCount()})
        out["counts"].append(count);
    return out;
}

Json::Value commentJson(const WComment& comment) {
    Json::Value out;
    out["id"] = comment.getUID();
    out["text"] = comment.getComment();
    out["size"] = comment.getSize();
    out["registered"] = comment.getRegisterDate().toString();
    out["creator"] = personJson(comment.getUser());
    return out;
}

Json::Value contentJson(const WContent& content) {
    Json::Value out = resourceJson(content);
    out["type"] = content.getType();
    out["description"] = content.getDescription();
    out["fileName"] = content.getFileName();
    out["size"] = content.getSize();
    out["format"] = content.getFormat();
    out["width"] = content.getResolution().width();
    out["height"] = content.getResolution().height();
    out["commentCount"] = content.getCommentCount();
    out["registered"] = content.getRegisterTime().toString();
    out["created"] = content.getCreateTime().toString();
    out["creator"] = personJson(content.getUser());
    out["thumbnails"] = Json::arrayValue;
    for (const WMediaResource& thumbnail : content.getThumbnails())
        out["thumbnails"].append(resourceJson(thumbnail));
    out["comments"] = Json::arrayValue;
    for (const WComment& comment : content.getComments()) out["comments"].append(commentJson(comment));
    return out;
}

template <class T, class F>
Json::Value listJson(const WContainer<T>& container, F each) {
    Json::Value out = Json::arrayValue;
    for (const T& item : container.getData()) out.append(each(item));
    return out;
}

// What a completion needs of its command.
struct Call {
    std::string op;
    std::string directory;
};

std::mutex callsLock;
std::list<Call> calls;

void* newCall(const std::string& op, const std::string& directory = std::string()) {
    std::lock_guard<std::mutex> hold(callsLock);
    calls.push_back(Call{op, directory});
    return &calls.back();
}

Json::Value done(int status, uint64_t reference, void* userData) {
    Json::Value out;
    out["done"] = static_cast<Call*>(userData)->op;
    out["status"] = status;
    out["ref"] = Json::UInt64(reference);
    return out;
}

void onAccount(int status, const WContentProvider&, uint64_t reference, void* userData) {
    emit(done(status, reference, userData));
}

void onGroupList(int status, const WContentProvider&, const WContainer<WGroup>& groups, const WPerson& person,
                 uint64_t reference, void* userData) {
    Json::Value out = done(status, reference, userData);
    out["groups"] = listJson(groups, groupJson);
    out["count"] = groups.getCount();
    out["person"] = person.getUID();
    emit(out);
}

void onGroup(int status, const WContentProvider&, const WGroup& group, uint64_t reference, void* userData) {
    Json::Value out = done(status, reference, userData);
    out["group"] = groupJson(group);
    emit(out);
}

void onContentList(int status, const WContentProvider&, const WContainer<WContent>& contents,
                   uint64_t reference, void* userData) {
    Json::Value out = done(status, reference, userData);
    out["contents"] = listJson(contents, contentJson);
    out["count"] = contents.getCount();
    emit(out);
}

void onContentCreation(int status, const WContentProvider&, const WGroup& group, const WContent& content,
                       const std::string& path, uint64_t reference, void* userData) {
    Json::Value out = done(status, reference, userData);
    out["group"] = group.getUID();
    out["content"] = contentJson(content);
    out["path"] = path;
    emit(out);
}

void onContent(int status, const WContentProvider&, const WContent& content, uint64_t reference,
               void* userData) {
    Json::Value out = done(status, reference, userData);
    out["content"] = contentJson(content);
    emit(out);
}

void onCommentList(int status, const WContentProvider&, const WContainer<WComment>& comments,
                   uint64_t reference, void* userData) {
    Json::Value out = done(status, reference, userData);
    out["comments"] = listJson(comments, commentJson);
    out["count"] = comments.getCount();
    emit(out);
}

void onCommentText(int status, const WContentProvider&, const WComment& comment, const std::string& id,
                   uint64_t reference, void* userData) {
    Json::Value out = done(status, reference, userData);
    out["comment"] = commentJson(comment);
    out["commentId"] = id;
    emit(out);
}

void onComment(int status, const WContentProvider&, const WComment& comment, uint64_t reference,
               void* userData) {
    Json::Value out = done(status, reference, userData);
    out["comment"] = commentJson(comment);
    emit(out);
}

void onDownload(int status, const WContentProvider&, const std::string& name, uint64_t reference,
                void* userData) {
    Json::Value out = done(status, reference, userData);
    out["name"] = name;
    std::ifstream file(static_cast<Call*>(userData)->directory + "/" + name, std::ios::binary);
    out["exists"] = bool(file);
    uint64_t bytes = 0;
    out["sha256"] = file ? sha256(file, bytes) : std::string();
    out["bytes"] = Json::UInt64(bytes);
    emit(out);
}

void onPicture(int status, const WContentProvider&, const WMediaResource& resource, std::istream& stream,
               void* userData) {
    Json::Value out = done(status, 0, userData);
    out["id"] = resource.getUID();
    out["streamGood"] = bool(stream);
    uint64_t bytes = 0;
    out["sha256"] = stream ? sha256(stream, bytes) : std::string();
    out["bytes"] = Json::UInt64(bytes);
    emit(out);
}

WPerson person(const Json::Value& command, const char* field) {
    WPerson made;
    made.setUID(command[field].asString());
    return made;
}

WGroup group(const Json::Value& command) {
    WGroup made;
    made.setUID(command["group"].asString());
    made.setName(command["name"].asString());
    made.setDescription(command["description"].asString());
    made.setMaster(person(command, "master"));
    return made;
}

WContent content(const Json::Value& command) {
    WContent made;
    made.setUID(command["content"].asString());
    made.setDescription(command["description"].asString());
    made.setMIMEType(command["mime"].asString());
    return made;
}

WComment comment(const Json::Value& command) {
    WComment made;
    made.setUID(command["comment"].asString());
    made.setComment(command["text"].asString());
    return made;
}

// Runs one command; its answer line.
Json::Value run(brastlehost::PluginLibrary& library, const Json::Value& c) {
    const std::string op = c["op"].asString();
    Json::Value out;
    out["op"] = op;
    // A sharing plug-in's object is a WVelbrookOAI by its contract.
    WVelbrookOAI* oai = static_cast<WVelbrookOAI*>(library.plugin());
    const WContentProvider provider(c.get("provider", "Velbrook").asString(),
                                    static_cast<ServiceType>(c.get("providerType", 12).asInt()));
    WRequestStatus status;
    int result;
    const auto u = [&](const char* field) { return c[field].asUInt(); };
    const auto s = [&](const char* field) { return c[field].asString(); };
    if (op == "registerVB") {
        result = oai->registerVB(&onAccount, newCall(op), status);
    } else if (op == "authVB") {
        result = oai->authVB(&onAccount, newCall(op), status);
    } else if (op == "retrieveGroupList") {
        result = oai->retrieveGroupList(person(c, "person"), &onGroupList, u("index"), u("count"),
                                        static_cast<VB_OPTION_SORT>(u("sort")),
                                        static_cast<VB_OPTION_INCLUDE>(u("include")), newCall(op), status);
    } else if (op == "createGroup") {
        result = oai->createGroup(group(c), person(c, "person"), &onGroup, newCall(op), status);
    } else if (op == "deleteGroup") {
        result = oai->deleteGroup(group(c), &onGroup, newCall(op), status);
    } else if (op == "retrieveGroupFeeds") {
        result = oai->retrieveGroupFeeds(
            group(c), s("before"), s("after"), u("count"), static_cast<VB_SEARCH_BASE>(u("base")),
            static_cast<VB_OPTION_ITEM>(u("item")), static_cast<VB_OPTION_INCLUDE>(u("include")),
            static_cast<VB_OPTION_ORDER>(u("order")), &onContentList, newCall(op), status);
    } else if (op == "createContent") {
        result =
            oai->createContent(group(c), content(c), static_cast<VB_CONTENT_TYPE>(c.get("type", 1).asInt()),
                               s("path"), &onContentCreation, newCall(op), status);
    } else if (op == "deleteContent") {
        result = oai->deleteContent(content(c), &onContent, newCall(op), status);
    } else if (op == "viewContent") {
        result = oai->viewContent(content(c), &onContent, newCall(op), status);
    } else if (op == "retrieveComments") {
        result =
            oai->retrieveComments(content(c), u("index"), u("count"), &onCommentList, newCall(op), status);
    } else if (op == "createComment") {
        result = oai->createComment(content(c), comment(c), &onCommentText, newCall(op), status);
    } else if (op == "deleteComment") {
        result = oai->deleteComment(comment(c), &onComment, newCall(op), status);
    } else if (op == "viewComment") {
        result = oai->viewComment(comment(c), &onCommentText, newCall(op), status);
    } else if (op == "download") {
        result = oai->download(provider, s("url"), s("dir"), s("name"), &onDownload, newCall(op, s("dir")),
                               status);
    } else if (op == "cancel") {
        out["return"] = oai->cancel(provider, c["ref"].asUInt64());
        return out;
    } else if (op == "progress") {
        double doneBytes = -1, total = -1;
        out["return"] = oai->progressStatus(provider, doneBytes, total, c["ref"].asUInt64());
        out["transferred"] = doneBytes;
        out["total"] = total;
        return out;
    } else if (op == "picture") {
        WMediaResource picture;
        {
            std::lock_guard<std::mutex> hold(picturesLock);
            const Json::ArrayIndex index = c["index"].asUInt();
            if (index >= pictures.size()) {
                out["error"] = "no such picture";
                return out;
            }
            picture = pictures[index];
        }
        out["return"] = picture.download(&onPicture, newCall(op));
        return out;
    } else {
        out["error"] = "unknown op";
        return out;
    }
    out["return"] = result;
    out["key"] = status.getRequestID();
    out["ref"] = Json::UInt64(status.getReqRefernce());
    out["status"] = status.getWStatus();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    return brastlehost::hostMain("vb-host", argc, argv, run);
}
