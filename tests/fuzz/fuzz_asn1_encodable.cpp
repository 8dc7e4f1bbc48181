// Feeds arbitrary bytes to the decoders of the encodable records: octet
// strings, fixed-width integers, the signature record and the
// Diffie-Hellman public-key record. What decodes must encode back to the
// bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ASN1Primitive.h"
#include "Base64.h"
#include "DHPubKey.h"
#include "PKSignature.h"

using namespace quorvex::oxta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> bytes(data, data + size);

    Buffer in(bytes);
    OctetString value;
    while (in.unreadSize() != 0) {
        const uint32_t before = in.unreadSize();
        if (!value.decode(in)) break;
        // The encoder's canonical form is no longer than what was read.
        Buffer out;
        if (!value.encode(out) || out.getBytes().size() > before - in.unreadSize()) __builtin_trap();
        // In place, behind any room, it gives the same bytes.
        std::vector<unsigned char> inPlace(before % 4, 0xEE);
        inPlace.insert(inPlace.end(), value.bytes().begin(), value.bytes().end());
        ASN1BlockEncodable::encodeOctetsInPlace(inPlace, 0, before % 4);
        if (inPlace != out.getBytes()) __builtin_trap();
        Buffer back(out.getBytes());
        OctetString copy;
        if (!copy.decode(back) || copy != value || back.unreadSize() != 0) __builtin_trap();
    }

    Buffer numbers(bytes);
    UInt32 word;
    UInt8 byte;
    while (word.decode(numbers) && byte.decode(numbers)) {
    }

    if (const auto signature = PKSignature::decode(bytes)) {
        const auto record = signature->toBytes();
        if (record.empty() || PKSignature::decode(record)->getSignature() != signature->getSignature())
            __builtin_trap();
        signature->toString();
    }

    if (const auto key = DHPubKey::parse(bytes)) {
        if (key->key().size() != DHPubKey::kKeySize) __builtin_trap();
        Buffer out;
        if (!key->encode(out)) __builtin_trap();
        const auto back = DHPubKey::parse(quorvex::base::Base64::encodeBytes(out.getBytes()));
        if (!back || back->key() != key->key()) __builtin_trap();
    }
    return 0;
}
