#pragma once

#include <QObject>

#include "service/https_transport.h"

namespace batchtool {

// The HTTPS exchange made with libcurl: the plugin's one object, made by
// Qt's plugin loader.
class CurlTransport final : public QObject, public HttpsTransport {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BATCHTOOL_HTTPS_TRANSPORT_IID)
    Q_INTERFACES(batchtool::HttpsTransport)

  public:
    ExchangeOutcome exchange(const HttpsExchange& request) override;
};

}  // namespace batchtool
