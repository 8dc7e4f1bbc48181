// The content operations: create (upload), delete and view.
#include <curl/curl.h>
#include <strings.h>

#include <cstdio>

#include "VBLog.h"
#include "VBService.h"
#include "WVBOAI.h"

namespace W {

namespace {

// Scheme, host and port of an address; false when it is not one.
bool serverOf(const std::string& url, std::string& scheme, std::string& host, std::string& port) {
    CURLU* parsed = curl_url();
    if (!parsed) return false;
    bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* parts[3] = {nullptr, nullptr, nullptr};
    ok = ok && curl_url_get(parsed, CURLUPART_SCHEME, &parts[0], 0) == CURLUE_OK &&
         curl_url_get(parsed, CURLUPART_HOST, &parts[1], 0) == CURLUE_OK &&
         curl_url_get(parsed, CURLUPART_PORT, &parts[2], CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (ok) {
        scheme = parts[0];
        host = parts[1];
        port = parts[2];
    }
    for (char* part : parts) curl_free(part);
    curl_url_cleanup(parsed);
    return ok;
}

// The upload carries the user's token: only over https to the server the
// provisioning named.
bool isProvisionedServer(const std::string& url, const std::string& base) {
    std::string scheme, host, port, baseScheme, baseHost, basePort;
    return serverOf(url, scheme, host, port) && serverOf(base, baseScheme, baseHost, basePort) &&
           scheme == "https" && baseScheme == "https" && strcasecmp(host.c_str(), baseHost.c_str()) == 0 &&
           port == basePort;
}

}  // namespace

int WVBOAI::createContent(const WGroup& group, const WContent& content, VB_CONTENT_TYPE type,
                          const std::string& filePath, FnVBContentCreation callback, void* userData,
                          WRequestStatus& status) {
    const unsigned int key = ContentCreationCMD::kKey;
    if (const int refused = refusal("createContent", key, status)) return refused;
    if (filePath.empty() || group.getUID().empty() || content.getMIMEType().empty())
        return refuse("createContent", key, -1, status);
    ContentCreationCMD* command = makeCommand<ContentCreationCMD>(callback, userData);
    if (!command) return refuse("createContent", key, -3, status);
    command->group = group;
    command->content = content;
    command->filePath = filePath;
    // Ends the operation with the result: the command goes with it.
    const auto finish = [&](int result, bool registered) {
        if (registered)
            cleanupCMD(command);
        else
            delete command;
        return refuse("createContent", key, result, status);
    };

    const std::string signingPath =
        std::string(VBService::kServicePath) + VBService::escape(group.getUID()) + "/upload";
    VBHeaders headers;
    const int signedResult = signRequest(signingPath, headers);
    if (signedResult != 0) return finish(signedResult, false);
    if (type != VB_CONTENT_PHOTO) return finish(-15, false);

    std::string form = "type=photo&";
    if (!content.getDescription().empty())
        form += "description=" + VBService::escape(content.getDescription()) + "&";
    FILE* file = std::fopen(filePath.c_str(), "rb");
    if (!file) return finish(-403, false);
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::fclose(file);
    if (size < 0) return finish(-403, false);
    if (size != 0) form += "file_size=" + std::to_string(size);

    addCMD(command);
    HttpResponse response;
    int result = m_service->postFData(getServerBaseURL() + signingPath, headers, form, response);
    if (result < 0) return finish(result, true);
    WContent target;
    result = getUploadUrlDone(response, target);
    if (result < 0) return finish(result, true);
    if (target.getUID().empty() || target.getResourceURL().empty() ||
        !isProvisionedServer(target.getResourceURL(), getServerBaseURL()))
        return finish(-1, true);

    uint64_t reference = 0;
    result =
        m_service->postDataRequest(target.getResourceURL(), headers, {{"filename", content.getMIMEType()}},
                                   command, filePath, reference, &cbFnRequestCompleted);
    if (result != 0) VB_LOG_ERROR(result);
    setWRequestStatus(key, reference, result, status);
    return result;
}

int WVBOAI::deleteContent(const WContent& content, FnVBContent callback, void* userData,
                          WRequestStatus& status) {
    const unsigned int key = ContentDeletionCMD::kKey;
    if (const int refused = refusal("deleteContent", key, status)) return refused;
    if (content.getUID().empty()) return refuse("deleteContent", key, -1, status);
    ContentDeletionCMD* command = makeCommand<ContentDeletionCMD>(callback, userData);
    if (!command) return refuse("deleteContent", key, -3, status);
    command->content = content;
    return issueSigned("deleteContent", command, HTTP_POST, VBService::escape(content.getUID()) + "/delete",
                       "", "", VBHeaders(), status);
}

int WVBOAI::viewContent(const WContent& content, FnVBContent callback, void* userData,
                        WRequestStatus& status) {
    const unsigned int key = ContentViewCMD::kKey;
    if (const int refused = refusal("viewContent", key, status)) return refused;
    if (content.getUID().empty()) return refuse("viewContent", key, -1, status);
    ContentViewCMD* command = makeCommand<ContentViewCMD>(callback, userData);
    if (!command) return refuse("viewContent", key, -3, status);
    command->content = content;
    return issueSigned("viewContent", command, HTTP_GET, VBService::escape(content.getUID()) + "/view",
                       "?option_include=" + VBService::escape("creator,usage,comment"), "", VBHeaders(),
                       status);
}

uint64_t WVBOAI::cbContentCreationDone(SESSION_STATUS status, const HttpResponse& response,
                                       ContentCreationCMD* command, uint64_t reference) {
    return completion("cbContentCreationDone", "ContentCreationCMD", command, response, reference, [&] {
        m_service->updateProgressStatus(reference);
        WContainer<WContent> contents;
        const int result = containerResult(status, response, contents, reference, nullptr, false);
        if (command->callback)
            command->callback(result, m_provider, command->group, firstOr(result, contents, command->content),
                              command->filePath, reference, command->userData);
    });
}

uint64_t WVBOAI::cbContentDeletionDone(SESSION_STATUS status, const HttpResponse& response,
                                       ContentDeletionCMD* command, uint64_t reference) {
    return completion("cbContentDeletionDone", nullptr, command, response, reference, [&] {
        WContainer<WContent> contents;
        const int result = containerResult(status, response, contents, reference, nullptr, false);
        if (command->callback)
            command->callback(result, m_provider, command->content, reference, command->userData);
    });
}

uint64_t WVBOAI::cbContentViewDone(SESSION_STATUS status, const HttpResponse& response,
                                   ContentViewCMD* command, uint64_t reference) {
    return completion("cbContentViewDone", nullptr, command, response, reference, [&] {
        WContainer<WContent> contents;
        const int result = containerResult(status, response, contents, reference, nullptr, false);
        if (command->callback)
            command->callback(result, m_provider, firstOr(result, contents, command->content), reference,
                              command->userData);
    });
}

}  // namespace W
