#include "common/workers.h"

#include <pthread.h>

#include <QMetaObject>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace batchtool {

// Shared with every thread started: the owner while it lives, and the names of
// the work holding it that still runs. Posting happens under the lock, so the
// owner cannot go away between the check and the post; Qt drops what was
// posted to an object when the object is destroyed.
struct Workers::State {
    mutable std::mutex mutex;
    QObject* target = nullptr;
    std::vector<std::string> running;  // names, once per work holding the owner

    void post(std::function<void()> work) {
        const std::lock_guard lock(mutex);
        if (target != nullptr)
            QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
    }

    void forget(const std::string& name) {
        const std::lock_guard lock(mutex);
        const auto it = std::find(running.begin(), running.end(), name);
        if (it != running.end()) running.erase(it);
    }
};

Workers::Workers(QObject* owner) : state_(std::make_shared<State>()) { state_->target = owner; }

Workers::~Workers() {
    const std::lock_guard lock(state_->mutex);
    state_->target = nullptr;
    if (state_->running.empty()) return;
    std::string names;
    for (const std::string& name : state_->running) names += " " + name;
    std::fprintf(stderr, "Owner destroyed while its work still runs:%s\n", names.c_str());
    std::fflush(stderr);
    std::abort();
}

bool Workers::on_owner_thread() const {
    const std::lock_guard lock(state_->mutex);
    return state_->target != nullptr && QThread::currentThread() == state_->target->thread();
}

void Workers::post(std::function<void()> work) const { state_->post(std::move(work)); }

std::function<void(std::function<void()>)> Workers::way_back() const {
    return [state = state_](std::function<void()> work) { state->post(std::move(work)); };
}

Status Workers::start(const char* name, std::function<void()> work, Holds holds) const {
    const bool counted = holds == Holds::owner;
    if (counted) {
        const std::lock_guard lock(state_->mutex);
        state_->running.emplace_back(name);
    }
    try {
        std::thread([state = state_, name = std::string(name), counted, work = std::move(work)] {
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            try {
                work();
            } catch (...) {
            }
            if (!counted) return;
            state->forget(name);
        }).detach();
        return {};
    } catch (const std::exception& e) {  // std::system_error, or no memory for it
        if (counted) state_->forget(name);
        return failure(std::string("no thread could be started for ") + name + ": " + e.what());
    }
}

int Workers::running() const {
    const std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->running.size());
}

}  // namespace batchtool
