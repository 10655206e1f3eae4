// The program's event log: one German line per event, to the error stream and
// appended to programm.log. Never fails from the caller's point of view.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/url.h"

namespace solvane {

struct App;

/// Files larger than this are begun anew when the log is opened.
inline constexpr std::uintmax_t LOG_SIZE_LIMIT = 1'000'000;
/// The log folder and file belong to the user alone: these bits are taken away at each open
/// (a new file is made 0600, new folders 0700).
inline constexpr unsigned LOG_OTHERS_BITS = 077;
/// Longer URLs are cut to this many characters and "…" in a log line.
inline constexpr std::size_t LOG_URL_LIMIT = 1000;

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
/// The log form of a URL: without query, fragment and user info; a data: URL as "data:"
/// alone; at most LOG_URL_LIMIT characters and "…".
[[nodiscard]] std::string log_form(const Url& url);
/// Text longer than LOG_URL_LIMIT cut to it, with "…" added.
[[nodiscard]] std::string cut_for_log(std::string text);

}  // namespace solvane
