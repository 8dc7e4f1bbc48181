#ifndef BRASTLE_WCOMMENT_H
#define BRASTLE_WCOMMENT_H

#include <string>

#include "WDateTime.h"
#include "WPerson.h"
#include "WResource.h"

namespace W {

// The sharing service's part of a comment.
class WVBComment {
public:
    virtual ~WVBComment();
    void setSize(const std::string& size) { m_size = size; }
    const std::string& getSize() const { return m_size; }
    void setRegisterDate(const WDateTime& date) { m_registerDate = date; }
    const WDateTime& getRegisterDate() const { return m_registerDate; }
    void setUser(const WPerson& user) { m_user = user; }
    const WPerson& getUser() const { return m_user; }

private:
    std::string m_size;
    WDateTime m_registerDate;
    WPerson m_user;
};

// A comment written on a content.
class WComment : public WResource, public WVBComment {
public:
    ~WComment() override;
    void setComment(const std::string& text) { m_comment = text; }
    const std::string& getComment() const { return m_comment; }

private:
    std::string m_comment;
};

}  // namespace W

#endif
