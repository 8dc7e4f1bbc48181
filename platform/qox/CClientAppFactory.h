#ifndef QOX_CCLIENTAPPFACTORY_H
#define QOX_CCLIENTAPPFACTORY_H

namespace qox {

// The kinds of plug-in client the framework makes; a module's own handles
// (CQoxPluginWrapper(int)) are of the QOX_CLIENT_TYPE kind.
class CClientAppFactory {
public:
    static constexpr int QOX_CLIENT_TYPE = 1;
};

}  // namespace qox

#endif
