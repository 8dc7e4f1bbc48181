#ifndef QUORVEX_CONFIG_DISKSTORE_H
#define QUORVEX_CONFIG_DISKSTORE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleSink.h"
#include "Mutex.h"

namespace quorvex {
namespace config {

class SecureStore;

// Named byte values in files under "<cache-path>/diskstore", optionally
// signed (HMAC-SHA256) and encrypted (AES-128-CBC) with one 16-byte key kept
// in the secure store as "DISKSTORE/key". Values belong to contexts: up to 16
// reserved slots, each with its own folder, flags and byte budget. A signed
// manifest lists the contexts; the key list of each is read from its folder
// at start. A missing, foreign or wrongly signed manifest empties the store.
//
// Keys and context names are plain file names (no "/", NUL, "." or "..").
// Values are written through a synced temporary file renamed into place: a
// failed write leaves the old value and the index as they were.
//
// Every operation holds the store mutex for its whole run; any thread may
// call. The console command "/diskstore <context>" reports a context.
class DiskStore : public std::enable_shared_from_this<DiskStore> {
public:
    // The context id that stands for no context.
    static constexpr uint8_t NoContext = 255;
    static constexpr unsigned MaxContexts = 16;

    struct Context {
        bool inUse = false;
        bool signature = false;
        bool encryption = false;
        std::string name;
        int32_t size = 0;  // budget in bytes; negative: unlimited
        int32_t usedSize = 0;
        std::map<std::string, uint32_t> files;  // key to file size
    };

    // Handles "/diskstore <context>" with warn records in DISK_STORE.
    class CommandHandler : public base::Log::ConsoleSink::CommandHandler {
    public:
        explicit CommandHandler(DiskStore* store) : m_store(store) {}
        bool handleCommand(const std::string& line, std::string& reply) override;

    private:
        DiskStore* const m_store;
    };

    // Loads the key (made on first use) and the manifest, and registers the
    // console command. Without a random source for a new key the store stays
    // unusable: no context can be reserved. While the secure store refuses
    // to keep a new key, no context is reserved and no value written; each
    // try stores the key again.
    explicit DiskStore(std::shared_ptr<SecureStore> secureStore);
    ~DiskStore();

    // The id of the context, reserving a free slot when there is none of
    // that name; changed settings clear it. NoContext on failure.
    uint8_t createContext(const std::string& name, int32_t size, bool signature, bool encryption);
    uint8_t findContext(const std::string& name);
    void releaseContext(uint8_t id);
    // Deletes every value; the reservation stays. Always true.
    bool clearContext(uint8_t id);
    bool clearAllContexts();
    int32_t getContextSize(uint8_t id);
    int32_t getContextUsedSize(uint8_t id);
    // 0 for a budget of 0, -1 for an unlimited one, else what is left.
    int32_t getContextFreeSize(uint8_t id);
    // In byte order.
    std::vector<std::string> getKeys(uint8_t id);

    // Operations on values return false for an id that is not reserved and
    // for a key that is no plain file name.
    bool create(uint8_t id, const std::string& key, const std::string& value);
    // Bytes begin to end inclusive of the value; a negative begin reads from
    // the start, a negative or too large end to the end. A value that
    // cannot be read (missing file, damaged, wrongly signed, undecryptable)
    // is deleted and the read fails.
    bool read(uint8_t id, const std::string& key, std::string& out, int32_t begin, int32_t end);
    // The old value followed by the data, replacing the old one in one step.
    bool append(uint8_t id, const std::string& key, const std::string& data);
    bool remove(uint8_t id, const std::string& key);
    // Empties every context with a new key when the secure store lost the
    // old one; the reservations stay.
    void factoryReset();

private:
    Context* context(uint8_t id);
    std::string contextPath(const Context& context) const;
    // Takes the key from the secure store, or makes a new one and stores
    // it there; false without a key.
    bool loadKey();
    // Stores the key in the secure store; false (logged) when it refused.
    bool storeKey();
    // Whether the secure store keeps the key, storing it when it does not
    // yet: files under a key it lost could not be read by a later start.
    bool keyStored();
    void loadManifest();
    void syncManifest();
    void reset();
    void listFiles(Context& context);
    static void freeSlot(Context& context);
    bool makeDirectory(const std::string& path);
    static void removeDirectory(const std::string& path);

    std::shared_ptr<SecureStore> m_secureStore;
    base::Mutex m_mutex{MutexRank_DiskStore, "DiskStore"};
    std::vector<unsigned char> m_key;
    bool m_keyStored = false;
    std::string m_path;
    Context m_contexts[MaxContexts];
    std::shared_ptr<CommandHandler> m_commandHandler;
};

}  // namespace config
}  // namespace quorvex

#endif
