#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"

class QPluginLoader;

namespace batchtool {

class HttpsTransport;

// Finds the HTTPS plugin (https_transport.h) and loads it with Qt's plugin
// loader at the first request, from whichever thread makes it, once: threads
// that ask meanwhile wait for that one load, and every later call gives the
// same answer. A plugin that is missing, cannot be loaded or is not this
// program's is a failure whose text names what is missing, which the request
// reports as any other. A loaded plugin is never unloaded: threads keep
// connections of its making until they end.
class HttpsTransportLoader final {
  public:
    // Looks for the plugin's file in `folders`, in order.
    explicit HttpsTransportLoader(std::vector<std::string> folders);
    ~HttpsTransportLoader();
    HttpsTransportLoader(const HttpsTransportLoader&) = delete;
    HttpsTransportLoader& operator=(const HttpsTransportLoader&) = delete;

    Result<HttpsTransport*> transport();

    // Where a program in `program_folder` has its plugin: a folder beside it
    // (the build tree, and an installed Windows program), then the private
    // library folder of the installed package, both as the build sets them.
    static std::vector<std::string> folders_of(const std::string& program_folder);
    // The running program's loader, over folders_of() its own folder, as
    // QCoreApplication knows it at the first request.
    static const std::shared_ptr<HttpsTransportLoader>& beside_program();

  private:
    Result<HttpsTransport*> load();

    const std::vector<std::string> folders_;
    std::once_flag once_;
    std::unique_ptr<QPluginLoader> plugin_;
    Result<HttpsTransport*> transport_;
};

}  // namespace batchtool
