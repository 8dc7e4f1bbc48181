#include "FileSystem.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "AtomicFile.h"
#include "Log.h"
#include "NetworkMonitor.h"
#include "ShutdownWatcher.h"
#include "SystemThread.h"

namespace quorvex {
namespace device {

namespace {

const char kPlugin[] = "ZOKA401";
const char kVersion[] = "1.000";

bool makeFolders(const std::string& dir) {
    if (dir.empty() || dir == ".") return true;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(dir.substr(0, slash))) return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool insideRoot(const std::string& path, const std::string& root) {
    if (root.empty()) return false;
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (path == base) return true;
    return path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
           (base == "/" || path[base.size()] == '/');
}

}  // namespace

// One plug-in connection with its own lock: the framework client takes one
// caller at a time.
struct FileSystem::Connection {
    std::mutex mutex;
    std::unique_ptr<SystemPluginLink> link;
};

FileSystem::FileSystem(const Setup& setup) : m_setup(setup) {
    openConnections();
    m_videoProfiles = {ContentProfile(7), ContentProfile(8), ContentProfile(9), ContentProfile(14)};

    // The stereo profiles depend on the set and the screen attached to it.
    // The "Screen" plug-in answers with the bare number.
    auto yes = [](const std::string& reply) {
        return !reply.empty() && reply != "-1" && std::strtol(reply.c_str(), nullptr, 10) != 0;
    };
    bool effect = false;
    bool connected = false;
    if (std::unique_ptr<SystemPluginLink> screen = m_setup.links ? m_setup.links() : nullptr) {
        screen->open("Screen", kVersion, "Screen");
        effect = yes(screen->execute("Flag3DEffectSupport", "", "", "", ""));
        connected = yes(screen->execute("Flag3DTVConnect", "", "", "", ""));
        screen->close();
    }
    if (m_setup.hotelTvFlag == "false") {
        std::vector<ContentProfile>& list =
            effect && connected ? m_videoProfiles : m_unavailableVideoProfiles;
        list.push_back(ContentProfile(11));
        list.push_back(ContentProfile(12));
    }
    m_audioProfiles = {ContentProfile(0x6006), ContentProfile(0x6005)};
}

FileSystem::FileSystem(const Setup& setup, const std::string& systemDataPath)
    : m_setup(setup), m_systemDataPath(systemDataPath) {
    std::string dir = systemDataPath;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash == 0 ? 1 : slash);
    makeFolders(dir);
    openConnections();
    m_videoProfiles = {ContentProfile(7),  ContentProfile(8),  ContentProfile(9),
                       ContentProfile(11), ContentProfile(12), ContentProfile(14)};
    m_audioProfiles = {ContentProfile(0x6006), ContentProfile(0x6005)};
}

FileSystem::~FileSystem() {
    m_shutdownWatcher.reset();
    m_stopLocalContentWatcher = true;
    m_localContentWatcher.reset();
    m_monitor.reset();
}

void FileSystem::openConnections() {
    if (!m_setup.links) return;
    for (std::unique_ptr<Connection>* slot : {&m_general, &m_display, &m_store}) {
        slot->reset(new Connection());
        (*slot)->link = m_setup.links();
        if ((*slot)->link) (*slot)->link->open(kPlugin, kVersion, kPlugin);
    }
}

bool FileSystem::send(Connection* connection, const std::string& command, const std::string& p1,
                      std::string& text) {
    text.clear();
    if (!connection || !connection->link) return false;
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(connection->mutex);
        reply = connection->link->execute(command, p1, "", "", "");
    }
    if (reply.empty()) return false;
    text = reply.substr(1);
    return reply[0] == 'S';
}

bool FileSystem::generalCommand(const std::string& command, std::string& text, const std::string& p1) {
    return send(m_general.get(), command, p1, text);
}

void FileSystem::setIdentity(int32_t type, const std::string& esn) {
    std::lock_guard<std::mutex> lock(m_identityMutex);
    m_authenticationType = type;
    m_esn = esn;
}

