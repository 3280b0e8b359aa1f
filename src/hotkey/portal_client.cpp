#include "hotkey/portal_client.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QTimer>
#include <atomic>
#include <utility>

namespace batchtool {
namespace {

const QString PORTAL = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SHORTCUTS = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString REQUEST = QStringLiteral("org.freedesktop.portal.Request");
const QString SESSION = QStringLiteral("org.freedesktop.portal.Session");
const QString REGISTRY = QStringLiteral("org.freedesktop.host.portal.Registry");

// How long the portal may take to answer a call that shows the user
// nothing. Its first call starts the portal and its back-end.
constexpr int REPLY_LIMIT_MS = 15000;

std::atomic<int> connection_serial{0};

QString path_text(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    return value.toString();
}

Shortcuts shortcuts_of(const QVariant& value) {
    Shortcuts list;
    if (value.canConvert<QDBusArgument>()) {
        value.value<QDBusArgument>() >> list;
    } else if (value.canConvert<Shortcuts>()) {
        list = value.value<Shortcuts>();
    }
    return list;
}

}  // namespace

PortalClient::~PortalClient() {
    // The portal closes a session when its owner leaves the bus; a private
    // connection leaves it here, the shared one only with the process.
    if (!session_.isEmpty()) {
        bus_.send(
            QDBusMessage::createMethodCall(PORTAL, session_, SESSION, QStringLiteral("Close")));
    }
    if (!private_name_.isEmpty()) QDBusConnection::disconnectFromBus(private_name_);
}

void PortalClient::start() {
    qRegisterMetaType<QDBusObjectPath>();
    qDBusRegisterMetaType<QPair<QString, QVariantMap>>();
    qDBusRegisterMetaType<Shortcuts>();
    if (bus_address_.isEmpty()) {
        bus_ = QDBusConnection::sessionBus();
    } else {
        private_name_ = QStringLiteral("batchtool-hotkey-%1").arg(++connection_serial);
        bus_ = QDBusConnection::connectToBus(bus_address_, private_name_);
    }
    if (!bus_.isConnected()) {
        probed(bus_.lastError().message());
        return;
    }
    // The program's id goes first, where the portal keeps a registry of
    // them: it must come before any other call. A portal without one answers
    // with an error, and nothing else changes.
    QDBusMessage id =
        QDBusMessage::createMethodCall(PORTAL, PORTAL_PATH, REGISTRY, QStringLiteral("Register"));
    id << QString::fromUtf8(PORTAL_APP_ID) << QVariantMap();
    auto* registered = new QDBusPendingCallWatcher(bus_.asyncCall(id, REPLY_LIMIT_MS), this);
    connect(registered, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                probe();
            });
}

void PortalClient::probe() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        PORTAL, PORTAL_PATH, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    call << SHORTCUTS << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, REPLY_LIMIT_MS), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        probed(w->isError() ? w->error().message() : QString());
    });
}

