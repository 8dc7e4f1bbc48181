#ifndef VELBROOK_VBSERVICE_H
#define VELBROOK_VBSERVICE_H

#include <libxml++/libxml++.h>

#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "HttpRequest.h"
#include "VBReferenceIds.h"
#include "WResource.h"

namespace W {

class HttpDelegator;
class VBService;
class VBServiceCMD;

// The plug-in's completion of a request (its dispatch): status, answer,
// command, reference id; returns the reference id to clean.
typedef uint64_t (*VBCompletion)(SESSION_STATUS status, const HttpResponse& response, VBServiceCMD* command,
                                 uint64_t reference);
// Frees a command whose request is over (the plug-in keeps a list of them).
typedef void (*VBCommandRelease)(VBServiceCMD* command, void* owner);
// Header fields of a request in byte order of their names: "Authorization"
// comes before "DATE", and both before "appToken".
typedef std::map<std::string, std::string> VBHeaders;

// What the service hands to the framework with a request.
struct VBServiceArgs {
    VBService* service;
    VBServiceCMD* command;
    VBCompletion completion;
};

// One live request.
struct VBRequestInfo {
    HttpRequest* request = nullptr;
    bool cancelled = false;
    bool requested = false;
    bool answered = false;
    unsigned int commandKey = 0;
    uint64_t reference = 0;
    VBServiceArgs* arguments = nullptr;
    double done = 0;
    double total = 0;
};

// The plug-in's service object: the user's credentials, the signed requests
// to the sharing service, and the bookkeeping of each request by reference
// id from issue until its completion has been delivered and cleaned.
// Operations may come on any thread and completions on the framework's.
class VBService {
public:
    static const char kServicePath[];

    VBService(const std::string& name, const WContentProvider& provider);
    virtual ~VBService();
    VBService(const VBService&) = delete;
    VBService& operator=(const VBService&) = delete;

    // Who frees the commands of ended requests; without one they are deleted.
    void setCommandRelease(VBCommandRelease release, void* owner);

    // Credentials.
    bool isLoggedIn() const;
    std::string getUserID() const;
    void setUserID(const std::string& id);
    std::string getAppID() const;
    std::string getAuthToken() const;
    std::string getAppSecret() const;
    std::string getDUID() const;
    // Without a node: logged out (every credential emptied). With a node
    // that has a child: the credentials are the provider's configured
    // options. A node without children changes nothing.
    void setUserCredential(const xmlpp::Node* node, const WContentProvider& provider);

    // Arguments handed to the framework.
    void addARGS(VBServiceArgs* arguments);
    // Unlinks the arguments, releases their command and frees them; nothing
    // for arguments not in the list.
    void cleanupARGS(VBServiceArgs* arguments);

    // Records: 0 or -3; the new reference id in reference.
    int createRequestInfo(HttpRequest* request, VBServiceArgs* arguments, unsigned int commandKey,
                          uint64_t& reference);
    void deleteRequestInfo(uint64_t reference);
    uint64_t getReferenceID(const HttpRequest* request) const;
    void setRequestedStatus(uint64_t reference);
    bool getRequestedStatus(uint64_t reference) const;
    void setRespondStatus(uint64_t reference);
    bool getRespondStatus(uint64_t reference) const;
    // 600 cancelled, 700 already cancelled, -9, -15 refused.
    int setCancelStatus(uint64_t reference);
    bool getCancelStatus(uint64_t reference) const;
    int getProgressStatus(double& done, double& total, uint64_t reference);
    void updateProgressStatus(uint64_t reference);

    uint64_t getMagicID() const;
    void flushHttpRequests();
    void flushHttpRequests(const HttpRequest* request);

    // The completion path of every queued request.
    void cleanRequest(uint64_t reference);
    static void cbVBFnCallback(SESSION_STATUS status, HttpRequest* request, void* userData);

    // Status maps.
    static int getVBSTATUS(int httpCode);
    static int getVBSTATUS(const std::string& code);
    static int getBrastleSTATUS(int frameworkStatus);

