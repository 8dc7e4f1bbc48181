// Downloads: a file the host names, and the content downloader of pictures.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <new>

#include "VBLog.h"
#include "VBService.h"
#include "WVBOAI.h"

namespace W {

namespace {

// The file name an address names: after the last "/" before the last "?".
std::string nameInAddress(const std::string& url) {
    const size_t query = url.rfind('?');
    const size_t end = query == std::string::npos ? url.size() : query;
    const size_t slash = end == 0 ? std::string::npos : url.rfind('/', end - 1);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return url.substr(start, end - start);
}

// A transfer's result: the file is what the host asked for.
int transferResult(SESSION_STATUS status, const HttpResponse& response, bool opened) {
    if (status != 0) return opened ? VBService::getBrastleSTATUS(status) : -403;
    const int code = response.getHttpResponseCode();
    if (code == 200) return opened ? 0 : -403;
    return VBService::getBrastleSTATUS(VBService::getVBSTATUS(code));
}

}  // namespace

int WVBOAI::download(const WContentProvider& provider, const std::string& url, const std::string& directory,
                     const std::string& fileName, FnVBDownload callback, void* userData,
                     WRequestStatus& status) {
    const unsigned int key = VBDirectDownloadCMD::kKey;
    if (!m_service) return -58;
    int result = 0;
    const std::string name = fileName.empty() ? nameInAddress(url) : fileName;
    if (!m_service->isLoggedIn())
        result = -202;
    else if (url.empty() || directory.empty())
        result = -1;
    else if (name.empty() || name == "." || name == "..")
        // Not a file in the folder.
        result = -1;
    else if (provider.getID() != m_provider.getID())
        result = -16;
    if (result != 0) {
        VB_LOG_ERROR(result);
        setWRequestStatus(key, 0, result, status);
        return result;
    }
    VBDirectDownloadCMD* command = new (std::nothrow) VBDirectDownloadCMD(m_provider);
    if (!command) {
        VB_LOG_ERROR(-3);
        setWRequestStatus(key, 0, -3, status);
        return -3;
    }
    command->url = url;
    command->filePath = directory + "/" + name;
    command->fileName = name;
    command->callback = callback;
    command->userData = userData;
    command->plugin = this;
    command->setCMDKey(key);
    addCMD(command);
    uint64_t reference = 0;
    result = m_service->retrieveFData(url, command, command->filePath, reference, &cbFnRequestCompleted);
    if (result != 0) VB_LOG_ERROR(result);
    setWRequestStatus(key, reference, result, status);
    return result;
}

uint64_t WVBOAI::cbVBDownloadDone(SESSION_STATUS status, const HttpResponse& response,
                                  VBDirectDownloadCMD* command, uint64_t reference) {
    return completion("cbVBDownloadDone", nullptr, command, response, reference, [&] {
        m_service->updateProgressStatus(reference);
        std::ifstream file(command->filePath, std::ios::binary);
        const int result = transferResult(status, response, file.is_open());
        if (!command->callback) return;
        // A transfer cancelled before its answer leaves no partial file.
        if (m_service->getCancelStatus(reference) && !m_service->getRespondStatus(reference) &&
            file.is_open()) {
            file.close();
            unlink(command->filePath.c_str());
        }
        command->callback(result, m_provider, command->fileName, reference, command->userData);
    });
}

std::string WVBOAI::makeDownloadFile(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_downloadLock);
    if (m_downloadFolder.empty()) {
        std::string folder = "/tmp/velbrook-" + std::to_string(getpid()) + "-XXXXXX";
        if (!mkdtemp(&folder[0])) return std::string();
        m_downloadFolder = folder;
    }
    // A name of the address's own, made unique; mkstemp creates it (0600).
    std::string path = m_downloadFolder + "/" + name.substr(0, 100) + ".XXXXXX";
    const int fd = mkstemp(&path[0]);
    if (fd < 0) return std::string();
    close(fd);
    return path;
}

int fnContentDownloader(const WMediaResource& resource, FnContentDownloaded completion, void* pluginObject,
                        void* userData) {
    WVBOAI* plugin = static_cast<WVBOAI*>(pluginObject);
    if (!plugin || !plugin->getService()) return -58;
    const std::string& url = resource.getResourceURL();
    if (url.empty()) {
        VB_LOG_ERROR(-1);
        return -1;
    }
    // The name after the last "/" of the whole address, up to its query.
    const size_t slash = url.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t query = url.find('?', start);
    const std::string path = plugin->makeDownloadFile(
        url.substr(start, query == std::string::npos ? std::string::npos : query - start));
    if (path.empty()) {
        VB_LOG_ERROR(-108);
        return -108;
    }
    VBDownloadCMD* command = new (std::nothrow) VBDownloadCMD(plugin->getContentProvider());
    if (!command) {
        unlink(path.c_str());
        VB_LOG_ERROR(-3);
        return -3;
    }
    command->resource = resource;
    command->filePath = path;
    command->callback = completion;
    command->userData = userData;
    command->plugin = plugin;
    command->setCMDKey(VBDownloadCMD::kKey);
    uint64_t reference = 0;
    const int result =
        plugin->getService()->retrieveFData(url, command, path, reference, &WVBOAI::cbFnRequestCompleted);
    if (result != 0) {
        unlink(path.c_str());
        VB_LOG_ERROR(result);
    }
    return result;
}

uint64_t WVBOAI::cbDownloadDone(SESSION_STATUS status, const HttpResponse& response, VBDownloadCMD* command,
                                uint64_t reference) {
    return completion("cbDownloadDone", nullptr, command, response, reference, [&] {
        m_service->updateProgressStatus(reference);
        std::ifstream file(command->filePath, std::ios::binary);
        const int result = transferResult(status, response, file.is_open());
        if (command->callback) {
            if (m_service->getCancelStatus(reference) && !m_service->getRespondStatus(reference) &&
                file.is_open())
                file.close();
            command->callback(result, m_provider, command->resource, file, command->userData);
        }
        // The host read the stream during its call; the file is not kept.
        file.close();
        unlink(command->filePath.c_str());
    });
}

}  // namespace W