void PortalClient::probed(const QString& error) {
    if (!error.isEmpty()) {
        fall_back(portal_missing_text());
        return;
    }
    const bool subscribed =
        bus_.connect(PORTAL, PORTAL_PATH, SHORTCUTS, QStringLiteral("Activated"), this,
                     SLOT(on_activated(QDBusObjectPath, QString, qulonglong, QVariantMap))) &&
        bus_.connect(PORTAL, PORTAL_PATH, SHORTCUTS, QStringLiteral("Deactivated"), this,
                     SLOT(on_deactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    if (!subscribed) {
        fall_back(portal_refused_text("its shortcut signals cannot be received"));
        return;
    }
    auto* gone =
        new QDBusServiceWatcher(PORTAL, bus_, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(gone, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        if (mode_ != Mode::portal) return;
        mode_ = Mode::ended;
        session_.clear();
        registration_.dropped();
        if (pending_limit_ != nullptr) pending_limit_->stop();
        pending_done_ = nullptr;
        after_closes_ = nullptr;
        route_.report(portal_gone_text());
        if (binding_) {
            binding_.reset();
            route_.choice_handled();
        }
        busy_ = false;
        next();
    });
    mode_ = Mode::portal;
    route_.installed({});
    next();
}

void PortalClient::settle(const std::string& name) {
    // The name under way chosen again (Enter in the field is both a choice
    // and the end of its editing) is the same choice: asking the desktop
    // again would show its question twice.
    if (binding_ && !wanted_ && name == binding_name_) {
        route_.choice_handled();
        return;
    }
    // A name not yet handled gives way to the newer choice.
    if (wanted_) route_.choice_handled();
    wanted_ = name;
    next();
}

// Handles the name last chosen, once nothing else is under way.
void PortalClient::next() {
    if (mode_ == Mode::probing || busy_ || !wanted_) return;
    const std::string name = std::move(*wanted_);
    wanted_.reset();
    // Once the X hook runs, or the portal has gone, nothing is registered.
    if (mode_ != Mode::portal) {
        route_.choice_handled();
        return;
    }
    const PortalRegistration::Decision decision = registration_.settle(name);
    switch (decision.step) {
        case PortalRegistration::Step::keep:
            route_.choice_handled();
            return;
        case PortalRegistration::Step::unbind_refuse:
            close_session();
            registration_.dropped();
            [[fallthrough]];
        case PortalRegistration::Step::refuse:
            route_.report(portal_needs_combination_text());
            route_.choice_handled();
            return;
        case PortalRegistration::Step::bind:
            bind(name, QString::fromStdString(decision.id),
                 QString::fromStdString(decision.trigger));
            return;
    }
}

Shortcuts PortalClient::shortcuts_for(const QString& id, const QString& trigger) {
    QVariantMap details;
    details.insert(QStringLiteral("description"), QString::fromUtf8(PORTAL_SHORTCUT_DESCRIPTION));
    details.insert(QStringLiteral("preferred_trigger"), trigger);
    return {{id, details}};
}

void PortalClient::bind(const std::string& name, const QString& id, const QString& trigger) {
    busy_ = true;
    // A session binds its shortcuts once: a new key is a new session, under
    // the same token so the desktop keeps one owner for it.
    close_session();
    registration_.dropped();
    shortcuts_ = shortcuts_for(id, trigger);
    shortcut_id_ = id;
    binding_name_ = name;
    binding_.emplace(id.toStdString());
    // The new session gets the old one's path, and the portal runs each call
    // on a thread of its own: a session asked for while the old one's close
    // is still under way can take the desktop's word that the old one ended
    // for its own end. The desktop then holds the new key while the portal
    // passes on none of its presses and has no session left to close.
    after_closes([this, name] {
        if (mode_ != Mode::portal || !binding_) return;
        call(PortalBinding::first(), name);
    });
}

// Makes one call of a registration; its answer decides the next.
void PortalClient::call(PortalBinding::Call what, const std::string& name) {
    using Call = PortalBinding::Call;
    auto answered = [this, what, name](uint code, const QVariantMap& results,
                                       const QString& error) {
        if (what == Call::create_session && code == 0) {
            session_ = path_text(results.value(QStringLiteral("session_handle")));
        }
        std::optional<std::vector<ListedShortcut>> listed;
        if (results.contains(QStringLiteral("shortcuts"))) {
            listed.emplace();
            for (const auto& [id, details] :
                 shortcuts_of(results.value(QStringLiteral("shortcuts")))) {
                listed->push_back(
                    {id.toStdString(), details.value(QStringLiteral("trigger_description"))
                                           .toString()
                                           .toStdString()});
            }
        }
        const PortalBinding::Next next_step = binding_->answered(code, listed, error.toStdString());
        switch (next_step.end) {
            case PortalBinding::End::none:
                call(next_step.call, name);
                return;
            case PortalBinding::End::bound:
                registration_.bound(name);
                busy_ = false;
                route_.report(portal_bound_text(next_step.trigger_description));
                break;
            case PortalBinding::End::cancelled:
                // Nothing registered, and the portal route stays: a new
                // choice asks again.
                close_session();
                busy_ = false;
                route_.report(portal_cancelled_text());
                break;
            case PortalBinding::End::refused:
                busy_ = false;
                close_session();
                binding_.reset();
                route_.choice_handled();
                fall_back(portal_refused_text(next_step.why));
                return;
        }
        binding_.reset();
        route_.choice_handled();
        next();
    };
    // Made only once the session exists: an empty path is not a valid one.
    auto session = [this] { return QVariant::fromValue(QDBusObjectPath(session_)); };
    switch (what) {
        case Call::create_session: {
            QVariantMap options;
            options.insert(QStringLiteral("session_handle_token"),
                           QString::fromUtf8(PORTAL_SESSION_TOKEN));
            // Read by the desktops that bind with the session; dropped by the rest.
            options.insert(QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts_));
            request(QStringLiteral("CreateSession"), {}, options, answered);
            return;
        }
        case Call::list_shortcuts:
            request(QStringLiteral("ListShortcuts"), {session()}, {}, answered);
            return;
        case Call::bind_shortcuts:
            // The desktop may ask the user first: no limit on the wait.
            request(QStringLiteral("BindShortcuts"),
                    {session(), QVariant::fromValue(shortcuts_), QString()}, {}, answered, false);
            return;
    }
}

void PortalClient::close_session() {
    if (session_.isEmpty()) return;
    const QDBusMessage close =
        QDBusMessage::createMethodCall(PORTAL, session_, SESSION, QStringLiteral("Close"));
    session_.clear();
    // The portal answers once the desktop has ended the session; an error
    // or no answer within the limit ends the wait all the same.
    ++closes_pending_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(close, REPLY_LIMIT_MS), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (--closes_pending_ > 0 || !after_closes_) return;
        std::function<void()> then = std::move(after_closes_);
        after_closes_ = nullptr;
        then();
    });
}

