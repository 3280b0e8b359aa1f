#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "hotkey/portal_shortcut.h"

class QTimer;

namespace batchtool {

using Shortcuts = QList<QPair<QString, QVariantMap>>;

// What the portal client tells the route that owns it, on the route's thread.
class PortalClientOwner {
  public:
    virtual void key_event(const std::string& name) = 0;
    virtual void report(const std::string& text) = 0;
    // The portal offers global shortcuts (or a failure: it cannot be used).
    virtual void installed(Status status) = 0;
    // The portal cannot be used: the route runs its fallback.
    virtual void fall_back() = 0;
    // A name chosen in the hotkey field has been dealt with.
    virtual void choice_handled() = 0;

  protected:
    ~PortalClientOwner() = default;
};

// Lives on the route's thread; every D-Bus exchange is asynchronous, so the
// thread's event loop never waits on the desktop.
class PortalClient final : public QObject {
    Q_OBJECT
  public:
    PortalClient(PortalClientOwner& route, QString bus_address)
        : route_(route), bus_address_(std::move(bus_address)), bus_(QStringLiteral("")) {}
    ~PortalClient() override;

    void start();
    void settle(const std::string& name);

  public Q_SLOTS:
    void on_activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                      const QVariantMap& options);
    void on_deactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                        const QVariantMap& options);
    void on_response(uint code, const QVariantMap& results);

  private:
    using Done = std::function<void(uint code, const QVariantMap& results, const QString& error)>;
    enum class Mode { probing, portal, fallback, ended };

    void probe();
    void probed(const QString& error);
    void next();
    void bind(const std::string& name, const QString& id, const QString& trigger);
    void call(PortalBinding::Call what, const std::string& name);
    void close_session();
    void after_closes(std::function<void()> then);
    void request(const QString& method, QList<QVariant> args, QVariantMap options, Done done,
                 bool limited = true);
    void finish_request(uint code, const QVariantMap& results, const QString& error);
    void fall_back(const std::string& text);
    void shortcut_event(const QDBusObjectPath& session, const QString& id);
    static Shortcuts shortcuts_for(const QString& id, const QString& trigger);

    PortalClientOwner& route_;
    QString bus_address_;
    QString private_name_;
    QDBusConnection bus_;
    Mode mode_ = Mode::probing;
    PortalRegistration registration_;
    QString session_;                       // the registered shortcut's session; empty: none
    QString shortcut_id_;                   // the registered shortcut's id
    Shortcuts shortcuts_;                   // what the registration under way asks for
    std::optional<PortalBinding> binding_;  // the registration under way
    std::string binding_name_;              // the name it registers
    std::optional<std::string> wanted_;     // the name last chosen, not yet handled
    bool busy_ = false;
    int serial_ = 0;
    // Closes sent and not yet answered, and what waits for their answers.
    int closes_pending_ = 0;
    std::function<void()> after_closes_;
    // The one request under way.
    QString pending_path_;
    Done pending_done_;
    QTimer* pending_limit_ = nullptr;
};

}  // namespace batchtool