void FileSystem::init(const std::shared_ptr<EventDispatcher>& dispatcher) {
    {
        std::lock_guard<std::mutex> lock(m_dispatcherMutex);
        m_dispatcher = dispatcher;
    }
    if (!m_monitor) {
        m_monitor.reset(new NetworkMonitor(*this));
        m_monitor->Start();
        m_monitor->WaitRunning();
    }
    if (!m_localContentWatcher) {
        m_stopLocalContentWatcher = false;
        m_localContentWatcher.reset(new SystemThread(this, &FileSystem::watchLocalContent));
    }
    if (!m_shutdownWatcher) {
        m_shutdownWatcher.reset(new ShutdownWatcher(m_setup.quitApplication));
        m_shutdownWatcher->start();
    }
}

void FileSystem::shutdown() {
    for (std::unique_ptr<Connection>* slot : {&m_general, &m_display, &m_store}) {
        if (!*slot) continue;
        {
            std::lock_guard<std::mutex> lock((*slot)->mutex);
            if ((*slot)->link) (*slot)->link->close();
        }
        slot->reset();
    }
    m_stopLocalContentWatcher = true;
    m_localContentWatcher.reset();
    m_monitor.reset();
    std::lock_guard<std::mutex> lock(m_dispatcherMutex);
    m_dispatcher.reset();
}

void FileSystem::raise(void (EventDispatcher::*event)()) {
    std::shared_ptr<EventDispatcher> dispatcher;
    {
        std::lock_guard<std::mutex> lock(m_dispatcherMutex);
        dispatcher = m_dispatcher;
    }
    if (dispatcher) ((*dispatcher).*event)();
}

int32_t FileSystem::getThreadPriority(int32_t index) {
    return index == 6 || index == 9 || index == 10 ? 80 : 0;
}

void FileSystem::reseedSslEntropy() {
    unsigned char bytes[64];
    ssize_t got;
    do {
        got = ::getrandom(bytes, sizeof bytes, 0);
    } while (got < 0 && errno == EINTR);
    if (got > 0) RAND_add(bytes, static_cast<int>(got), 0.0);
}

uint32_t FileSystem::getRandomValue() {
    uint32_t value = 0;
    unsigned char* out = reinterpret_cast<unsigned char*>(&value);
    size_t have = 0;
    while (have < sizeof value) {
        const ssize_t got = ::getrandom(out + have, sizeof value - have, 0);
        if (got > 0) {
            have += static_cast<size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // The kernel's generator is the one source here: a value made up
            // of zeros would be taken for a random one.
            if (RAND_bytes(out, sizeof value) == 1) return value;
            base::Log::error(TRACE_DPI, "No random source: %s", std::strerror(errno));
            std::abort();
        }
    }
    return value;
}

std::string FileSystem::storeText(const StoreMap& map) {
    auto escape = [](const std::string& in, std::string& out) {
        for (char c : in) {
            if (c == '\\')
                out += "\\\\";
            else if (c == '\n')
                out += "\\n";
            else
                out += c;
        }
        out += '\n';
    };
    std::string text;
    for (const auto& entry : map) {
        escape(entry.first, text);
        escape(entry.second, text);
    }
    return text;
}

ISystem::StoreMap FileSystem::parseStoreText(const std::string& text) {
    auto unescape = [](const std::string& in) {
        std::string out;
        out.reserve(in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] == '\\' && i + 1 < in.size() && (in[i + 1] == 'n' || in[i + 1] == '\\')) {
                out += in[i + 1] == 'n' ? '\n' : '\\';
                ++i;
            } else {
                out += in[i];
            }
        }
        return out;
    };
    StoreMap map;
    size_t pos = 0;
    while (true) {
        const size_t keyEnd = text.find('\n', pos);
        if (keyEnd == std::string::npos) break;
        const std::string key = text.substr(pos, keyEnd - pos);
        pos = keyEnd + 1;
        const size_t valueEnd = text.find('\n', pos);
        const std::string value =
            text.substr(pos, valueEnd == std::string::npos ? std::string::npos : valueEnd - pos);
        pos = valueEnd == std::string::npos ? text.size() : valueEnd + 1;
        map[unescape(key)] = unescape(value);
    }
    return map;
}