// Runs `then` once every session closed so far has been answered for.
void PortalClient::after_closes(std::function<void()> then) {
    if (closes_pending_ == 0) {
        then();
        return;
    }
    after_closes_ = std::move(then);
}

// Calls a portal method whose answer comes as the Response signal of a
// request object; subscribes to that object before calling.
void PortalClient::request(const QString& method, QList<QVariant> args, QVariantMap options,
                           Done done, bool limited) {
    const QString token = QStringLiteral("batchtool%1").arg(++serial_);
    options.insert(QStringLiteral("handle_token"), token);
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    pending_path_ =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    pending_done_ = std::move(done);
    bus_.connect(PORTAL, pending_path_, REQUEST, QStringLiteral("Response"), this,
                 SLOT(on_response(uint, QVariantMap)));
    if (pending_limit_ == nullptr) {
        pending_limit_ = new QTimer(this);
        pending_limit_->setSingleShot(true);
        connect(pending_limit_, &QTimer::timeout, this,
                [this] { finish_request(2, {}, QStringLiteral("no answer")); });
    }
    if (limited) {
        pending_limit_->start(REPLY_LIMIT_MS);
    } else {
        pending_limit_->stop();
    }

    QDBusMessage call = QDBusMessage::createMethodCall(PORTAL, PORTAL_PATH, SHORTCUTS, method);
    args.append(options);
    call.setArguments(args);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, REPLY_LIMIT_MS), this);
    const QString path = pending_path_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, path](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                if (path != pending_path_) return;
                if (w->isError()) {
                    finish_request(2, {}, w->error().message());
                    return;
                }
                // Older portals chose the request's path themselves.
                const QDBusPendingReply<QDBusObjectPath> reply = *w;
                const QString actual = reply.argumentAt<0>().path();
                if (!actual.isEmpty() && actual != pending_path_) {
                    bus_.disconnect(PORTAL, pending_path_, REQUEST, QStringLiteral("Response"),
                                    this, SLOT(on_response(uint, QVariantMap)));
                    pending_path_ = actual;
                    bus_.connect(PORTAL, pending_path_, REQUEST, QStringLiteral("Response"), this,
                                 SLOT(on_response(uint, QVariantMap)));
                }
            });
}

void PortalClient::on_response(uint code, const QVariantMap& results) {
    finish_request(code, results, {});
}

void PortalClient::finish_request(uint code, const QVariantMap& results, const QString& error) {
    if (!pending_done_) return;
    bus_.disconnect(PORTAL, pending_path_, REQUEST, QStringLiteral("Response"), this,
                    SLOT(on_response(uint, QVariantMap)));
    pending_limit_->stop();
    pending_path_.clear();
    Done done = std::move(pending_done_);
    pending_done_ = nullptr;
    done(code, results, error);
}

void PortalClient::fall_back(const std::string& text) {
    if (mode_ == Mode::fallback || mode_ == Mode::ended) return;
    mode_ = Mode::fallback;
    registration_.dropped();
    route_.report(text);
    route_.fall_back();
    next();
}

void PortalClient::shortcut_event(const QDBusObjectPath& session, const QString& id) {
    if (mode_ != Mode::portal || session.path() != session_ || id != shortcut_id_) {
        return;
    }
    if (const auto& name = registration_.bound_name()) route_.key_event(*name);
}

void PortalClient::on_activated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                const QVariantMap&) {
    shortcut_event(session, id);
}

void PortalClient::on_deactivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                  const QVariantMap&) {
    shortcut_event(session, id);
}

}  // namespace batchtool
