#include "ZelpResult.h"

namespace quorvex {
namespace zelp {

namespace {

// "status": exists only while a result is read or written.
class ZelpStatus : public archiving::Entity {
public:
    ZelpStatus(const std::string& namespacePrefix, bool success,
               std::shared_ptr<ZelpServerErrorEntity> serverError)
        : Entity(namespacePrefix, "status"), success(success), serverError(std::move(serverError)) {}

    bool deserialize(archiving::InputArchive& archive) override {
        archiving::PrimitiveEntity<bool> flag(getNamespace(), "success", false);
        archive.readRecord(flag);
        success = flag.getValue();
        if (success) return true;
        serverError = std::make_shared<ZelpServerErrorEntity>(getNamespace());
        return archive.readRecord(*serverError);
    }
    void serialize(archiving::OutputArchive& archive) const override {
        archive.writeRecord(archiving::PrimitiveEntity<bool>(getNamespace(), "success", success));
        if (!success && serverError) archive.writeRecord(*serverError);
    }

    bool success;
    std::shared_ptr<ZelpServerErrorEntity> serverError;
};

}  // namespace

UserText::UserText(const std::string& namespacePrefix, const std::string& name)
    : Entity(namespacePrefix, name), bcp47(namespacePrefix, "bcp47"), text(namespacePrefix, "text") {}

void UserText::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(bcp47);
    archive.writeRecord(text);
}

bool UserText::deserialize(archiving::InputArchive& archive) {
    return archive.readRecord(bcp47) && archive.readRecord(text);
}

ZelpServerErrorEntity::ZelpServerErrorEntity(const std::string& namespacePrefix)
    : Entity(namespacePrefix, "error"),
      actionId(namespacePrefix, "actionid", 1),
      reasonCode(namespacePrefix, "reasoncode", 0),
      description(namespacePrefix, "description"),
      code(namespacePrefix, "code", 0),
      endpoint(namespacePrefix, "zelpendpoint"),
      userText(namespacePrefix, "usertext") {}

void ZelpServerErrorEntity::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(code);
    archive.writeRecord(description);
    archive.writeRecord(actionId);
    archive.writeRecord(reasonCode);
    archive.writeRecord(endpoint);
    archive.writeRecord(userText);
}

bool ZelpServerErrorEntity::deserialize(archiving::InputArchive& archive) {
    if (!archive.readRecord(code) || !archive.readRecord(description) || !archive.readRecord(actionId))
        return false;
    archive.readRecord(reasonCode);
    // A user text that lacks one half stays empty.
    UserText text(getNamespace(), userText.getName());
    if (archive.readRecord(text)) userText = text;
    archive.readRecord(endpoint);
    return true;
}

ZelpResult::ZelpResult(const std::string& namespacePrefix) : Entity(namespacePrefix, "result") {}

bool ZelpResult::deserialize(archiving::InputArchive& archive) {
    ZelpStatus status(getNamespace(), false, nullptr);
    const bool read = archive.readRecord(status);
    m_success = status.success;
    m_serverError = status.serverError;
    return read;
}

void ZelpResult::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(ZelpStatus(getNamespace(), m_success, m_serverError));
}

}  // namespace zelp
}  // namespace quorvex