ZVErr FileSystem::storeEncrypted(const StoreMap& map) {
    std::string text;
    const bool ok = send(m_store.get(), "storeEncrypted", storeText(map), text);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (ok) return ZVErr(ZVErr_OK);
    if (text == "nospace") return ZVErr(ZVErr_NoMemory);
    return ZVErr(ZVErr_IOError);
}

ISystem::StoreMap FileSystem::loadEncrypted() {
    std::string text;
    if (!generalCommand("loadEncrypted", text)) return StoreMap();
    return parseStoreText(text);
}

void FileSystem::flush() {
    // The services keep no map of their own on this device: writing the
    // empty one would wipe what the file holds.
    if (m_storeMap.empty() || m_systemDataPath.empty()) return;
    std::string text;
    for (const auto& entry : m_storeMap) text += entry.first + "\n" + entry.second + "\n";
    base::AtomicFile::write(m_systemDataPath, text, 0600);
}

void FileSystem::setRegistered(bool registered) {
    const std::string& marker = m_setup.paths.activatedMarker;
    std::string ignored;
    if (registered) {
        const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        generalCommand("setRegistered", ignored, "1");
    } else {
        ::unlink(marker.c_str());
        generalCommand("setRegistered", ignored, "0");
    }
}

std::string FileSystem::getEsn() {
    std::lock_guard<std::mutex> lock(m_identityMutex);
    return m_esn;
}

bool FileSystem::getDeviceModel(std::string& model) {
    std::string text;
    if (!generalCommand("getDeviceModel", text)) return false;
    model = text;
    return true;
}

std::string FileSystem::getDeviceType() {
    std::string model;
    getDeviceModel(model);
    return model;
}

std::string FileSystem::cached(CachedText& cache, const std::string& command, const char* suffix) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.fetched) {
        std::string text;
        // A failed command is asked again next time.
        if (!generalCommand(command, text)) return std::string();
        cache.text = text + suffix;
        cache.fetched = true;
    }
    return cache.text;
}

