// The program's event log: one German line per event, to the error stream and
// appended to programm.log. Never fails from the caller's point of view.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace solvane {

struct App;

/// Files larger than this are begun anew when the log is opened.
inline constexpr std::uintmax_t LOG_SIZE_LIMIT = 1'000'000;

/// One event log: a set-once file path and the line writer.
class EventLog {
public:
    EventLog() = default;
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    ~EventLog();

    /// Creates the folder, applies the size rule and sets the path (only the first time).
    void open(const std::optional<std::filesystem::path>& log_dir);
    /// Writes "<seconds> <message>\n" to the error stream and, once opened, to the file.
    void write(std::string_view message) const;
    /// The file path once set.
    [[nodiscard]] const std::string* path() const { return path_.load(std::memory_order_acquire); }

    /// Stand-in for the error stream, for tests (-1: none).
    int error_fd = 2;

private:
    std::atomic<const std::string*> path_{nullptr};
};

/// The log line: whole seconds since 1970 (0 before), a space, the message, a line feed.
[[nodiscard]] std::string format_log_line(std::int64_t seconds, std::string_view message);
/// Whole seconds of the system's precise wall clock, 0 before 1970.
[[nodiscard]] std::int64_t wall_clock_seconds();

/// Writes one line to the run's event log (App::log), from any thread; never fails its caller.
void log_line(App& app, std::string_view message);
/// Opens the run's event log in the shell's log folder; failures leave it unopened.
void open_event_log(App& app);
/// The form of a URL in the log: without its query and fragment.
[[nodiscard]] std::string log_form(std::string_view href);

}  // namespace solvane
