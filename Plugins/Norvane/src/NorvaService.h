#ifndef NORVANE_NORVASERVICE_H
#define NORVANE_NORVASERVICE_H

#include <json/json.h>

#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "HttpRequest.h"
#include "NorvaServiceCMD.h"
#include "WNVData.h"
#include "WResource.h"
#include "WTypes.h"

namespace W {

class HttpDelegator;
class NorvaService;

// The plug-in's completion of a request: status, answer, command, request
// reference; returns the reference it completed.
typedef UINT64 (*NorvaCompletion)(SESSION_STATUS status, const HttpResponse& response, NorvaServiceCMD* cmd,
                                  UINT64 reference);
// Called once a command's request is over, just before the command goes
// (the plug-in drops it from its registry); never under a lock of the service.
typedef void (*NorvaCommandRelease)(NorvaServiceCMD* cmd, void* owner);
// Header fields of a request in byte order of their names.
typedef std::map<std::string, std::string> NorvaHeaders;

// What the service hands to the framework with a request. It owns the
// request's command: the command goes when the record does.
struct NorvaServiceArgs {
    NorvaService* m_pService = nullptr;
    std::unique_ptr<NorvaServiceCMD> m_pCmd;
    NorvaCompletion m_pfnCompleted = nullptr;
};

// One request in flight.
struct NorvaRequestInfo {
    HttpRequest* m_pRequest = nullptr;
    bool m_bCancel = false;
    bool m_bRequested = false;
    bool m_bRespond = false;
    // Its completion is under way: nothing is left to cancel.
    bool m_bCompleting = false;
    unsigned int m_uRequestID = 0;
    UINT64 m_uRequestRef = 0;
    NorvaServiceArgs* m_pArgs = nullptr;
};

// The plug-in's request service: the session and its token, the base URL,
// and the bookkeeping of every request from its issue until its completion
// has run. Operations come on any thread, completions on the framework's
// HTTP thread. Of its two mutexes no function ever holds both, and none is
// held while the plug-in's completion runs.
class NorvaService {
public:
    // References run 1 .. kLastReference, then 1 again.
    static constexpr UINT64 kLastReference = 10000000;

    NorvaService(const std::string& name, const WContentProvider& provider);
    // Cancels every request in flight, waits (10 s at most) until their
    // completions have run, drops what is left from the framework's queue
    // and frees every request, record and command. Not from a completion.
    virtual ~NorvaService();
    NorvaService(const NorvaService&) = delete;
    NorvaService& operator=(const NorvaService&) = delete;

    void setBaseUrl(const std::string& url);
    std::string getBaseUrl() const;
    void setCommandRelease(NorvaCommandRelease release, void* owner);

    // Session.
    bool IsAvailableSession() const;
    void setSessionInfo(const WNVSession& session);
    WNVSession getSessionInfo() const;
    // Session ID, "+", user ID, "+", the SHA-1 of seed key + "+" + the
    // provider's "norva_secret_key" in 40 lower-case hex digits.
    std::string getSessionToken(const WContentProvider& provider);

    // Issuing. Each returns 0 once the request is queued (the command has
    // moved into its record and the reference is set) or a negative status
    // (the reference is 0, or the one drawn, and nothing was queued); on a
    // failure before the record was made, cmd is left with the caller.
    int getDataRequest(const std::string& url, const NorvaHeaders& headers, const std::string& body,
                       std::unique_ptr<NorvaServiceCMD>& cmd, UINT64& requestRef, NorvaCompletion completion);
    // A GET without headers whose answer goes to the file at path.
    int getDataRequest(const std::string& url, const std::string& text, std::unique_ptr<NorvaServiceCMD>& cmd,
                       const std::string& path, UINT64& requestRef, NorvaCompletion completion);
    int putDataRequest(const std::string& url, const NorvaHeaders& headers, const std::string& body,
                       std::unique_ptr<NorvaServiceCMD>& cmd, UINT64& requestRef, NorvaCompletion completion);
    // A PUT of the file at filePath: -1 for an empty path, -403 when it
    // cannot be opened for reading.
    int putDataRequest(const std::string& url, const NorvaHeaders& headers,
                       std::unique_ptr<NorvaServiceCMD>& cmd, const std::string& filePath, UINT64& requestRef,
                       NorvaCompletion completion);
    int deleteDataRequest(const std::string& url, const NorvaHeaders& headers, const std::string& body,
                          std::unique_ptr<NorvaServiceCMD>& cmd, UINT64& requestRef,
                          NorvaCompletion completion);