std::string FileSystem::getLanguage() {
    std::string language = cached(m_language, "getLanguage", "");
    bool afterDash = false;
    for (char& c : language) {
        if (c == '_') c = '-';
        if (afterDash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (c == '-') afterDash = true;
    }
    return language;
}

std::string FileSystem::getSoftwareVersion() {
    return cached(m_softwareVersion, "getSoftwareVersion", "-S/2/EMP Ver:1061.0");
}

std::string FileSystem::getFriendlyName() {
    return cached(m_friendlyName, "getFriendlyName", "");
}

bool FileSystem::isScreensaverOn() {
    std::string text;
    if (!generalCommand("isScreensaverOn", text)) return false;
    return std::strtol(text.c_str(), nullptr, 10) != 0;
}

ISystem::Capability FileSystem::getCapability() {
    Capability c = m_setup.options.capability();
    c.videoProfiles = m_videoProfiles;
    c.audioProfiles = m_audioProfiles;
    c.unavailableVideoProfiles = m_unavailableVideoProfiles;
    c.unavailableAudioProfiles = m_unavailableAudioProfiles;
    return c;
}

void FileSystem::notifyPlaybackState(int32_t state, int64_t time) {
    const char* status = state == 4 ? "1" : state == 5 ? "2" : state == 6 ? "3" : "0";
    std::string ignored;
    send(m_display.get(), "DisplayVFD_Status", status, ignored);
    if (state == 4 && time != 0) send(m_display.get(), "DisplayVFD_Time", std::to_string(time), ignored);
    generalCommand(state == 4 ? "DisableScreenSaver" : "EnableScreenSaver", ignored);
}

std::string FileSystem::localContentPath() {
    std::lock_guard<std::mutex> lock(m_localMutex);
    return m_localContentPath;
}

void FileSystem::hasLocalContent(bool& available) {
    available = !localContentPath().empty();
}

bool FileSystem::parseNotifierRecord(const unsigned char (&record)[132], int32_t& action, std::string& path) {
    std::memcpy(&action, record, sizeof action);
    const char* bytes = reinterpret_cast<const char*>(record + 4);
    const size_t length = ::strnlen(bytes, 128);
    if (length == 128) return false;
    path.assign(bytes, length);
    return true;
}

bool FileSystem::handleNotifierRecord(int32_t action, const std::string& path) {
    const std::string& link = m_setup.paths.localContentLink;
    if (action == 0) {
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved)) {
            base::Log::error(TRACE_DPI, "Local content path cannot be resolved");
            return false;
        }
        bool allowed = false;
        for (const std::string& root : m_setup.paths.localContentRoots) {
            char rootResolved[PATH_MAX];
            if (::realpath(root.c_str(), rootResolved) && insideRoot(resolved, rootResolved)) allowed = true;
        }
        if (!allowed) {
            base::Log::error(TRACE_DPI, "Local content path outside the media folders refused");
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(m_localMutex);
            m_localContentPath = path;
        }
        // A fresh link takes the old one's name in one step, so readers see
        // either the old target or the new one.
        const std::string temporary = link + ".new";
        ::unlink(temporary.c_str());
        if (::symlink(resolved, temporary.c_str()) != 0 || ::rename(temporary.c_str(), link.c_str()) != 0) {
            base::Log::error(TRACE_DPI, "Failed to symlink %d", errno);
            ::unlink(temporary.c_str());
        }
        raise(&EventDispatcher::localContentChanged);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_localMutex);
        if (path != m_localContentPath) return false;
        m_localContentPath.clear();
    }
    ::unlink(link.c_str());
    raise(&EventDispatcher::localContentChanged);
    return true;
}

void FileSystem::watchLocalContent() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& socketPath = m_setup.paths.notifierSocket;
    bool connected = socketPath.size() < sizeof address.sun_path;
    if (connected) {
        std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    if (connected) {
        // Only the TV's notifier may steer the local content.
        struct ucred peer;
        socklen_t length = sizeof peer;
        const uid_t allowed =
            m_setup.paths.notifierUid < 0 ? ::getuid() : static_cast<uid_t>(m_setup.paths.notifierUid);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != allowed) {
            base::Log::error(TRACE_DPI, "Local content notifier of another user refused");
            connected = false;
        }
    }
    if (!connected) m_stopLocalContentWatcher = true;
    if (connected) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
    unsigned char record[132];
    while (!m_stopLocalContentWatcher) {
        const ssize_t peeked = ::recv(fd, record, sizeof record, MSG_PEEK);
        if (peeked == 0) break;
        if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        if (peeked < static_cast<ssize_t>(sizeof record)) {
            pause();
            continue;
        }
        if (::recv(fd, record, sizeof record, 0) != static_cast<ssize_t>(sizeof record)) break;
        while (!m_stopLocalContentWatcher && m_setup.applicationReady && !m_setup.applicationReady()) pause();
        if (m_stopLocalContentWatcher) break;
        int32_t action;
        std::string path;
        if (!parseNotifierRecord(record, action, path)) {
            base::Log::error(TRACE_DPI, "Local content record without an end refused");
            continue;
        }
        handleNotifierRecord(action, path);
    }
    ::close(fd);
}

std::vector<ISystem::NetworkInterface> FileSystem::getNetworkInterfaces() {
    return NetworkMonitor::interfaces(m_setup.paths);
}

std::vector<std::string> FileSystem::getDnsServers() {
    return NetworkMonitor::dnsServers(m_setup.paths.resolvConf);
}

}  // namespace device
}  // namespace quorvex
