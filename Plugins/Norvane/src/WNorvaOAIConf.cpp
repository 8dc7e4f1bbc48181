// The service's configuration (genres, log settings, certification rule),
// the history reset and uploads, and the download.
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "WNorvaOAIPatterns.h"

namespace W {

namespace {

// "scheme://host:port" of an absolute URL in lower case, the port the
// scheme's own when none is given; "" when it has none or names a user.
std::string originOf(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return std::string();
    std::string name = url.substr(0, scheme);
    const size_t start = scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (authority.empty() || authority.find('@') != std::string::npos) return std::string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (authority.find(':', authority.rfind(']') == std::string::npos ? 0 : authority.rfind(']')) ==
        std::string::npos)
        authority += name == "https" ? ":443" : ":80";
    return name + "://" + authority;
}

bool isHttpUrl(const std::string& url) {
    return strncasecmp(url.c_str(), "https://", 8) == 0 || strncasecmp(url.c_str(), "http://", 7) == 0;
}

// A name that stays in its directory.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

int WNorvaOAI::getGenreList(FnNVGenreList callback, const std::string& checksum, void* userData,
                            WRequestStatus& status) {
    int refused = checkService(true, QUIET, __FUNCTION__);
    if (!refused && option("norva_country").empty()) refused = -1;
    return request<NorvaGetGenreListCMD>(
        __FUNCTION__, refused, callback, userData, GET, COMMON_GZIP, status,
        [&](NorvaGetGenreListCMD& cmd) { cmd.MakeURL(checksum, m_provider); });
}

UINT64 WNorvaOAI::cbGetGenreListDone(SESSION_STATUS status, const HttpResponse& response,
                                     NorvaGetGenreListCMD* cmd, UINT64 requestRef) {
    WContainer<WNVGenre> genres;
    WContainer<WNVRepGenre> representatives;
    std::string checksum;
    bool isNew = false;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) {
            return cmd->ParseGenreList(body, genres, representatives, checksum, isNew, requestRef);
        },
        [&](int result) {
            cmd->m_pfnCallback(result, genres, representatives, checksum, isNew, requestRef,
                               cmd->getUserData());
        });
}

int WNorvaOAI::getConfLog(FnNVLog callback, void* userData, WRequestStatus& status) {
    int refused = checkService(true, QUIET, __FUNCTION__);
    if (!refused && (option("norva_country").empty() || option("norva_headend").empty())) refused = -1;
    return request<NorvaGetConfLogCMD>(__FUNCTION__, refused, callback, userData, GET, COMMON, status,
                                       [&](NorvaGetConfLogCMD& cmd) { cmd.MakeURL(m_provider); });
}

