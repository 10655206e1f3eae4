// Carries work from any thread to the Win32 event-loop thread: a queue in front of the
// shell's hidden window, woken by a posted message. Once the loop has ended nothing more is
// accepted, and callers still waiting are released with an error.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "shell/shell.h"

namespace solvane::windows {

/// The message that tells the shell window to run what is queued.
inline constexpr UINT RUN_QUEUED = WM_APP + 2;

class UiLoop {
public:
    /// Binds the loop to the calling thread and the window that runs the queue.
    void bind(HWND window)
    {
        std::lock_guard lock(mutex_);
        thread_ = GetCurrentThreadId();
        window_ = window;
        open_ = true;
    }
    [[nodiscard]] bool on_loop_thread() const { return GetCurrentThreadId() == thread_; }

    /// Queues `job` for the loop thread; false when the loop has ended.
    bool post(std::function<void()> job)
    {
        HWND window = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!open_) return false;
            queue_.push_back(std::move(job));
            window = window_;
        }
        PostMessageW(window, RUN_QUEUED, 0, 0);
        return true;
    }

    /// Runs what is queued (on the loop thread).
    void run_queued()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            try {
                job();
            } catch (...) {
            }
        }
    }

    /// Closes the gate; queued jobs are dropped, which releases their waiting callers.
    void end()
    {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            open_ = false;
            dropped.swap(queue_);
        }
    }

    /// Runs `job` on the loop thread and hands back its result (an expected).
    template <class F>
    [[nodiscard]] auto call(F&& job) -> std::invoke_result_t<F>
    {
        using Result = std::invoke_result_t<F>;
        if (on_loop_thread()) return job();
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        if (!post([promise, &job] { promise->set_value(job()); }))
            return Result(unexpected(ShellError("the event loop has ended")));
        try {
            return future.get();
        } catch (...) {
            return Result(unexpected(ShellError("the event loop has ended")));
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    DWORD thread_ = 0;
    HWND window_ = nullptr;
    bool open_ = false;
};

}  // namespace solvane::windows