    // Records.
    void addARGS(NorvaServiceArgs* args);
    // Unlinks the record and frees it with its command; nothing for null or
    // a record not in the list.
    void cleanupARGS(NorvaServiceArgs* args);
    // 0 or -3; draws the reference, passing over references in use.
    int createRequestInfo(HttpRequest* request, NorvaServiceArgs* args, unsigned int cmdKey,
                          UINT64& requestRef);
    void deleteRequestInfo(UINT64 requestRef);
    // After the completion: frees the framework request and the records.
    void cleanRequest(UINT64 requestRef);
    UINT64 getReferenceID(const HttpRequest* request) const;
    UINT64 getMagicID() const;

    // 600 cancelled, 700 already cancelled, -9 unknown (or a download
    // already answered, or a request whose completion is under way), -15 an
    // operation that cannot be cancelled.
    int setCancelStatus(UINT64 requestRef);
    bool getCancelStatus(UINT64 requestRef) const;
    bool getRespondStatus(UINT64 requestRef) const;
    bool getRequestedStatus(UINT64 requestRef) const;
    void setRespondStatus(UINT64 requestRef);
    // Marks the completion under way (and the answer come, if responded).
    void setCompleting(UINT64 requestRef, bool responded);
    void setRequestedStatus(UINT64 requestRef);

    void flushHttpRequests();
    void flushHttpRequests(const HttpRequest* request);

    // The framework's callback of every request the service queues.
    static void cbNorvaFnCallback(SESSION_STATUS status, HttpRequest* request, void* args);

    // Texts.
    static std::string int2str(unsigned int value);
    static std::string space2Char(std::string& text);

    // The answer envelope: 0 for a "stat" starting with "OK" (any case) and
    // an empty "err"; otherwise a status from the error code n: n + 9000
    // below -9000, else -9000 - n, and -9000 where that would be 0.
    static int ExtractErrorCodeInInt(const std::string& stat, const Json::Value& err, std::string& msg);
    static int ExtractErrorCodeInInt(const std::string& payload, std::string& msg);
    // Service statuses of an HTTP code or an error-code text.
    static int getNorvaSTATUS(HTTP_RESPONSE_CODE code);
    static int getNorvaSTATUS(const std::string& code);
    // The plug-in status of a service or transport status.
    static int getBrastleSTATUS(GSTATUS status);
    static bool HasHTTPOKStatus(HTTP_RESPONSE_CODE code);

private:
    // What an issue function asks for: a body, or a file (the body of a PUT,
    // the target of a GET).
    struct Build {
        HTTP_REQUEST_TYPE type;
        const std::string& url;
        const NorvaHeaders* headers;
        const std::string* body;
        const std::string* filePath;
    };
    // The common steps of the issue functions.
    int issue(const char* function, const Build& build, std::unique_ptr<NorvaServiceCMD>& cmd,
              UINT64& requestRef, NorvaCompletion completion);
    NorvaRequestInfo* find(UINT64 requestRef) const;
    // Unlinks the record; null when there is none.
    NorvaRequestInfo* take(UINT64 requestRef);
    void release(std::unique_ptr<NorvaServiceCMD> cmd);

    mutable std::mutex m_sessionMutex;
    mutable std::mutex m_requestMutex;
    std::condition_variable m_drained;
    std::string m_name;
    std::string m_baseUrl;
    std::string m_sessionToken;
    WNVSession m_session;
    std::list<NorvaServiceArgs*> m_argsList;
    std::map<UINT64, NorvaRequestInfo*> m_requestMap;
    HttpDelegator* m_pDelegator = nullptr;
    UINT64 m_uMagicID = 0;
    int m_requestCounter = 0;
    // Set by the destructor: no request is issued any more.
    bool m_closing = false;
    NorvaCommandRelease m_release = nullptr;
    void* m_releaseOwner = nullptr;
};

}  // namespace W

#endif