UINT64 WNorvaOAI::cbGetConfLogDone(SESSION_STATUS status, const HttpResponse& response,
                                   NorvaGetConfLogCMD* cmd, UINT64 requestRef) {
    WNVLog log;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseConfLog(body, log); },
        [&](int result) { cmd->m_pfnCallback(result, log, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getCertificationRule(FnNVCertificationRule callback, void* userData, WRequestStatus& status) {
    int refused = checkService(true, QUIET, __FUNCTION__);
    if (!refused && option("norva_country").empty()) {
        NV_TRACE(0, "========= CountryCode is empty!!!!!!! \n");
        refused = -1;
    }
    return request<NorvaGetCertificationRuleCMD>(
        __FUNCTION__, refused, callback, userData, GET, COMMON, status,
        [&](NorvaGetCertificationRuleCMD& cmd) { cmd.MakeURL(m_provider); });
}

UINT64 WNorvaOAI::cbGetCertificationRuleDone(SESSION_STATUS status, const HttpResponse& response,
                                             NorvaGetCertificationRuleCMD* cmd, UINT64 requestRef) {
    WNVCertificationRule rule;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseCertificationRule(body, rule); },
        [&](int result) { cmd->m_pfnCallback(result, rule, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::resetHistory(FnNVResult callback, unsigned long time, void* userData, WRequestStatus& status) {
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && option("norva_country").empty()) refused = -1;
    return request<NorvaResetHistoryCMD>(
        __FUNCTION__, refused, callback, userData, PUT, COMMON, status,
        [&](NorvaResetHistoryCMD& cmd) { cmd.MakeURL(time, getTimeDifference(), m_provider); });
}

UINT64 WNorvaOAI::cbResetHistoryDone(SESSION_STATUS status, const HttpResponse& response,
                                     NorvaResetHistoryCMD* cmd, UINT64 requestRef) {
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseResetHistory(body); },
        [&](int result) { cmd->m_pfnCallback(result, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::checkUpload(FnNVTexts callback, void* userData, WRequestStatus& status) {
    int refused = checkService(true, QUIET, __FUNCTION__);
    if (!refused && (option("norva_country").empty() || option("norva_headend").empty() ||
                     option("norva_device_type").empty()))
        refused = -1;
    return request<NorvaCheckUploadCMD>(__FUNCTION__, refused, callback, userData, GET, COMMON, status,
                                        [&](NorvaCheckUploadCMD& cmd) { cmd.MakeURL(m_provider); });
}

UINT64 WNorvaOAI::cbCheckUploadDone(SESSION_STATUS status, const HttpResponse& response,
                                    NorvaCheckUploadCMD* cmd, UINT64 requestRef) {
    std::string url, fileName;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseCheckUpload(body, url, fileName); },
        [&](int result) { cmd->m_pfnCallback(result, url, fileName, requestRef, cmd->getUserData()); });
}

// The session's token and the application key go only to the service's
// own origin; another upload host gets the file and the plain fields.
int WNorvaOAI::sendChannel(FnNVResult callback, const std::string& url, const std::string& fileName,
                           void* userData, WRequestStatus& status) {
    const std::string path = option("norva_channelinfo_filepath");
    int refused = checkService(true, QUIET, __FUNCTION__);
    if (!refused && (url.empty() || fileName.empty() || path.empty())) refused = -1;
    const std::string origin = originOf(url);
    const bool own = !origin.empty() && m_pService && origin == originOf(m_pService->getBaseUrl());
    return request<NorvaSendChannelCMD>(
        __FUNCTION__, refused, callback, userData, PUT_FILE, own ? COMMON : PLAIN, status,
        [&](NorvaSendChannelCMD& cmd) {
            cmd.m_url = url;
            cmd.MakeURL(fileName, m_provider);
        },
        path);
}

UINT64 WNorvaOAI::cbSendChannelDone(SESSION_STATUS status, const HttpResponse& response,
                                    NorvaSendChannelCMD* cmd, UINT64 requestRef) {
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseSendChannel(body); },
        [&](int result) { cmd->m_pfnCallback(result, requestRef, cmd->getUserData()); });
}

// The answer goes to a temporary file beside the target, which takes the
// target's place only after a 200: a failed or cancelled download leaves
// whatever was there before.
int WNorvaOAI::download(const WContentProvider& provider, const std::string& url,
                        const std::string& directory, const std::string& fileName,
                        PFN_NORVA_URL_DOWNLOAD callback, void* userData, WRequestStatus& status) {
    int refused = checkService(false, QUIET, __FUNCTION__);
    const std::string name = fileName.empty() ? url.substr(url.rfind('/') + 1) : fileName;
    if (!refused && (url.empty() || directory.empty() || !isHttpUrl(url) || !isPlainName(name))) refused = -1;
    if (!refused && provider.getID() != m_provider.getID()) refused = -16;
    std::string part;
    if (!refused) {
        std::string pattern = directory + "/." + name + ".part-XXXXXX";
        const int fd = mkstemp(&pattern[0]);
        if (fd < 0) {
            refused = -403;
        } else {
            close(fd);
            part = pattern;
        }
    }
    bool handed = false;
    const int result = request<NorvaDownloadCMD>(
        __FUNCTION__, refused, callback, userData, GET_FILE, NONE, status,
        [&](NorvaDownloadCMD& cmd) {
            cmd.m_url = url;
            cmd.m_partPath = part;
            handed = true;
            cmd.MakeURL(url, directory + "/" + name, name);
        },
        part);
    // From its command on, the temporary file goes with the command.
    if (!handed && !part.empty()) unlink(part.c_str());
    return result;
}

UINT64 WNorvaOAI::cbDownloadDone(SESSION_STATUS status, const HttpResponse& response, NorvaDownloadCMD* cmd,
                                 UINT64 requestRef) {
    NV_TRACE(3, "[++ WNorvaOAI::cbDownloadDone]");
    WNorvaOAI& oai = *cmd->getOAI();
    const int code = response.getHttpResponseCode();
    int result;
    if (status != 0) {
        result = NorvaService::getBrastleSTATUS(status);
    } else if (code == 200) {
        result = rename(cmd->m_partPath.c_str(), cmd->m_localPath.c_str()) == 0 ? 0 : -403;
        if (result == 0) cmd->m_partPath.clear();
    } else if (code == 304) {
        result = access(cmd->m_localPath.c_str(), F_OK) == 0 ? 0 : -403;
    } else {
        result = NorvaService::getBrastleSTATUS(NorvaService::getNorvaSTATUS(code));
        if (result == 0) result = -16;
    }
    if (result != 0 && result != 600) NV_LOG_ERROR(result);
    // Gone before the callback: a caller acting on it finds no leftover.
    if (!cmd->m_partPath.empty()) {
        unlink(cmd->m_partPath.c_str());
        cmd->m_partPath.clear();
    }
    if (cmd->m_pfnCallback) {
        NorvaService* service = oai.getService();
        if (service && service->getCancelStatus(requestRef) && !service->getRespondStatus(requestRef)) {
            NV_TRACE(0, "[--WNorvaOAI::cbDownloadDone] Canceled");
            result = 600;
        }
        cmd->m_pfnCallback(result, oai.getContentProvider(), cmd->m_fileName, requestRef, cmd->getUserData());
    }
    NV_TRACE(3, "[--  WNorvaOAI::cbDownloadDone]");
    return requestRef;
}

}  // namespace W
