#include "common/executor.h"

#include <pthread.h>

#include <QMetaObject>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace batchtool {

// Shared with every thread started: the owner while it lives, and the work
// started that has not been joined. Posting happens under the lock, so the
// owner cannot go away between the check and the post; Qt drops what was
// posted to an object when the object is destroyed.
struct Executor::State {
    struct Job {
        std::string name;
        bool holds_owner = false;
        bool ended = false;
        std::thread thread;  // not joinable once let go
    };

    mutable std::mutex mutex;
    std::condition_variable ended;
    QObject* target = nullptr;
    std::list<Job> jobs;  // stable: each thread finds its own entry

    void post(std::function<void()> work) {
        const std::lock_guard lock(mutex);
        if (target != nullptr)
            QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
    }

    // On the job's own thread, as its last step. A job let go leaves no
    // entry; one still kept waits to be joined.
    void end(std::list<Job>::iterator job) {
        {
            const std::lock_guard lock(mutex);
            if (job->thread.joinable()) {
                job->ended = true;
            } else {
                jobs.erase(job);
            }
        }
        ended.notify_all();
    }

    // Takes the threads of ended work out, to be joined without the lock.
    std::vector<std::thread> take_ended(std::unique_lock<std::mutex>&) {
        std::vector<std::thread> threads;
        for (auto it = jobs.begin(); it != jobs.end();) {
            if (it->ended) {
                threads.push_back(std::move(it->thread));
                it = jobs.erase(it);
            } else {
                ++it;
            }
        }
        return threads;
    }

    void reap() {
        std::unique_lock lock(mutex);
        std::vector<std::thread> threads = take_ended(lock);
        lock.unlock();
        for (std::thread& thread : threads) thread.join();
    }
};

Executor::Executor(QObject* owner) : state_(std::make_shared<State>()) { state_->target = owner; }

Executor::~Executor() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->target = nullptr;
        std::string names;
        for (const State::Job& job : state_->jobs)
            if (job.holds_owner && !job.ended) names += " " + job.name;
        if (!names.empty()) {
            std::fprintf(stderr, "Owner destroyed while its work still runs:%s\n", names.c_str());
            std::fflush(stderr);
            std::abort();
        }
    }
    // What is left holds nothing of the owner: it may end after it.
    abandon();
}

bool Executor::on_owner_thread() const {
    const std::lock_guard lock(state_->mutex);
    return state_->target != nullptr && QThread::currentThread() == state_->target->thread();
}

void Executor::post(std::function<void()> work) const { state_->post(std::move(work)); }

std::function<void(std::function<void()>)> Executor::way_back() const {
    return [state = state_](std::function<void()> work) { state->post(std::move(work)); };
}

Status Executor::start(const char* name, std::function<void()> work, Holds holds) const {
    state_->reap();
    const std::lock_guard lock(state_->mutex);
    auto job = state_->jobs.insert(state_->jobs.end(),
                                   State::Job{.name = name, .holds_owner = holds == Holds::owner});
    try {
        // The thread finds its entry once this lock is given up, by which
        // time the entry holds the thread.
        job->thread = std::thread([state = state_, job, work = std::move(work)]() mutable {
            pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
            try {
                work();
            } catch (...) {
            }
            // What the work held goes before it counts as ended.
            work = nullptr;
            state->end(job);
        });
        return {};
    } catch (const std::exception& e) {  // std::system_error, or no memory for it
        state_->jobs.erase(job);
        return failure(std::string("no thread could be started for ") + name + ": " + e.what());
    }
}

int Executor::running() const {
    const std::lock_guard lock(state_->mutex);
    int count = 0;
    for (const State::Job& job : state_->jobs)
        if (job.holds_owner && !job.ended) ++count;
    return count;
}

void Executor::join() const {
    std::unique_lock lock(state_->mutex);
    state_->ended.wait(lock, [this] {
        for (const State::Job& job : state_->jobs)
            if (!job.ended && job.thread.joinable()) return false;
        return true;
    });
    std::vector<std::thread> threads = state_->take_ended(lock);
    lock.unlock();
    for (std::thread& thread : threads) thread.join();
}

std::vector<std::string> Executor::abandon() const {
    std::vector<std::string> names;
    std::vector<std::thread> ended;
    {
        // Under one lock: work that has ended is joined, what still runs is
        // let go. A job that ended between a reap and the lock would be
        // neither, and its thread would end the process when its entry goes.
        std::unique_lock lock(state_->mutex);
        ended = state_->take_ended(lock);
        for (State::Job& job : state_->jobs) {
            if (!job.thread.joinable()) continue;
            job.thread.detach();
            names.push_back(job.name);
        }
    }
    for (std::thread& thread : ended) thread.join();
    return names;
}

}  // namespace batchtool
