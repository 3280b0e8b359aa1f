/*
 * Finds, loads and checks the HTTPS plugin on first demand, then hands out the same transport
 * pointer to every later caller. The process-wide loader gets its folders from the program's own
 * location; load() tries them in order, and the first folder holding the plugin decides the
 * result. Failures come back as text for the caller to pass on.
 */
#include "service/https_transport_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>
#include <algorithm>

#include "service/https_transport.h"

namespace batchtool {
namespace {

// Set by the build (src/service/CMakeLists.txt): the plugin's name without
// the platform's prefix and suffix, and its folders relative to the program's.
constexpr char kPluginName[] = BATCHTOOL_HTTPS_PLUGIN_NAME;
constexpr char kFolderBesideProgram[] = BATCHTOOL_HTTPS_PLUGIN_FOLDER;
constexpr char kInstalledFolder[] = BATCHTOOL_HTTPS_PLUGIN_INSTALLED_FOLDER;

// Joins folders for the failure text: a, b and c become "a, b and c", while a single folder stands
// alone.
std::string joined(const std::vector<std::string>& folders) {
    std::string text;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i > 0) text += i + 1 == folders.size() ? " and " : ", ";
        text += folders[i];
    }
    return text;
}

}  // namespace

HttpsTransportLoader::HttpsTransportLoader(std::vector<std::string> folders)
    : folders_(std::move(folders)) {}

HttpsTransportLoader::~HttpsTransportLoader() = default;

Result<HttpsTransport*> HttpsTransportLoader::transport() {
    // Concurrent first requests wait here for one load. A returned failure is kept as well, so a
    // plugin added later is not noticed by this loader.
    std::call_once(once_, [this] { transport_ = load(); });
    return transport_;
}

Result<HttpsTransport*> HttpsTransportLoader::load() {
    const std::string missing = std::string("the HTTPS plugin ") + kPluginName + " is missing";
    if (folders_.empty()) return failure(missing + ": the program's folder is not known");
    for (const std::string& folder : folders_) {
        auto plugin = std::make_unique<QPluginLoader>();
        // Kept in memory to the end even if a loader were unloaded: the
        // threads' connections are the plugin's objects.
        plugin->setLoadHints(QLibrary::PreventUnloadHint);
        // Without a prefix or suffix: the loader tries the platform's own.
        plugin->setFileName(QDir(QString::fromStdString(folder)).filePath(kPluginName));
        if (plugin->fileName().isEmpty()) continue;  // not in this folder
        const std::string file = QDir::toNativeSeparators(plugin->fileName()).toStdString();
        // Loads the library and creates its root object. From here a failure ends the search, so a
        // broken plugin is reported instead of being passed over for one in a later folder.
        QObject* root = plugin->instance();
        if (root == nullptr) {
            return failure("the HTTPS plugin " + file +
                           " cannot be loaded: " + plugin->errorString().toStdString());
        }
        // The cast matches the interface ID text, number included, so a plugin built with another
        // number gives null here.
        auto* transport = qobject_cast<HttpsTransport*>(root);
        if (transport == nullptr) {
            return failure("the HTTPS plugin " + file +
                           " is not this program's (it does not offer " +
                           BATCHTOOL_HTTPS_TRANSPORT_IID + ")");
        }
        plugin_ = std::move(plugin);
        return transport;
    }
    return failure(missing + ": looked in " + joined(folders_));
}

std::vector<std::string> HttpsTransportLoader::folders_of(const std::string& program_folder) {
    // An empty path would make QDir mean the working directory; the empty list makes load() fail
    // instead.
    if (program_folder.empty()) return {};
    const QDir program(QString::fromStdString(program_folder));
    std::vector<std::string> folders;
    for (const char* relative : {kFolderBesideProgram, kInstalledFolder}) {
        const std::string folder =
            QDir::toNativeSeparators(QDir::cleanPath(program.filePath(relative))).toStdString();
        // Cleaned paths compare as text, so two settings leading to one folder are searched and
        // named once.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
    }
    return folders;
}

// The folders are fixed at the first call, which therefore has to come after the QCoreApplication
// is created.
const std::shared_ptr<HttpsTransportLoader>& HttpsTransportLoader::beside_program() {
    static const auto loader = std::make_shared<HttpsTransportLoader>(
        folders_of(QCoreApplication::instance() != nullptr
                       ? QCoreApplication::applicationDirPath().toStdString()
                       : std::string()));
    return loader;
}

}  // namespace batchtool
