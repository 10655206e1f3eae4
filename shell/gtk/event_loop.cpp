#include "shell/gtk/event_loop.h"

#include <glib.h>

#include <memory>

namespace solvane::gtk {

// One piece of work queued for the loop thread. `started` and `abandoned` are
// guarded by the loop's mutex: a caller that gives up marks the job abandoned
// before it can start, so the job never runs against the caller's dead stack.
struct EventLoop::Job {
    std::shared_ptr<EventLoop> loop;  // kept alive for a job that outlives the shell
    std::function<void()> work;
    bool wait = false;
    bool started = false;
    bool done = false;
    bool abandoned = false;
    bool failed = false;
};

void EventLoop::bind_to_this_thread()
{
    std::lock_guard lock(mutex_);
    loop_thread_ = std::this_thread::get_id();
}

void EventLoop::start()
{
    std::lock_guard lock(mutex_);
    running_ = true;
}

void EventLoop::end()
{
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    changed_.notify_all();
}

bool EventLoop::on_loop_thread() const
{
    std::lock_guard lock(mutex_);
    return loop_thread_ == std::this_thread::get_id();
}

int EventLoop::run_job(void* data)
{
    auto& job = *static_cast<std::shared_ptr<Job>*>(data);
    EventLoop& loop = *job->loop;
    {
        std::lock_guard lock(loop.mutex_);
        if (job->abandoned) return G_SOURCE_REMOVE;
        job->started = true;
    }
    try {
        job->work();
    } catch (...) {
        job->failed = true;  // never unwind into GLib
    }
    {
        std::lock_guard lock(loop.mutex_);
        job->done = true;
    }
    if (job->wait) loop.changed_.notify_all();
    return G_SOURCE_REMOVE;
}

void EventLoop::attach(std::shared_ptr<Job> job)
{
    // The idle source owns one reference to the job until it has run or is dropped.
    auto* holder = new std::shared_ptr<Job>(std::move(job));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &EventLoop::run_job, holder,
                          [](void* data) { delete static_cast<std::shared_ptr<Job>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

expected<void, ShellError> EventLoop::run(const std::function<void()>& job)
{
    if (on_loop_thread()) {
        try {
            job();
        } catch (...) {
            return unexpected(ShellError("the operation failed on the event-loop thread"));
        }
        return {};
    }
    auto pending = std::make_shared<Job>();
    pending->loop = shared_from_this();
    pending->work = job;  // runs only while this call waits for it
    pending->wait = true;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return unexpected(ShellError("the event loop is not running"));
    }
    attach(pending);

    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending->done || (!running_ && !pending->started); });
    if (!pending->done) {
        pending->abandoned = true;
        return unexpected(ShellError("the event loop has ended"));
    }
    if (pending->failed) return unexpected(ShellError("the operation failed on the event-loop thread"));
    return {};
}

bool EventLoop::post(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        if (!running_) return false;
    }
    auto pending = std::make_shared<Job>();
    pending->loop = shared_from_this();
    pending->work = std::move(job);
    attach(std::move(pending));
    return true;
}

}  // namespace solvane::gtk
