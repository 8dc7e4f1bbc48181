#ifndef QUORVEX_ZELP_ZELPPAYLOAD_H
#define QUORVEX_ZELP_ZELPPAYLOAD_H

#include <memory>
#include <string>

#include "Entity.h"
#include "ZVErr.h"

namespace quorvex {
namespace oxta {
class OxtaContext;
}

namespace zelp {

// The element "payload": an inner XML text carried as Base64 text, gzip-
// compressed and encrypted through the transaction's security context as
// its attributes "compressed" and "encrypted" say. Built with its content
// for writing, or empty for reading, when the content is decoded on the
// first getContent. One thread at a time.
class ZelpPayload : public archiving::PrimitiveEntity<std::string> {
public:
    // For reading.
    ZelpPayload(const std::string& namespacePrefix, std::shared_ptr<oxta::OxtaContext> context);
    // For writing: encodes the content at once. Content that is to be
    // encrypted never goes out in clear: without a context, or when the
    // context cannot encrypt it, the payload has no text and getEncodeError
    // says why; whoever writes it must then not send it.
    ZelpPayload(const std::string& namespacePrefix, std::shared_ptr<oxta::OxtaContext> context,
                const std::string& content, bool encrypt, bool compress);

    const ZVErr& getEncodeError() const { return m_encodeError; }

    // The content: the one given for writing, else the decoded text. False
    // when it cannot be had: text marked encrypted that does not decrypt,
    // or is marked encrypted while there is no context to decrypt it, and
    // gzip data that does not inflate or inflates beyond 16 MiB. Decodes once; later calls answer the
    // remembered content.
    bool getContent(std::string& content);

private:
    std::shared_ptr<oxta::OxtaContext> m_context;
    std::string m_content;
    ZVErr m_encodeError;
};

}  // namespace zelp
}  // namespace quorvex

#endif
