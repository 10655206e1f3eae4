// Carries work from any thread to the GTK event-loop thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "shell/shell.h"

namespace solvane::gtk {

/// The event-loop thread and the gate in front of it (always held by a shared_ptr). Work from other threads is
/// queued on the default main context; once the loop has ended nothing more is
/// accepted and callers that still wait are released with an error.
class EventLoop : public std::enable_shared_from_this<EventLoop> {
public:
    /// Makes the calling thread the loop thread.
    void bind_to_this_thread();
    /// Opens the gate: queued work will run.
    void start();
    /// Closes the gate and releases every caller still waiting.
    void end();
    [[nodiscard]] bool on_loop_thread() const;

    /// Runs `job` on the loop thread and waits for it; on the loop thread it runs at once.
    [[nodiscard]] expected<void, ShellError> run(const std::function<void()>& job);
    /// Queues `job` for the loop thread without waiting; false when the loop has ended.
    bool post(std::function<void()> job);

    /// Runs `job` on the loop thread and hands back its result.
    template <class F>
    [[nodiscard]] auto call(F&& job) -> std::invoke_result_t<F>
    {
        using Result = std::invoke_result_t<F>;
        std::optional<Result> result;
        auto ran = run([&] { result.emplace(job()); });
        if (!ran) return Result(unexpected(ran.error()));
        if (!result) return Result(unexpected(ShellError("the operation failed on the event-loop thread")));
        return std::move(*result);
    }

private:
    struct Job;
    static int run_job(void* data);
    static void attach(std::shared_ptr<Job> job);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id loop_thread_;
    bool running_ = false;
};

}  // namespace solvane::gtk
