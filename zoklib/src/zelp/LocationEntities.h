#ifndef QUORVEX_ZELP_LOCATIONENTITIES_H
#define QUORVEX_ZELP_LOCATIONENTITIES_H

#include <cstdint>
#include <memory>
#include <string>

#include "DownloadableEntities.h"
#include "Entity.h"

namespace quorvex {
namespace zelp {

// Where the streams of an authorisation answer come from, and the answer's
// other lists. Reading follows the rules of the downloadable entities.

// "location": a group of content servers.
class LocationEntity : public archiving::Entity {
public:
    explicit LocationEntity(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    std::string locationId;
    uint32_t rank = 0;
    uint32_t level = 0;
    uint32_t weight = 0;
};

// "cdn": a CDN that the URLs name by their "cdnid".
class CdnEntity : public archiving::Entity {
public:
    explicit CdnEntity(const std::string& namespacePrefix);

    // "lowgrade" is read even when a required child is missing.
    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    std::string name;
    uint32_t cdnId = 0;
    std::string locationId;
    std::string cdnType;
    uint32_t rank = 0;
    bool lowGrade = false;
};

// "streamingparam": a free-form name and value.
class StreamingParamsEntity : public archiving::Entity {
public:
    explicit StreamingParamsEntity(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    std::string name;
    std::string value;
};

// "trickplay": one set of trick-play images. Copies share the URL list.
class TrickPlayEntity : public archiving::Entity {
public:
    explicit TrickPlayEntity(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    uint32_t trickPlayId = 0;
    uint32_t size = 0;
    uint32_t interval = 0;
    ScreenEntity resolution;
    ScreenEntity pixelAspect;
    std::shared_ptr<UrlList> downloadUrls;
};

}  // namespace zelp
}  // namespace quorvex

#endif
