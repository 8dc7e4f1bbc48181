#ifndef QUORVEX_MP4PARSER_BOXTYPES_H
#define QUORVEX_MP4PARSER_BOXTYPES_H

#include <array>
#include <cstdint>

namespace quorvex {
namespace containerlib {
namespace mp4parser {

// A four-character code, first character in the most significant byte.
constexpr uint32_t fourCC(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 | static_cast<uint8_t>(text[3]);
}

namespace boxtype {
constexpr uint32_t UUID = fourCC("uuid");
constexpr uint32_t FTYP = fourCC("ftyp");
constexpr uint32_t MOOV = fourCC("moov");
constexpr uint32_t MDAT = fourCC("mdat");
constexpr uint32_t MOOF = fourCC("moof");
constexpr uint32_t MVHD = fourCC("mvhd");
constexpr uint32_t TRAK = fourCC("trak");
constexpr uint32_t MVEX = fourCC("mvex");
constexpr uint32_t PSSH = fourCC("pssh");
constexpr uint32_t TKHD = fourCC("tkhd");
constexpr uint32_t MDIA = fourCC("mdia");
constexpr uint32_t MDHD = fourCC("mdhd");
constexpr uint32_t HDLR = fourCC("hdlr");
constexpr uint32_t MINF = fourCC("minf");
constexpr uint32_t VMHD = fourCC("vmhd");
constexpr uint32_t SMHD = fourCC("smhd");
constexpr uint32_t DINF = fourCC("dinf");
constexpr uint32_t STBL = fourCC("stbl");
constexpr uint32_t DREF = fourCC("dref");
constexpr uint32_t URL_ = fourCC("url ");
constexpr uint32_t URN_ = fourCC("urn ");
constexpr uint32_t STSD = fourCC("stsd");
constexpr uint32_t STTS = fourCC("stts");
constexpr uint32_t CTTS = fourCC("ctts");
constexpr uint32_t STSZ = fourCC("stsz");
constexpr uint32_t STSC = fourCC("stsc");
constexpr uint32_t STCO = fourCC("stco");
constexpr uint32_t SGPD = fourCC("sgpd");
constexpr uint32_t PASP = fourCC("pasp");
constexpr uint32_t AVCC = fourCC("avcC");
constexpr uint32_t MVCC = fourCC("mvcC");
constexpr uint32_t ESDS = fourCC("esds");
constexpr uint32_t OVSP = fourCC("ovsp");
constexpr uint32_t SINF = fourCC("sinf");
constexpr uint32_t FRMA = fourCC("frma");
constexpr uint32_t SCHM = fourCC("schm");
constexpr uint32_t SCHI = fourCC("schi");
constexpr uint32_t TENC = fourCC("tenc");
constexpr uint32_t MEHD = fourCC("mehd");
constexpr uint32_t TREX = fourCC("trex");
constexpr uint32_t MFHD = fourCC("mfhd");
constexpr uint32_t TRAF = fourCC("traf");
constexpr uint32_t TFHD = fourCC("tfhd");
constexpr uint32_t TRUN = fourCC("trun");
constexpr uint32_t SENC = fourCC("senc");
constexpr uint32_t SDTP = fourCC("sdtp");
constexpr uint32_t SBGP = fourCC("sbgp");
constexpr uint32_t MFRA = fourCC("mfra");
constexpr uint32_t TFRA = fourCC("tfra");
constexpr uint32_t MFRO = fourCC("mfro");
constexpr uint32_t SIDX = fourCC("sidx");
// Handler types, sample groupings and brands.
constexpr uint32_t VIDE = fourCC("vide");
constexpr uint32_t SOUN = fourCC("soun");
constexpr uint32_t SCNM = fourCC("scnm");
constexpr uint32_t DASH = fourCC("dash");
}  // namespace boxtype

// The 16 bytes of a "uuid" box's extended type, in file order.
typedef std::array<uint8_t, 16> UuidBytes;

namespace boxuuid {
constexpr UuidBytes PIFF_PSSH = {0xd0, 0x8a, 0x4f, 0x18, 0x10, 0xf3, 0x4a, 0x82,
                                 0xb6, 0xc8, 0x32, 0xd8, 0xab, 0xa1, 0x83, 0xd3};
constexpr UuidBytes PIFF_TENC = {0x89, 0x74, 0xdb, 0xce, 0x7b, 0xe7, 0x4c, 0x51,
                                 0x84, 0xf9, 0x71, 0x48, 0xf9, 0x88, 0x25, 0x54};
constexpr UuidBytes PIFF_SENC = {0xa2, 0x39, 0x4f, 0x52, 0x5a, 0x9b, 0x4f, 0x14,
                                 0xa2, 0x44, 0x6c, 0x42, 0x7c, 0x64, 0x8d, 0xf4};
constexpr UuidBytes QUORVEX_HEADER = {'Q', 'u', 'o', 'r', 'v', 'e', 'x', 'P',
                                      'i', 'f', 'f', 'S', 't', 'r', 'm', '!'};
constexpr UuidBytes QUORVEX_INDEX = {'Q', 'u', 'o', 'r', 'v', 'e', 'x', 'P',
                                     'i', 'f', 'f', 'I', 'n', 'd', 'e', 'x'};
constexpr UuidBytes QUORVEX_TRACK_INDEX = {'Q', 'u', 'o', 'r', 'v', 'e', 'x', 'T',
                                           'r', 'a', 'k', 'I', 'n', 'd', 'e', 'x'};
}  // namespace boxuuid

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex

#endif