    // Signing.
    int getAPISignature(const std::string& key, const std::string& data, std::string& signature) const;
    static std::string getGMTTime();
    static std::string formatGMTTime(time_t when);
    static std::string int2str(unsigned int value);
    static std::string space2Char(std::string& text);
    static std::string extractErrorString(const std::string& text);
    // Every byte but letters, digits and "-._~" as "%XX".
    static std::string escape(const std::string& value);
    // "Authorization" and "DATE" of a request whose path after the base
    // address (without the query) is signingPath, signed with one date text
    // and the given credentials; 0 or the signing failure.
    int signHeaders(const std::string& signingPath, const std::string& appId, const std::string& authToken,
                    const std::string& duid, const std::string& appSecret, VBHeaders& headers) const;

    // Asynchronous builders: 0 once queued, the reference id in reference.
    // Each takes the command: the request owns it until it is cleaned, and
    // on a failure the builder has released it before it returns.
    int getDataRequest(const std::string& url, const VBHeaders& headers, const std::string& data,
                       VBServiceCMD* command, uint64_t& reference, VBCompletion completion);
    int postDataRequest(const std::string& url, const VBHeaders& headers, const std::string& body,
                        VBServiceCMD* command, uint64_t& reference, VBCompletion completion);
    // A multipart POST of the file as one part: its name is the form's first
    // key, its type the first value (libcurl takes the size from the file).
    int postDataRequest(const std::string& url, const VBHeaders& headers,
                        const std::map<std::string, std::string>& form, VBServiceCMD* command,
                        const std::string& filePath, uint64_t& reference, VBCompletion completion);
    // A GET without headers whose answer body goes to the file.
    int retrieveFData(const std::string& url, VBServiceCMD* command, const std::string& filePath,
                      uint64_t& reference, VBCompletion completion);
    // Synchronous builders.
    int retrieveFData(const std::string& url, const std::string& data, HttpResponse& response);
    int postFData(const std::string& url, const VBHeaders& headers, const std::string& body,
                  HttpResponse& response);

    // Readers of the answer envelope.
    static std::string getReponseStatus(const xmlpp::Node* node);
    static std::string extractRespInfo(const xmlpp::Node* node, std::string& stat);
    static std::string extractErrorString(const xmlpp::Node* node, std::string& code);
    static std::string getEntryContent(const std::string& name, const xmlpp::Node* node);
    // A count of an answer: the text's leading decimal digits (strtol; none
    // reads as 0). False when it is below 0 or does not fit 32 bits: the
    // answer is wrong, and its largest value would be a wrong count.
    static bool readCount(const std::string& text, unsigned& count);
    // A picture's width or height, read as a count is: false when it is
    // below 0 or above INT_MAX.
    static bool readPixels(const std::string& text, int& pixels);

private:
    // What a builder makes: the body or the answer's file, and a form.
    struct Build {
        HTTP_REQUEST_TYPE type;
        const std::string* body;
        const std::string* filePath;
        const std::map<std::string, std::string>* form;
        const std::string* formFile;
    };
    // Builds the request with its arguments and issues it; releases what
    // it cannot hand on.
    int submit(const char* builder, const Build& build, const std::string& url, const VBHeaders& headers,
               VBServiceCMD* command, uint64_t& reference, VBCompletion completion);
    void releaseCommand(VBServiceCMD* command);
    int executeNow(HttpRequest& request, HttpResponse& response, const char* builder);
    // Logs the builder's failure and releases the command it was given.
    void releaseFailed(const char* builder, int status, VBServiceCMD* command);
    VBRequestInfo* find(uint64_t reference) const;
    // Unlinks the record; null when there is none.
    VBRequestInfo* take(uint64_t reference);

    mutable std::mutex m_argumentLock;
    mutable std::mutex m_requestLock;
    mutable std::mutex m_credentialLock;
    std::string m_userID;
    std::string m_name;
    std::string m_appID;
    std::string m_authToken;
    std::string m_appSecret;
    std::string m_duid;
    std::list<VBServiceArgs*> m_arguments;
    HttpDelegator* m_delegator = nullptr;
    uint64_t m_magicID = 0;
    VBReferenceIds m_ids;
    std::map<uint64_t, VBRequestInfo*> m_requests;
    VBCommandRelease m_release = nullptr;
    void* m_releaseOwner = nullptr;
};

}  // namespace W

#endif
