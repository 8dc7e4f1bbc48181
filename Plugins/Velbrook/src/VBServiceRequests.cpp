// The signed requests to the sharing service: the signature and its date
// text, and the builders that queue a request or run it at once.
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <new>

#include "HttpDelegator.h"
#include "VBLog.h"
#include "VBService.h"
#include "VBServiceCMD.h"

namespace W {

int VBService::getAPISignature(const std::string& key, const std::string& data,
                               std::string& signature) const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &digestLength)) {
        VB_LOG_ERROR(-58);
        return -58;
    }
    // 32 bytes make 44 characters of Base64 with its padding.
    unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(base64, digest, static_cast<int>(digestLength));
    if (length <= 0) {
        VB_LOG_ERROR(-58);
        return -58;
    }
    const std::string escaped = escape(std::string(reinterpret_cast<const char*>(base64), size_t(length)));
    if (escaped.empty()) {
        VB_LOG_ERROR(-58);
        return -58;
    }
    signature = escaped;
    return 0;
}

std::string VBService::escape(const std::string& value) {
    char* escaped = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
    if (!escaped) return std::string();
    const std::string text(escaped);
    curl_free(escaped);
    return text;
}

std::string VBService::getGMTTime() {
    return formatGMTTime(time(nullptr));
}

std::string VBService::formatGMTTime(time_t when) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm parts;
    if (!gmtime_r(&when, &parts)) return std::string();
    return std::string(kDays[parts.tm_wday]) + ", " + int2str(unsigned(parts.tm_mday)) + " " +
           kMonths[parts.tm_mon] + " " + int2str(unsigned(parts.tm_year + 1900)) + " " +
           int2str(unsigned(parts.tm_hour)) + ":" + int2str(unsigned(parts.tm_min)) + ":" +
           int2str(unsigned(parts.tm_sec)) + " GMT";
}

std::string VBService::int2str(unsigned int value) {
    return std::to_string(value);
}

std::string VBService::space2Char(std::string& text) {
    for (char& c : text)
        if (c == ' ') c = '+';
    return text;
}

