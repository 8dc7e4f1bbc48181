#ifndef QUORVEX_CONFIG_DISKSTOREFILES_H
#define QUORVEX_CONFIG_DISKSTOREFILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {
namespace config {

// The two file layouts of the disk store, as bytes in memory. Integers are
// 32 bits, least significant byte first; texts are raw bytes. Signatures are
// HMAC-SHA256 with the store's 16-byte key (32 bytes); a reader accepts a
// stored signature length of at most 64.
//
// Manifest ("manifest" in the store's root):
//   "v1.2" | count n | n x (name length L | name | signature flag (1 byte)
//   | encryption flag (1 byte) | size (signed)) | signature length | signature
// The signature covers the version, the count and, per context, the name,
// the two flags and the size, in file order; not the name lengths.
//
// Key file (one per value, named by its key):
//   signature length s (32 when signed, else 0) | signature | payload
// The payload is the value, or its AES-128-CBC encryption (PKCS#7 padding)
// with the store key and the fixed initialisation vector "_TKRW_VAULTBLOCK".
// The signature covers the payload only.
//
// The fixed IV, the one key for both AES and HMAC and the payload-only MAC
// are kept so that the files of earlier starts stay readable.
class DiskStoreFiles {
public:
    struct ContextRecord {
        std::string name;
        bool signature = false;
        bool encryption = false;
        int32_t size = 0;
    };

    enum Result {
        Ok,
        // Too short, more than MaxContexts contexts, a length past the end,
        // or a context name that is no plain file name.
        Damaged,
        IncompatibleVersion,
        UnexpectedSignatureSize,
        SignatureMismatch,
        DecryptFailed,
    };

    static constexpr uint32_t MaxSignatureSize = 64;
    static constexpr size_t MaxContexts = 16;
    static constexpr size_t KeySize = 16;

    static std::string writeManifest(const std::vector<ContextRecord>& contexts,
                                     const std::vector<unsigned char>& key);
    static Result readManifest(const std::string& bytes, const std::vector<unsigned char>& key,
                               std::vector<ContextRecord>& contexts);

    // The key file of a value: its payload encrypted when asked, signed when
    // asked. False when the encryption failed.
    static bool writeKeyFile(const std::string& value, bool encrypt, bool sign,
                             const std::vector<unsigned char>& key, std::string& file);
    // The value of a key file, its signature checked and its payload
    // decrypted when asked. A file shorter than 4 bytes plus its signature is
    // Damaged; a payload that does not decrypt is DecryptFailed.
    static Result readKeyFile(const std::string& file, bool checkSignature, bool decrypt,
                              const std::vector<unsigned char>& key, std::string& value);

    // A name that may stand for one file in one folder: not empty, not "."
    // or "..", without "/" or NUL.
    static bool isPlainFileName(const std::string& name);

private:
    // HMAC-SHA256 of a byte range.
    static std::string sign(const char* bytes, size_t length, const std::vector<unsigned char>& key);
    // AES-128-CBC with the fixed IV of a byte range, appended to out.
    static bool crypt(bool encrypt, const char* in, size_t length, const std::vector<unsigned char>& key,
                      std::string& out);
};

}  // namespace config
}  // namespace quorvex

#endif
