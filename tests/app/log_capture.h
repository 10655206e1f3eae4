// A private event log for one test: the App under test writes into it, and the test
// reads back what it received.
#pragma once

#include <string>
#include <vector>

#include "app/event_log.h"
#include "temp_dir.h"

namespace solvane::testing {

class LogCapture {
public:
    LogCapture()
    {
        log.error_fd = -1;
        log.open(folder_.path());
        file_ = folder_ / "programm.log";
    }

    /// The sink to hand the App under test.
    EventLog log;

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
    TempDir folder_;
    std::filesystem::path file_;
    std::size_t offset_ = 0;
};

}  // namespace solvane::testing