std::string VBService::extractErrorString(const std::string& text) {
    static const std::string kMarker = "Error=";
    const size_t found = text.find(kMarker);
    if (found == std::string::npos) return std::string();
    const size_t start = found + kMarker.size();
    const size_t end = start < text.size() ? text.find('\n', start + 1) : std::string::npos;
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int VBService::signHeaders(const std::string& signingPath, const std::string& appId,
                           const std::string& authToken, const std::string& duid,
                           const std::string& appSecret, VBHeaders& headers) const {
    const std::string date = getGMTTime();
    std::string signature;
    const int signed_ = getAPISignature(
        appSecret, signingPath + "VB_AUTH_V1" + appId + "dtv" + authToken + "user" + date, signature);
    if (signed_ != 0) return signed_;
    headers["Authorization"] =
        " auth_identifier=\"VB_AUTH_V1\", app_id=\"" + appId + "\", app_type=\"dtv\", token=\"" + authToken +
        "\", token_type=\"user\", duid=\"" + duid + "\", signature=\"" + signature + "\"";
    headers["DATE"] = date;
    return 0;
}

void VBService::releaseFailed(const char* builder, int status, VBServiceCMD* command) {
    VB_LOG_ERROR_IN(builder, status);
    releaseCommand(command);
}

int VBService::submit(const char* builder, const Build& build, const std::string& url,
                      const VBHeaders& headers, VBServiceCMD* command, uint64_t& reference,
                      VBCompletion completion) {
    reference = 0;
    HttpHeader header;
    for (const auto& field : headers) header.add(field.first, field.second);
    VBServiceArgs* arguments = new (std::nothrow) VBServiceArgs{this, command, completion};
    HttpRequest* request = nullptr;
    if (arguments) {
        request = build.filePath
                      ? new (std::nothrow)
                            HttpRequest(build.type, url, header, &cbVBFnCallback, arguments, *build.filePath)
                      : new (std::nothrow)
                            HttpRequest(build.type, url, header, *build.body, &cbVBFnCallback, arguments);
    }
    if (!request || !request->getHandle()) {
        delete request;
        delete arguments;
        releaseFailed(builder, -3, command);
        return -3;
    }
    if (build.form) {
        curl_mime* mime = curl_mime_init(request->getHandle());
        curl_mimepart* part = mime ? curl_mime_addpart(mime) : nullptr;
        if (!part || curl_mime_name(part, build.form->begin()->first.c_str()) != CURLE_OK ||
            curl_mime_filedata(part, build.formFile->c_str()) != CURLE_OK ||
            curl_mime_type(part, build.form->begin()->second.c_str()) != CURLE_OK) {
            curl_mime_free(mime);
            delete request;
            delete arguments;
            releaseFailed(builder, -58, command);
            return -58;
        }
        request->setFormPost(mime);
    }

    request->setID(getMagicID());
    addARGS(arguments);
    int status = createRequestInfo(request, arguments, command->getCMDKey(), reference);
    const uint64_t issued = reference;
    if (status == 0) {
        const int added = m_delegator->addRequest(request);
        if (added < 0) status = added;
    }
    if (status != 0) {
        VB_LOG_ERROR_IN(builder, status);
        deleteRequestInfo(issued);
        delete request;
        cleanupARGS(arguments);
        return status;
    }
    // The completion may already have run and cleaned the record.
    setRequestedStatus(issued);
    return 0;
}

int VBService::getDataRequest(const std::string& url, const VBHeaders& headers, const std::string& data,
                              VBServiceCMD* command, uint64_t& reference, VBCompletion completion) {
    return submit("getDataRequest", Build{HTTP_GET, &data, nullptr, nullptr, nullptr}, url, headers, command,
                  reference, completion);
}

int VBService::postDataRequest(const std::string& url, const VBHeaders& headers, const std::string& body,
                               VBServiceCMD* command, uint64_t& reference, VBCompletion completion) {
    return submit("postDataRequest", Build{HTTP_POST, &body, nullptr, nullptr, nullptr}, url, headers,
                  command, reference, completion);
}

int VBService::postDataRequest(const std::string& url, const VBHeaders& headers,
                               const std::map<std::string, std::string>& form, VBServiceCMD* command,
                               const std::string& filePath, uint64_t& reference, VBCompletion completion) {
    reference = 0;
    if (filePath.empty() || form.empty()) {
        releaseFailed("postDataRequest", -1, command);
        return -1;
    }
    // The answer is read from memory; the file only goes out.
    static const std::string kNoBody;
    return submit("postDataRequest", Build{HTTP_POST, &kNoBody, nullptr, &form, &filePath}, url, headers,
                  command, reference, completion);
}

int VBService::retrieveFData(const std::string& url, VBServiceCMD* command, const std::string& filePath,
                             uint64_t& reference, VBCompletion completion) {
    reference = 0;
    if (filePath.empty()) {
        releaseFailed("retrieveFData", -1, command);
        return -1;
    }
    return submit("retrieveFData", Build{HTTP_GET, nullptr, &filePath, nullptr, nullptr}, url, VBHeaders(),
                  command, reference, completion);
}

int VBService::executeNow(HttpRequest& request, HttpResponse& response, const char* builder) {
    const int status = getBrastleSTATUS(request.execute());
    if (status < 0) {
        VB_LOG_ERROR_IN(builder, status);
        return status;
    }
    response = request.getResponse();
    return 0;
}

int VBService::retrieveFData(const std::string& url, const std::string& data, HttpResponse& response) {
    HttpRequest request(HTTP_GET, url, HttpHeader(), data);
    return executeNow(request, response, "retrieveFData");
}

int VBService::postFData(const std::string& url, const VBHeaders& headers, const std::string& body,
                         HttpResponse& response) {
    HttpHeader header;
    for (const auto& field : headers) header.add(field.first, field.second);
    HttpRequest request(HTTP_POST, url, header, body);
    return executeNow(request, response, "postFData");
}

}  // namespace W
