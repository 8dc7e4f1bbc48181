#ifndef QUORVEX_ARCHIVING_ARCHIVE_H
#define QUORVEX_ARCHIVING_ARCHIVE_H

#include <cstdint>
#include <map>
#include <string>

namespace quorvex {
namespace archiving {

class InputArchive;
class OutputArchive;

// Something that can be written into an output archive as one element
// (name, attributes, content) and read back from an input archive.
class IRecord {
public:
    virtual ~IRecord() = default;
    virtual std::string getName() const = 0;
    virtual std::map<std::string, std::string> getAttributes() const = 0;
    virtual void setAttributes(const std::map<std::string, std::string>& attributes) = 0;
    // Reads the record's content; the attributes are already set.
    virtual bool deserialize(InputArchive& archive) = 0;
    // Writes the record's content (values and child records).
    virtual void serialize(OutputArchive& archive) const = 0;
};

// Stands at one element and appends to its content.
class OutputArchive {
public:
    virtual ~OutputArchive() = default;
    virtual OutputArchive& write(bool value) = 0;
    virtual OutputArchive& write(float value) = 0;
    virtual OutputArchive& write(int8_t value) = 0;
    virtual OutputArchive& write(int16_t value) = 0;
    virtual OutputArchive& write(int32_t value) = 0;
    virtual OutputArchive& write(int64_t value) = 0;
    virtual OutputArchive& write(uint8_t value) = 0;
    virtual OutputArchive& write(uint16_t value) = 0;
    virtual OutputArchive& write(uint32_t value) = 0;
    virtual OutputArchive& write(uint64_t value) = 0;
    virtual OutputArchive& write(const std::string& value) = 0;
    // A string literal would otherwise be written as a bool.
    OutputArchive& write(const char* value) { return write(std::string(value)); }
    // Appends a child element for the record, with the content its serialize writes.
    virtual OutputArchive& writeRecord(const IRecord& record) = 0;
};

// Stands at one element and reads its content: either one value or, by
// name, the child elements not read yet.
class InputArchive {
public:
    virtual ~InputArchive() = default;
    virtual uint32_t getItemCount() const = 0;
    virtual bool read(bool& value) = 0;
    virtual bool read(float& value) = 0;
    virtual bool read(int8_t& value) = 0;
    virtual bool read(int16_t& value) = 0;
    virtual bool read(int32_t& value) = 0;
    virtual bool read(int64_t& value) = 0;
    virtual bool read(uint8_t& value) = 0;
    virtual bool read(uint16_t& value) = 0;
    virtual bool read(uint32_t& value) = 0;
    virtual bool read(uint64_t& value) = 0;
    virtual bool read(std::string& value) = 0;
    // Finds the first unread child named like the record, marks it read,
    // hands the record its attributes and lets it deserialize. False when no
    // such child is left, else the record's deserialize result.
    virtual bool readRecord(IRecord& record) = 0;
};

}  // namespace archiving
}  // namespace quorvex

#endif
