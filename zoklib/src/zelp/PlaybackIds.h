#ifndef QUORVEX_ZELP_PLAYBACKIDS_H
#define QUORVEX_ZELP_PLAYBACKIDS_H

#include <cstdint>
#include <string>

#include "Entity.h"
#include "ZelpElementNames.h"

namespace quorvex {
namespace zelp {

// "movieid": the 32-bit id of a title.
class MovieId : public archiving::PrimitiveEntity<uint32_t> {
public:
    explicit MovieId(const std::string& namespacePrefix, uint32_t id = 0)
        : PrimitiveEntity(namespacePrefix, names::movieId::movieid, id) {}
};

// "downloadableid": the opaque text that names one downloadable stream.
class DownloadableId : public archiving::PrimitiveEntity<std::string> {
public:
    explicit DownloadableId(const std::string& namespacePrefix, const std::string& id = std::string())
        : PrimitiveEntity(namespacePrefix, names::downloadableId::downloadableid, id) {}
};

}  // namespace zelp
}  // namespace quorvex

#endif
