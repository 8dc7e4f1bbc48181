#ifndef BRASTLE_WPERSON_H
#define BRASTLE_WPERSON_H

#include <string>

#include "WDateTime.h"
#include "WResource.h"

namespace W {

// The sharing service's view of a member.
class WVBUser {
public:
    virtual ~WVBUser();
    void setStatus(const std::string& status) { m_status = status; }
    const std::string& getStatus() const { return m_status; }
    void setStatusCode(const std::string& code) { m_statusCode = code; }
    const std::string& getStatusCode() const { return m_statusCode; }
    void setDelFlag(const std::string& flag) { m_delFlag = flag; }
    const std::string& getDelFlag() const { return m_delFlag; }
    void setRegisterDate(const WDateTime& date) { m_registerDate = date; }
    const WDateTime& getRegisterDate() const { return m_registerDate; }

private:
    std::string m_status;
    std::string m_statusCode;
    std::string m_delFlag;
    WDateTime m_registerDate;
};

// A person: a resource with a name, contacts and a photo.
class WPerson : public WResource, public WVBUser {
public:
    ~WPerson() override;
    void setName(const std::string& name) { m_name = name; }
    const std::string& getName() const { return m_name; }
    void setNickname(const std::string& nickname) { m_nickname = nickname; }
    const std::string& getNickname() const { return m_nickname; }
    void setPhoneNumber(const std::string& number) { m_phoneNumber = number; }
    const std::string& getPhoneNumber() const { return m_phoneNumber; }
    void setPhoto(const WMediaResource& photo) { m_photo = photo; }
    const WMediaResource& getPhoto() const { return m_photo; }

private:
    std::string m_name;
    std::string m_nickname;
    std::string m_phoneNumber;
    WMediaResource m_photo;
};

}  // namespace W

#endif
