#ifndef QUORVEX_ARCHIVING_ARCHIVEFACTORY_H
#define QUORVEX_ARCHIVING_ARCHIVEFACTORY_H

#include "Archive.h"

#include <memory>
#include <string>

namespace quorvex {
namespace archiving {

class ArchiveFactory {
public:
    // An output archive whose text can be taken when writing is done.
    class BufferedOutputArchive : public OutputArchive {
    public:
        using OutputArchive::write;
        virtual std::string getBuffer() const = 0;
    };

    // Writes records as compact XML; element names carry the prefix.
    static std::shared_ptr<BufferedOutputArchive> createXmlOutputArchive(const std::string& namespacePrefix);
    // Reads records out of the XML text, looking elements up by their names
    // with the prefix. Never empty: text that does not parse gives an archive
    // without items whose every read fails.
    static std::shared_ptr<InputArchive> createXmlInputArchive(const std::string& namespacePrefix,
                                                               const std::string& xml);
};

}  // namespace archiving
}  // namespace quorvex

#endif
