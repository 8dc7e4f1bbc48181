#ifndef QUORVEX_OXTA_CIPHERWRAPPER_H
#define QUORVEX_OXTA_CIPHERWRAPPER_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Buffer.h"
#include "CipherSpec.h"
#include "ICipherContext.h"
#include "Noncopyable.h"

namespace quorvex {
namespace oxta {

// The byte form of a symmetrically protected payload, the cipher envelope:
//   version  one byte: 0x00 Null (not encrypted), 0x01 Test (AES-128-ECB),
//            0x02 Full (AES-128-CBC); equal to the cipher specification's id
//   iv       octet string of exactly the specification's IV size (0x02 only)
//   body     octet string: the payload (0x00) or its PKCS#7-padded ciphertext
// and nothing after it. The layout is what the service speaks: it carries no
// message authentication code of its own. One shared instance per version.
class CipherWrapper : private base::Noncopyable {
public:
    // The envelope; empty when the context is for another specification or
    // encryption fails. const: one context serves one wrap at a time.
    std::vector<unsigned char> wrap(const std::vector<unsigned char>& payload,
                                    crypto::ICipherContext& cipher) const;
    // The same over a byte range, into envelope (content replaced, storage
    // reused); false, envelope empty, on failure.
    virtual bool wrapInto(const unsigned char* payload, size_t length, crypto::ICipherContext& cipher,
                          std::vector<unsigned char>& envelope) const;
    virtual unsigned char version() const = 0;
    // "CipherWrapper[Full:0x02]"
    virtual std::string toString() const;
    // The same instance.
    virtual bool operator==(const CipherWrapper& other) const { return this == &other; }
    virtual bool operator!=(const CipherWrapper& other) const { return !(*this == other); }
    virtual std::shared_ptr<const CipherSpec> cipherSpec() const = 0;
    virtual ~CipherWrapper() = default;
    // The payload from the fields after the version byte; empty on failure.
    std::vector<unsigned char> unwrapData(Buffer& in, crypto::ICipherContext& cipher) const;
    // The same into payload (content replaced, storage reused); false,
    // payload empty, on failure.
    virtual bool unwrapDataInto(Buffer& in, crypto::ICipherContext& cipher,
                                std::vector<unsigned char>& payload) const;
    // The same into a text, decrypted in place: its earlier bytes are written
    // over, not cleared first.
    virtual bool unwrapDataInto(Buffer& in, crypto::ICipherContext& cipher, std::string& payload) const;

    // The payload of an envelope of any registered and allowed version whose
    // specification is the context's; empty on any failure.
    static std::vector<unsigned char> unwrap(const unsigned char* envelope, size_t length,
                                             crypto::ICipherContext& cipher);
    // The same into payload (content replaced, storage reused); false,
    // payload empty, on failure.
    static bool unwrapInto(const unsigned char* envelope, size_t length, crypto::ICipherContext& cipher,
                           std::vector<unsigned char>& payload);
    static bool unwrapInto(const unsigned char* envelope, size_t length, crypto::ICipherContext& cipher,
                           std::string& payload);
    static std::shared_ptr<const CipherWrapper> getWrapper(unsigned char version);
    // The registry of versions is built on first use (or here) and may be
    // reset and built again. Neither may run while other threads wrap or
    // unwrap.
    static void initWrappers();
    static void resetWrappers();

    static std::shared_ptr<const CipherWrapper> null();
    static std::shared_ptr<const CipherWrapper> test();
    static std::shared_ptr<const CipherWrapper> full();

protected:
    explicit CipherWrapper(std::string name) : name_(std::move(name)) {}
    // The version and IV fields, and room for the body's determinant, in
    // envelope (content replaced), with capacity for a body of up to
    // bodyBound bytes.
    void startEnvelope(size_t bodyBound, const std::vector<unsigned char>& iv,
                       std::vector<unsigned char>& envelope) const;
    static const size_t kBodyRoom = 2;

private:
    std::string name_;
    static std::map<unsigned char, std::shared_ptr<const CipherWrapper>> wrappers_;
    static bool wrappersBuilt_;
};

// Version 0x00: the payload as it is; the cipher context plays no part.
class CipherWrapper00 : public CipherWrapper {
public:
    CipherWrapper00() : CipherWrapper("Null") {}
    bool wrapInto(const unsigned char* payload, size_t length, crypto::ICipherContext& cipher,
                  std::vector<unsigned char>& envelope) const override;
    unsigned char version() const override { return 0x00; }
    std::shared_ptr<const CipherSpec> cipherSpec() const override { return CipherSpec::none(); }
    bool unwrapDataInto(Buffer& in, crypto::ICipherContext& cipher,
                        std::vector<unsigned char>& payload) const override;
    bool unwrapDataInto(Buffer& in, crypto::ICipherContext& cipher, std::string& payload) const override;
};

// Version 0x01: AES-128 in ECB mode, no IV.
class CipherWrapper01 : public CipherWrapper {
public:
    CipherWrapper01() : CipherWrapper("Test") {}
    unsigned char version() const override { return 0x01; }
    std::shared_ptr<const CipherSpec> cipherSpec() const override { return CipherSpec::aes128Ecb(); }
};

// Version 0x02: AES-128 in CBC mode with a fresh random IV per envelope.
class CipherWrapper02 : public CipherWrapper {
public:
    CipherWrapper02() : CipherWrapper("Full") {}
    unsigned char version() const override { return 0x02; }
    std::shared_ptr<const CipherSpec> cipherSpec() const override { return CipherSpec::aes128Cbc(); }
};

}  // namespace oxta
}  // namespace quorvex

#endif
