// Readers of the persons and pictures in the service's answers.
#include "VBService.h"
#include "VBXml.h"
#include "WVBOAI.h"

namespace W {

namespace {

WSize sizeOf(const xmlpp::Node* element, const char* widthName, const char* heightName) {
    const std::string width = VBService::getEntryContent(widthName, element),
                      height = VBService::getEntryContent(heightName, element);
    int widthPixels = 0, heightPixels = 0;
    // A size out of range is no size, as a missing one is: wrapped or
    // clamped it would be a wrong one.
    if (width.empty() || height.empty() || !VBService::readPixels(width, widthPixels) ||
        !VBService::readPixels(height, heightPixels))
        return WSize();
    return WSize(widthPixels, heightPixels);
}

}  // namespace

bool WVBOAI::cancelled(uint64_t reference) const {
    return m_service && m_service->getCancelStatus(reference);
}

void WVBOAI::setPicture(WMediaResource& resource, const std::string& url, const std::string& identifier) {
    resource.setResourceURL(url);
    if (url.empty()) return;
    resource.setUID(identifier);
    resource.setDownloader(&fnContentDownloader, this);
}

WMediaResource WVBOAI::userImage(const xmlpp::Node* element) {
    WMediaResource image;
    if (!element) return image;
    image.setContentProvider(m_provider);
    setPicture(image, VBService::getEntryContent("userImageThumbnail_72X72", element),
               "userImageThumbnail_72X72");
    return image;
}

WMediaResource WVBOAI::getImage(const xmlpp::Node* element, const std::string& name,
                                const std::string& identifier) {
    WMediaResource image;
    if (!element) return image;
    image.setContentProvider(m_provider);
    image.setUID(identifier);
    setPicture(image, VBService::getEntryContent(name, element), identifier);
    return image;
}

void WVBOAI::getGroupImage(const xmlpp::Node* element, WGroup& group, uint64_t reference) {
    if (!element) return;
    group.setImageUrl(VBService::getEntryContent("groupImageUrl", element));
    // One resource serves every thumbnail: what the first set stays.
    WMediaResource image;
    for (const xmlpp::Node* child = VBXml::firstChild(element); child; child = VBXml::next(child)) {
        if (cancelled(reference)) return;
        if (!VBXml::isElement(child, "thumbnail")) continue;
        image.setContentProvider(m_provider);
        setPicture(image, VBService::getEntryContent("groupImageThumbnail_274X204", child),
                   "groupImageThumbnail_274X204");
        group.setImage(image);
    }
}

WPerson WVBOAI::getUser(const xmlpp::Node* element) {
    WPerson person;
    if (!element) return person;
    person.setUID(VBService::getEntryContent("userId", element));
    person.setName(VBService::getEntryContent("userName", element));
    person.setNickname(VBService::getEntryContent("userNick", element));
    person.setPhoneNumber(VBService::getEntryContent("userPhoneNumber", element));
    for (const xmlpp::Node* child = VBXml::firstChild(element); child; child = VBXml::next(child)) {
        if (VBXml::isElement(child, "thumbnail")) {
            person.setPhoto(userImage(child));
        } else if (VBXml::isElement(child, "userImage")) {
            for (const xmlpp::Node* image = VBXml::firstChild(child); image; image = VBXml::next(image))
                if (VBXml::isElement(image, "thumbnail")) person.setPhoto(userImage(image));
        }
    }
    return person;
}

std::list<WPerson> WVBOAI::getUsers(const xmlpp::Node* element, const std::string& name, uint64_t reference) {
    WContainer<WPerson> persons;
    if (!element) return std::list<WPerson>();
    int count = 0;
    persons.setCount(0);
    for (const xmlpp::Node* child = VBXml::firstChild(element); child; child = VBXml::next(child)) {
        if (cancelled(reference)) {
            persons.clear();
            return std::list<WPerson>();
        }
        if (!VBXml::isElement(child, name.c_str())) continue;
        WPerson person;
        person.setUID(VBService::getEntryContent("id", child));
        person.setName(VBService::getEntryContent("userName", child));
        person.setPhoneNumber(VBService::getEntryContent("userPhoneNumber", child));
        person.setPhoto(getImage(child, "userImage", person.getUID()));
        person.setStatus(VBService::getEntryContent("userStatus", child));
        if (const xmlpp::Node* status = VBXml::childElement(child, "userStatus"))
            person.setStatusCode(VBService::getEntryContent("code", status));
        std::string deleted = VBService::getEntryContent("contentDelFlag", child);
        if (deleted.empty()) deleted = VBService::getEntryContent("commentDelFlag", child);
        person.setDelFlag(deleted);
        person.setRegisterDate(
            WDateTime::fromString(VBService::getEntryContent("userRegisterDate", child), 0, 0));
        persons.data().push_back(person);
        ++count;
    }
    persons.setCount(count);
    return persons.getData();
}

WSize WVBOAI::getPhotoResolution(const xmlpp::Node* element) {
    return sizeOf(element, "width", "height");
}

WSize WVBOAI::getVideoResolution(const xmlpp::Node* element) {
    return sizeOf(element, "contentResolutionX", "contentResolutionY");
}

}  // namespace W
