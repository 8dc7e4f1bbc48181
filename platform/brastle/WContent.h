#ifndef BRASTLE_WCONTENT_H
#define BRASTLE_WCONTENT_H

#include <list>
#include <string>

#include "WComment.h"
#include "WDateTime.h"
#include "WPerson.h"
#include "WResource.h"

namespace W {

// One item of a group: a picture or a story with its file, thumbnails,
// creator and comments.
class WContent : public WMediaResource {
public:
    ~WContent() override;
    void setType(const std::string& type) { m_type = type; }
    const std::string& getType() const { return m_type; }
    void setRegisterTime(const WDateTime& time) { m_registerTime = time; }
    const WDateTime& getRegisterTime() const { return m_registerTime; }
    void setCreateTime(const WDateTime& time) { m_createTime = time; }
    const WDateTime& getCreateTime() const { return m_createTime; }
    void setDescription(const std::string& description) { m_description = description; }
    const std::string& getDescription() const { return m_description; }
    void setCommentCount(unsigned count) { m_commentCount = count; }
    unsigned getCommentCount() const { return m_commentCount; }
    void setFileName(const std::string& name) { m_fileName = name; }
    const std::string& getFileName() const { return m_fileName; }
    void setSize(const std::string& size) { m_size = size; }
    const std::string& getSize() const { return m_size; }
    void setFormat(const std::string& format) { m_format = format; }
    const std::string& getFormat() const { return m_format; }
    void setResolution(const WSize& size) { m_resolution = size; }
    const WSize& getResolution() const { return m_resolution; }
    void setUser(const WPerson& user) { m_user = user; }
    const WPerson& getUser() const { return m_user; }
    void setThumbnails(const std::list<WMediaResource>& thumbnails) { m_thumbnails = thumbnails; }
    const std::list<WMediaResource>& getThumbnails() const { return m_thumbnails; }
    void setComments(const std::list<WComment>& comments) { m_comments = comments; }
    const std::list<WComment>& getComments() const { return m_comments; }

private:
    std::string m_type;
    WDateTime m_registerTime;
    WDateTime m_createTime;
    std::string m_description;
    unsigned m_commentCount = 0;
    std::string m_fileName;
    std::string m_size;
    std::string m_format;
    WSize m_resolution;
    WPerson m_user;
    std::list<WMediaResource> m_thumbnails;
    std::list<WComment> m_comments;
};

}  // namespace W

#endif
