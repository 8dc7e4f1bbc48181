#ifndef QUORVEX_ZELP_CONTENTPROFILEENTITIES_H
#define QUORVEX_ZELP_CONTENTPROFILEENTITIES_H

#include <string>

#include "ContentProfile.h"
#include "Entity.h"

namespace quorvex {
namespace zelp {

// The one table of content-profile names: the name of a value, empty for a
// value that has none.
std::string contentProfileToName(ContentProfile profile);
// The value of a name (exact, case-sensitive); -1 for a name not listed.
ContentProfile contentProfileFromName(const std::string& name);

// A content-profile name carried as element text. The element says where the
// profile is used, not what kind it is: any table name converts.
class ContentProfileEntity : public archiving::PrimitiveEntity<std::string> {
public:
    ContentProfileEntity(const std::string& namespacePrefix, const std::string& element,
                         const std::string& name = std::string())
        : PrimitiveEntity(namespacePrefix, element, name) {}

    ContentProfile getContentProfile() const { return contentProfileFromName(getValue()); }
    // A value without a name gives the empty name.
    void setContentProfile(ContentProfile profile) { setValue(contentProfileToName(profile)); }
};

// "videoprofile"
class VideoProfileEntity : public ContentProfileEntity {
public:
    explicit VideoProfileEntity(const std::string& namespacePrefix, const std::string& name = std::string());
};

// "audioprofile"
class AudioProfileEntity : public ContentProfileEntity {
public:
    explicit AudioProfileEntity(const std::string& namespacePrefix, const std::string& name = std::string());
};

// "timedtextprofile"
class TimedTextProfileEntity : public ContentProfileEntity {
public:
    explicit TimedTextProfileEntity(const std::string& namespacePrefix,
                                    const std::string& name = std::string());
};

// "muxedprofile"
class MuxedProfileEntity : public ContentProfileEntity {
public:
    explicit MuxedProfileEntity(const std::string& namespacePrefix, const std::string& name = std::string());
};

}  // namespace zelp
}  // namespace quorvex

#endif
