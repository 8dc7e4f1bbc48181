#ifndef QOX_CCLIENTAPPFACTORY_H
#define QOX_CCLIENTAPPFACTORY_H

namespace qox {

// The kinds of framework clients (CQoxPluginWrapper's client type).
class CClientAppFactory {
public:
    // A client of one of the framework's plug-ins.
    static const int QOX_CLIENT_TYPE = 1;
};

}  // namespace qox

#endif
