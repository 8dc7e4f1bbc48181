#include "WPlugin.h"

namespace W {

WException::~WException() = default;

bool WPlugin::isValid() const {
    return m_valid != 0;
}

WPlugin::~WPlugin() = default;

}  // namespace W
