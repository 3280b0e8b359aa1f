#include "hotkey/portal_hotkey.h"

#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "hotkey/portal_client.h"

namespace batchtool {
namespace {

class PortalHotkeyRoute final : public HotkeyRoute, private PortalClientOwner {
  public:
    PortalHotkeyRoute(KeyHandler on_key, ReportHandler report, const std::string& bus_address,
                      HotkeyRouteMaker make_fallback)
        : on_key_(std::move(on_key)),
          report_(std::move(report)),
          make_fallback_(std::move(make_fallback)) {
        thread_.setObjectName(QStringLiteral("hotkey"));
        client_ = new PortalClient(*this, QString::fromStdString(bus_address));
        client_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, client_, &QObject::deleteLater);
        thread_.start();
        QMetaObject::invokeMethod(
            client_, [client = client_] { client->start(); }, Qt::QueuedConnection);
    }

    ~PortalHotkeyRoute() override {
        // The thread must end before any member goes, since the client calls back into this
        // object. mutex_ is not held while waiting: installed() and fall_back() take it on that
        // thread, and the two would deadlock.
        thread_.quit();
        thread_.wait();
        // The fallback route, if one runs, ends its own thread.
        std::lock_guard lock(mutex_);
        fallback_.reset();
    }

    Status wait_installed() const override {
        std::unique_lock lock(mutex_);
        // A failed Status ends the wait too: has_value() asks whether an answer came, not whether
        // it was good.
        decided_changed_.wait(lock, [&] { return installed_.has_value() || fallback_; });
        if (fallback_) {
            // The lock is given up before the fallback's own wait, which would otherwise block
            // events_seen() for as long as it lasts.
            HotkeyRoute* fallback = fallback_.get();
            lock.unlock();
            return fallback->wait_installed();
        }
        return *installed_;
    }

    std::uint64_t events_seen() const override {
        std::lock_guard lock(mutex_);
        return events_.load() + (fallback_ ? fallback_->events_seen() : 0);
    }

    void hotkey_settled(const std::string& name) override {
        QMetaObject::invokeMethod(
            client_, [client = client_, name] { client->settle(name); }, Qt::QueuedConnection);
    }

    // PortalClientOwner, on the route's thread.
    void choice_handled() override { choices_.fetch_add(1); }
    std::uint64_t choices_handled() const override { return choices_.load(); }
    void key_event(const std::string& name) override {
        // The count rises only after the handler returns, so whoever sees the new count knows the
        // key was handled.
        on_key_(name);
        events_.fetch_add(1);
    }
    void report(const std::string& text) override { report_(text); }
    void installed(Status status) override {
        {
            std::lock_guard lock(mutex_);
            installed_ = std::move(status);
        }
        decided_changed_.notify_all();
    }
    void fall_back() override {
        // Made outside the lock, so a slow maker holds up no reader. The fallback gets copies of
        // the handlers and its keys bypass key_event(), which is why events_seen() adds its count.
        std::unique_ptr<HotkeyRoute> fallback = make_fallback_(on_key_, report_);
        {
            std::lock_guard lock(mutex_);
            fallback_ = std::move(fallback);
        }
        decided_changed_.notify_all();
    }

  private:
    KeyHandler on_key_;
    ReportHandler report_;
    HotkeyRouteMaker make_fallback_;
    // The portal's connection listens for the life of the route, not an
    // operation: it keeps a thread of its own rather than an Executor's.
    QThread thread_;
    PortalClient* client_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::condition_variable decided_changed_;
    std::optional<Status> installed_;
    std::unique_ptr<HotkeyRoute> fallback_;
    std::atomic<std::uint64_t> events_{0};
    std::atomic<std::uint64_t> choices_{0};
};

}  // namespace

std::unique_ptr<HotkeyRoute> make_portal_hotkey_route(HotkeyRoute::KeyHandler on_key,
                                                      HotkeyRoute::ReportHandler report,
                                                      const std::string& bus_address,
                                                      HotkeyRouteMaker make_fallback) {
    return std::make_unique<PortalHotkeyRoute>(std::move(on_key), std::move(report), bus_address,
                                               std::move(make_fallback));
}

}  // namespace batchtool
