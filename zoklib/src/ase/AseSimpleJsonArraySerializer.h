#ifndef QUORVEX_ASE_ASESIMPLEJSONARRAYSERIALIZER_H
#define QUORVEX_ASE_ASESIMPLEJSONARRAYSERIALIZER_H

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {
namespace ase {

// A list of flat objects written as one compact JSON array text, for reports
// that carry a list of records as a single text value. Keys and string values
// come from manifests and peers, so they are escaped as JSON strings.
class AseSimpleJsonArraySerializer {
public:
    // One member of an object.
    struct SimpleObj {
        std::string key;
        std::string stringValue;
        int32_t intValue = 0;
        bool isString = false;
        // stringValue is the text of a JSON array (another serializer's
        // output) and is embedded unchanged; isString is not read then.
        bool isArray = false;

        static SimpleObj text(const std::string& key, const std::string& value) {
            return SimpleObj{key, value, 0, true, false};
        }
        static SimpleObj number(const std::string& key, int32_t value) {
            return SimpleObj{key, std::string(), value, false, false};
        }
        static SimpleObj array(const std::string& key, const std::string& arrayText) {
            return SimpleObj{key, arrayText, 0, false, true};
        }
    };
    typedef std::vector<SimpleObj> Object;

    void add(const Object& object) { m_objects.push_back(object); }
    bool empty() const { return m_objects.empty(); }

    // The empty text for an empty list, else "[{...},{...}]" with members
    // and objects in their order and no white space.
    std::string serialize() const;

private:
    std::vector<Object> m_objects;
};

}  // namespace ase
}  // namespace quorvex

#endif
