#ifndef BRASTLE_WGROUP_H
#define BRASTLE_WGROUP_H

#include <string>

#include "WPerson.h"
#include "WResource.h"

namespace W {

// A circle of members with its image, its master and its counts.
class WGroup : public WResource {
public:
    ~WGroup() override;
    void setName(const std::string& name) { m_name = name; }
    const std::string& getName() const { return m_name; }
    void setDescription(const std::string& description) { m_description = description; }
    const std::string& getDescription() const { return m_description; }
    void setImageUrl(const std::string& url) { m_imageUrl = url; }
    const std::string& getImageUrl() const { return m_imageUrl; }
    void setImage(const WMediaResource& image) { m_image = image; }
    const WMediaResource& getImage() const { return m_image; }
    void setMaster(const WPerson& master) { m_master = master; }
    const WPerson& getMaster() const { return m_master; }
    void setTotalCount(unsigned count) { m_totalCount = count; }
    unsigned getTotalCount() const { return m_totalCount; }
    void setPhotoCount(unsigned count) { m_photoCount = count; }
    unsigned getPhotoCount() const { return m_photoCount; }
    void setAudioCount(unsigned count) { m_audioCount = count; }
    unsigned getAudioCount() const { return m_audioCount; }
    void setVideoCount(unsigned count) { m_videoCount = count; }
    unsigned getVideoCount() const { return m_videoCount; }
    void setCommentCount(unsigned count) { m_commentCount = count; }
    unsigned getCommentCount() const { return m_commentCount; }

private:
    std::string m_name;
    std::string m_description;
    std::string m_imageUrl;
    WMediaResource m_image;
    WPerson m_master;
    unsigned m_totalCount = 0;
    unsigned m_photoCount = 0;
    unsigned m_audioCount = 0;
    unsigned m_videoCount = 0;
    unsigned m_commentCount = 0;
};

}  // namespace W

#endif
