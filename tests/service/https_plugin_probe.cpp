// Loads the HTTPS plugin from where a program in PROGRAM_FOLDER looks for it,
// and says which file it loaded or why it could not. The package test runs it
// against the installed package, as the installed program would load it.
// Usage: https_plugin_probe PROGRAM_FOLDER; exit status 0 when loaded.
#include <cstdio>

#include "service/https_transport_loader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER\n", argv[0]);
        return 2;
    }
    batchtool::HttpsTransportLoader loader(batchtool::HttpsTransportLoader::folders_of(argv[1]));
    const auto transport = loader.transport();
    if (!transport) {
        std::fprintf(stderr, "%s\n", transport.error().c_str());
        return 1;
    }
    std::printf("loaded the HTTPS plugin for a program in %s\n", argv[1]);
    return 0;
}
