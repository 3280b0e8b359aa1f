// The real program, started as BatchGen starts it, that reports once its
// window is shown and the event loop runs ("shown"), and again with its
// resident memory once the key has been read too ("idle <kib>"), then
// quits. The key lives in memory so the probe needs no credential store (its
// library is still loaded at the key's read, as the real store loads it at
// its first call); a first start in an empty folder sends no request, so no
// service is needed.
#include <dlfcn.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/program.h"
#include "resident_memory.h"
#include "settings/api_key_settings.h"
#include "settings/key_store.h"

namespace {

class MemoryKeyStore final : public batchtool::KeyStore {
  public:
    batchtool::Result<std::string> load() override {
        // What the real store's first call loads.
        dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_LOCAL);
        return key_;
    }
    batchtool::Status save(std::string_view key) override {
        key_ = key;
        return {};
    }

  private:
    std::string key_;
};

}  // namespace

int main(int, char**) {
    int qt_argc = 1;
    char name[] = "BatchGen";
    char* qt_argv[] = {name, nullptr};
    QApplication application(qt_argc, qt_argv);

    batchtool::AppOptions options;
    options.key_store = std::make_shared<MemoryKeyStore>();
    const int rc = batchtool::run_program(std::move(options), [](batchtool::App& app) {
        std::printf("shown\n");
        std::fflush(stdout);
        // Idle means everything start-up began has finished: the key read,
        // which starts once the window shows. (The audio system waits for
        // the first take or playback.)
        while (app.start_up_key_load() != batchtool::App::StartUpKeyLoad::done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        std::printf("idle %ld\n", batchtool::bench::resident_kib());
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    // As in BatchGen: worker and listener threads are never joined.
    std::fflush(stdout);
    std::_Exit(rc);
}
