// url-bench FILE...
//
// Parses every input of WHATWG URL conformance data (urltestdata.json with its bases,
// toascii.json / IdnaTestV2.json as "https://" + input + "/x") over and over for about two
// seconds and prints the throughput, one figure a line:
//   <URLs per second> URLs/s
//   <megabytes of input per second> MB/s
// Bases are parsed once beforehand, as a program holds its base URL.
#include "core/url.h"
#include "tools/url_testdata.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Case {
    std::string input;
    std::optional<solvane::Url> base;
};

bool load(const std::string& path, std::vector<Case>& cases)
{
    std::string error;
    const auto data = solvane::tools::load_wpt_json(path, error);
    if (!data) {
        std::cerr << "url-bench: " << error << '\n';
        return false;
    }
    for (const auto& test : *data) {
        if (!test.is_object() || !test.contains("input") || !test.at("input").is_string()) continue;
        Case c;
        if (test.contains("output")) {
            c.input = "https://" + test.at("input").get<std::string>() + "/x";
        } else {
            c.input = test.at("input").get<std::string>();
            if (test.contains("base") && test.at("base").is_string()) {
                c.base = solvane::parse_url(test.at("base").get<std::string>());
                if (!c.base) continue;  // the URL constructor would fail before parsing the input
            }
        }
        cases.push_back(std::move(c));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: url-bench FILE...\n";
        return 2;
    }
    std::vector<Case> cases;
    for (int i = 1; i < argc; ++i)
        if (!load(argv[i], cases)) return 1;
    if (cases.empty()) {
        std::cerr << "url-bench: no inputs\n";
        return 1;
    }
    std::size_t bytes_per_round = 0;
    for (const auto& c : cases) bytes_per_round += c.input.size();

    using Clock = std::chrono::steady_clock;
    const auto budget = std::chrono::seconds(2);
    std::size_t urls = 0, bytes = 0, checksum = 0;
    const auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    while (elapsed < budget) {
        for (const auto& c : cases) {
            const auto url = solvane::parse_url(c.input, c.base ? &*c.base : nullptr);
            checksum += url ? url->href().size() : 1;
        }
        urls += cases.size();
        bytes += bytes_per_round;
        elapsed = Clock::now() - start;
    }
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::printf("%.0f URLs/s\n", static_cast<double>(urls) / seconds);
    std::printf("%.1f MB/s\n", static_cast<double>(bytes) / seconds / 1e6);
    // Keeps the parse results observable so that the loop cannot be optimised away.
    if (checksum == 0) std::fprintf(stderr, "url-bench: nothing parsed\n");
    return 0;
}
