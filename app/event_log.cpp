#include "app/event_log.h"

#include <unistd.h>

#include <system_error>

#include "app/app.h"
#include "shell/files.h"
#include "shell/shell.h"

namespace solvane {

namespace {
void write_ignoring_errors(int fd, std::string_view line)
{
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
}
}  // namespace

EventLog::~EventLog()
{
    delete path_.load();
}

std::int64_t wall_clock_seconds()
{
    return platform::wall_clock_seconds();
}

std::string format_log_line(std::int64_t seconds, std::string_view message)
{
    std::string line = std::to_string(seconds < 0 ? 0 : seconds);
    line.reserve(line.size() + message.size() + 2);
    line.push_back(' ');
    line.append(message);
    line.push_back('\n');
    return line;
}

void EventLog::open(const std::optional<std::filesystem::path>& log_dir)
{
    if (!log_dir) return;
    std::error_code ec;
    std::filesystem::create_directories(*log_dir, ec);
    if (ec) return;
    const auto file = *log_dir / "programm.log";
    // The size rule applies once per run; a read-only file goes too. Failures keep the file.
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec && size > LOG_SIZE_LIMIT) std::filesystem::remove(file, ec);

    auto* fresh = new std::string(file.string());
    const std::string* expected_unset = nullptr;
    if (!path_.compare_exchange_strong(expected_unset, fresh, std::memory_order_acq_rel)) delete fresh;
}

void EventLog::write(std::string_view message) const
{
    const std::string line = format_log_line(wall_clock_seconds(), message);
    // One write per line, so lines from many threads stay whole.
    if (error_fd >= 0) write_ignoring_errors(error_fd, line);
    const std::string* file = path();
    if (file == nullptr) return;
    platform::append_to_file(*file, line);  // a lost line is not reported
}

void log_line(App& app, std::string_view message)
{
    try {
        app.log.write(message);
    } catch (...) {
        // The logger never fails its caller.
    }
}

void open_event_log(App& app)
{
    try {
        app.log.open(app.shell.log_dir());
    } catch (...) {
    }
}

std::string log_form(std::string_view href)
{
    // Cut at the first "?" or "#": neither can appear earlier in a serialised URL
    // except inside an opaque path, where the same cut removes query-like text too.
    const auto cut = href.find_first_of("?#");
    return std::string(href.substr(0, cut));
}

}  // namespace solvane
