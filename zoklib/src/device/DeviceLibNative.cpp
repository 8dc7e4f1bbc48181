#include "DeviceLibNative.h"

#include <mutex>
#include <stdexcept>

#include "Configuration.h"
#include "ESManagerNative.h"
#include "OxtaCryptoFactory.h"
#include "PresharedFileSystem.h"
#include "SystemDataCredentials.h"
#include "X509FileSystem.h"

namespace quorvex {
namespace device {

namespace {

struct HotelFlag {
    std::mutex mutex;
    std::string text = "false";
};

HotelFlag& hotelFlag() {
    static HotelFlag flag;
    return flag;
}

}  // namespace

std::string hotelTvFlag() {
    std::lock_guard<std::mutex> lock(hotelFlag().mutex);
    return hotelFlag().text;
}

void setHotelTvFlag(const std::string& flag) {
    std::lock_guard<std::mutex> lock(hotelFlag().mutex);
    hotelFlag().text = flag;
}

std::string DeviceLibNative::systemDataPath(const std::string& writeDataPath) {
    return writeDataPath + "/zok/systemData" + ".secure";
}

DeviceLibNative::DeviceLibNative(const DeviceOptions& options, const FileSystem::Setup& setup,
                                 const std::string& dataPath) {
    FileSystem::Setup s = setup;
    s.options = options;
    s.hotelTvFlag = hotelTvFlag();
    if (!options.x509CertFile.empty() && !options.x509KeyFile.empty())
        m_system = std::make_shared<X509FileSystem>(options.x509CertFile, options.x509KeyFile, dataPath, s);
    else if (options.modelGroupKey && s.hotelTvFlag == "true")
        m_system = std::make_shared<ModelGroupFileSystem>(s);
    else
        m_system = std::make_shared<PresharedFileSystem>(s);
    buildServices(options);
}

DeviceLibNative::DeviceLibNative(std::shared_ptr<ISystem> system, const DeviceOptions& options)
    : m_system(std::move(system)) {
    buildServices(options);
}

void DeviceLibNative::buildServices(const DeviceOptions& options) {
    m_bufferManager =
        std::make_shared<BufferManagerNative>(static_cast<uint32_t>(options.audioBufferPoolSize),
                                              static_cast<uint32_t>(options.videoBufferPoolSize));
    m_esManager = std::make_shared<esplayer::ESManagerNative>();
}

DeviceLibNative::~DeviceLibNative() {
    m_cryptoFactory.reset();
    m_esManager.reset();
    m_bufferManager.reset();
    m_system.reset();
    m_audioMixer.reset();
    if (m_ownsOptions) DeviceOptions::release();
}

std::shared_ptr<crypto::ICryptoFactory> DeviceLibNative::getCryptoFactory() {
    base::ScopedMutex lock(m_mutex);
    if (!m_cryptoFactory && m_owner)
        m_cryptoFactory = std::make_shared<oxta::OxtaCryptoFactory>(
            m_system, std::make_shared<config::SystemDataCredentials>(*m_owner));
    return m_cryptoFactory;
}

void DeviceLibNative::attachStores(config::StoreOwner* owner) {
    base::ScopedMutex lock(m_mutex);
    m_owner = owner;
    // The factory reads through the owner it was made for.
    m_cryptoFactory.reset();
}

DeviceLibNative* createDeviceLib() {
    const DeviceOptions* options = DeviceOptions::current();
    if (!options) throw std::logic_error("device options not parsed");
    std::unique_ptr<DeviceLibNative> lib(new DeviceLibNative(
        *options, FileSystem::Setup(), DeviceLibNative::systemDataPath(base::Configuration::varPath)));
    lib->m_ownsOptions = true;
    return lib.release();
}

}  // namespace device
}  // namespace quorvex
