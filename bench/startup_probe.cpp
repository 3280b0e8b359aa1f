// The real program, started as BatchGen starts it, that reports once its
// window is shown and the event loop is idle and then quits. The key lives in
// memory so the probe needs no credential store; a first start in an empty
// folder sends no request, so no service is needed either.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/program.h"
#include "app/settings/key_store.h"
#include "resident_memory.h"

namespace {

class MemoryKeyStore final : public batchtool::KeyStore {
public:
    batchtool::Result<std::string> load() override { return key_; }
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
    const int rc = batchtool::run_program(std::move(options), [](batchtool::App&) {
        std::printf("ready %ld\n", batchtool::bench::resident_kib());
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    // As in BatchGen: worker and listener threads are never joined.
    std::fflush(stdout);
    std::_Exit(rc);
}
