#include "app/event_log.h"

#include <unistd.h>

#include <system_error>

#include "app/app.h"
#include "core/files.h"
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
    if (!platform::create_folders(*log_dir)) return;
    std::error_code ec;
    // The log names the business's addresses: the user's alone, also when an earlier run or
    // another tool opened the folder or the file to others. Only those bits go: a log its
    // user made read-only stays read-only (its lines are then lost, as the user chose).
    platform::take_away_access(*log_dir, LOG_OTHERS_BITS);
    const auto file = *log_dir / "programm.log";
    // The size rule applies once per run; a read-only file goes too. Failures keep the file.
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec && size > LOG_SIZE_LIMIT) (void)platform::remove_file(file);
    platform::take_away_access(file, LOG_OTHERS_BITS);

    // Kept as UTF-8, which turns back into the same path on every platform.
    auto* fresh = new std::string(utf8_of(file));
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
    platform::append_to_file(path_of_utf8(*file), line);  // a lost line is not reported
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
    if (const auto url = parse_url(href)) return log_form(*url);
    // Not a URL (never expected here): cut at the first "?" or "#" all the same.
    return cut_for_log(std::string(href.substr(0, href.find_first_of("?#"))));
}

std::string log_form(const Url& url)
{
    // A data: URL is its own content, possibly megabytes of it.
    if (url.scheme() == "data") return "data:";
    std::string form;
    if (url.has_host() && (!url.username().empty() || !url.password().empty())) {
        // Rebuilt without user name and password, which never reach the log.
        form = url.protocol() + "//" + url.host_and_port() + url.pathname();
    } else {
        const auto& href = url.href();
        // Cut at the first "?" or "#": neither can appear earlier in a serialised URL
        // except inside an opaque path, where the same cut removes query-like text too.
        form = href.substr(0, href.find_first_of("?#"));
    }
    return cut_for_log(std::move(form));
}

std::string cut_for_log(std::string text)
{
    if (text.size() <= LOG_URL_LIMIT) return text;
    // A serialised URL is ASCII, so the cut never splits a character.
    text.resize(LOG_URL_LIMIT);
    text += "…";
    return text;
}

}  // namespace solvane
