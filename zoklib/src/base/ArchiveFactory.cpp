#include "ArchiveFactory.h"

#include "ExpatParser.h"
#include "SimpleXmlOutputArchive.h"
#include "XmlInputArchive.h"

namespace quorvex {
namespace archiving {

namespace {

class BufferedXmlOutputArchive : public ArchiveFactory::BufferedOutputArchive {
public:
    explicit BufferedXmlOutputArchive(std::shared_ptr<xml::SimpleXmlOutputArchive> archive)
        : m_archive(std::move(archive)) {}

    OutputArchive& write(bool value) override { return forward(value); }
    OutputArchive& write(float value) override { return forward(value); }
    OutputArchive& write(int8_t value) override { return forward(value); }
    OutputArchive& write(int16_t value) override { return forward(value); }
    OutputArchive& write(int32_t value) override { return forward(value); }
    OutputArchive& write(int64_t value) override { return forward(value); }
    OutputArchive& write(uint8_t value) override { return forward(value); }
    OutputArchive& write(uint16_t value) override { return forward(value); }
    OutputArchive& write(uint32_t value) override { return forward(value); }
    OutputArchive& write(uint64_t value) override { return forward(value); }
    OutputArchive& write(const std::string& value) override { return forward(value); }
    OutputArchive& writeRecord(const IRecord& record) override {
        m_archive->writeRecord(record);
        return *this;
    }
    std::string getBuffer() const override { return m_archive->getBuffer(); }

private:
    template <typename T>
    OutputArchive& forward(const T& value) {
        m_archive->write(value);
        return *this;
    }

    std::shared_ptr<xml::SimpleXmlOutputArchive> m_archive;
};

// Owns the parsed tree that the reader points into; without a tree (the text
// did not parse) it has no items and every read fails.
class InputArchiveWrapper : public InputArchive {
public:
    InputArchiveWrapper() = default;
    ~InputArchiveWrapper() override {
        // The reader points into the tree, so it goes first.
        m_archive.reset();
        m_document.reset();
    }

    void adopt(std::unique_ptr<quorvex::xml::INode> document, const std::string& namespacePrefix) {
        m_document = std::move(document);
        if (m_document) m_archive = std::make_shared<xml::XmlInputArchive>(m_document.get(), namespacePrefix);
    }

    uint32_t getItemCount() const override { return m_archive ? m_archive->getItemCount() : 0; }
    bool read(bool& value) override { return forward(value); }
    bool read(float& value) override { return forward(value); }
    bool read(int8_t& value) override { return forward(value); }
    bool read(int16_t& value) override { return forward(value); }
    bool read(int32_t& value) override { return forward(value); }
    bool read(int64_t& value) override { return forward(value); }
    bool read(uint8_t& value) override { return forward(value); }
    bool read(uint16_t& value) override { return forward(value); }
    bool read(uint32_t& value) override { return forward(value); }
    bool read(uint64_t& value) override { return forward(value); }
    bool read(std::string& value) override { return forward(value); }
    bool readRecord(IRecord& record) override { return m_archive && m_archive->readRecord(record); }

private:
    template <typename T>
    bool forward(T& value) {
        return m_archive && m_archive->read(value);
    }

    std::unique_ptr<quorvex::xml::INode> m_document;
    std::shared_ptr<xml::XmlInputArchive> m_archive;
};

}  // namespace

std::shared_ptr<ArchiveFactory::BufferedOutputArchive> ArchiveFactory::createXmlOutputArchive(
    const std::string& namespacePrefix) {
    return std::make_shared<BufferedXmlOutputArchive>(
        std::make_shared<xml::SimpleXmlOutputArchive>(namespacePrefix));
}

std::shared_ptr<InputArchive> ArchiveFactory::createXmlInputArchive(const std::string& namespacePrefix,
                                                                    const std::string& xml) {
    auto wrapper = std::make_shared<InputArchiveWrapper>();
    quorvex::xml::ExpatParser parser;
    wrapper->adopt(parser.parse(xml), namespacePrefix);
    return wrapper;
}

}  // namespace archiving
}  // namespace quorvex
