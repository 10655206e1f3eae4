// Reads what the program's event log received during a test. The log path is
// set once per process, so every test process logs into a folder of its own.
#pragma once

#include <string>
#include <vector>

#include "app/event_log.h"
#include "fake_shell.h"
#include "temp_dir.h"

namespace solvane::testing {

class LogCapture {
public:
    LogCapture()
    {
        static TempDir folder;
        static const bool opened = [] {
            FakeShell log_shell;
            log_shell.logs = folder.path();
            open_event_log(log_shell);
            return true;
        }();
        (void)opened;
        file_ = folder / "programm.log";
        offset_ = read_file(file_).size();
    }

    /// The messages logged since the capture began (or was reset), without their seconds.
    [[nodiscard]] std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        const std::string text = read_file(file_).substr(offset_);
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const auto line = text.substr(start, end - start);
            out.push_back(line.substr(line.find(' ') + 1));
        }
        return out;
    }
    /// Everything logged since the capture began, seconds included.
    [[nodiscard]] std::string text() const { return read_file(file_).substr(offset_); }
    void reset() { offset_ = read_file(file_).size(); }

private:
    std::filesystem::path file_;
    std::size_t offset_ = 0;
};

}  // namespace solvane::testing
