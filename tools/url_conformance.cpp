// url-conformance [--min-pass-percent P] [--expected-failures LIST] FILE...
//
// Runs the URL parser against WHATWG URL conformance data (web-platform-tests format):
//  - urltestdata.json: {input, base, failure} or {input, base, href, origin?, protocol, ...},
//    checked as the url-constructor test does with new URL(input, base);
//  - toascii.json, IdnaTestV2.json: {input, output}, checked as the toascii test does with
//    new URL("https://" + input + "/x").
// Prints "N passed, M failed", then each failing case with what differed. Exits non-zero
// when the pass percentage is below the bar (default 100).
// LIST is a JSON array of {"input": ..., "reason": ...}: cases known to fail for the reason
// given (such as data newer than the parser's Unicode tables). They count as skipped while
// they fail; one that passes is a failure, so that the list never outlives its reason.
#include "core/url.h"
#include "tools/url_testdata.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;
using solvane::Url;

struct Failure {
    std::string file;
    std::string input;
    std::string base;
    std::string detail;
};

struct Tally {
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;
};

void print_tally(const Tally& t)
{
    std::cout << t.passed << " passed, " << t.failed << " failed";
    if (t.skipped > 0) std::cout << ", " << t.skipped << " skipped";
    std::cout << '\n';
}

// Shows control and non-ASCII bytes so that a failing case can be read in a terminal.
std::string printable(std::string_view s)
{
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += ch;
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        }
    }
    return out;
}

void compare(std::ostringstream& diff, const char* name, const std::string& got, const json& expected)
{
    if (!expected.is_string()) return;
    const auto want = expected.get<std::string>();
    if (got != want) diff << ' ' << name << ": got \"" << printable(got) << "\", want \"" << printable(want) << "\";";
}

// One urltestdata.json case; returns what differed (empty when it passed).
std::string check_url_case(const json& test)
{
    const auto input = test.at("input").get<std::string>();
    std::optional<Url> base;
    const bool has_base = test.contains("base") && test.at("base").is_string();
    bool failed = false;
    if (has_base) {
        base = solvane::parse_url(test.at("base").get<std::string>());
        failed = !base;
    }
    std::optional<Url> url;
    if (!failed) url = solvane::parse_url(input, base ? &*base : nullptr);
    const bool want_failure = test.value("failure", false);
    if (want_failure) return url ? " parsed as \"" + printable(url->href()) + "\", want failure" : std::string();
    if (!url) return " failed to parse, want \"" + printable(test.value("href", "")) + "\"";
    std::ostringstream diff;
    compare(diff, "href", url->href(), test.value("href", json()));
    if (test.contains("origin")) compare(diff, "origin", url->origin(), test.at("origin"));
    compare(diff, "protocol", url->protocol(), test.value("protocol", json()));
    compare(diff, "username", std::string(url->username()), test.value("username", json()));
    compare(diff, "password", std::string(url->password()), test.value("password", json()));
    compare(diff, "host", url->host_and_port(), test.value("host", json()));
    compare(diff, "hostname", url->hostname(), test.value("hostname", json()));
    compare(diff, "port", url->port_text(), test.value("port", json()));
    compare(diff, "pathname", url->pathname(), test.value("pathname", json()));
    compare(diff, "search", url->search(), test.value("search", json()));
    compare(diff, "hash", url->hash(), test.value("hash", json()));
    // The serialisation must parse back to itself (the standard's idempotence goal).
    if (const auto again = solvane::parse_url(url->href()); !again || again->href() != url->href())
        diff << " href does not parse back to itself;";
    return diff.str();
}

// One toascii.json / IdnaTestV2.json case, through the URL parser as the toascii test does.
std::string check_host_case(const json& test)
{
    const auto input = test.at("input").get<std::string>();
    const auto url = solvane::parse_url("https://" + input + "/x");
    if (test.at("output").is_null())
        return url ? " parsed with host \"" + printable(url->hostname()) + "\", want failure" : std::string();
    const auto output = test.at("output").get<std::string>();
    if (!url) return " failed to parse, want host \"" + printable(output) + "\"";
    std::ostringstream diff;
    compare(diff, "host", url->host_and_port(), output);
    compare(diff, "hostname", url->hostname(), output);
    compare(diff, "pathname", url->pathname(), "/x");
    compare(diff, "href", url->href(), "https://" + output + "/x");
    return diff.str();
}

// Input to the reason it is known to fail.
using ExpectedFailures = std::map<std::string, std::string, std::less<>>;

bool run_file(const std::string& path, const ExpectedFailures& expected, Tally& tally, std::vector<Failure>& failures)
{
    std::string error;
    const auto loaded = solvane::tools::load_wpt_json(path, error);
    if (!loaded) {
        std::cerr << "url-conformance: " << error << '\n';
        return false;
    }
    const json& data = *loaded;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    Tally file_tally;
    for (const auto& test : data) {
        if (!test.is_object() || !test.contains("input")) continue;  // comments
        if (test.contains("output") && test.at("input") == "") {
            // As in the toascii test: an empty host cannot be given through a URL.
            ++file_tally.skipped;
            continue;
        }
        std::string detail;
        try {
            detail = test.contains("output") ? check_host_case(test) : check_url_case(test);
        } catch (const json::exception& e) {
            detail = std::string(" malformed case: ") + e.what();
        }
        const auto known = test.at("input").is_string() ? expected.find(test.at("input").get<std::string>())
                                                        : expected.end();
        if (known != expected.end()) {
            if (!detail.empty()) {
                ++file_tally.skipped;
                continue;
            }
            detail = " passes, but is listed as failing (" + known->second + "): take it off the list";
        } else if (detail.empty()) {
            ++file_tally.passed;
            continue;
        }
        ++file_tally.failed;
        Failure f{name, test.at("input").is_string() ? test.at("input").get<std::string>() : test.at("input").dump(), {},
                  detail};
        if (test.contains("base") && test.at("base").is_string()) f.base = test.at("base").get<std::string>();
        failures.push_back(std::move(f));
    }
    std::cout << name << ": ";
    print_tally(file_tally);
    tally.passed += file_tally.passed;
    tally.failed += file_tally.failed;
    tally.skipped += file_tally.skipped;
    return true;
}

int usage()
{
    std::cerr << "usage: url-conformance [--min-pass-percent P] [--expected-failures LIST] FILE...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    double min_percent = 100.0;
    std::vector<std::string> files;
    ExpectedFailures expected;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--min-pass-percent") {
            if (i + 1 >= argc) return usage();
            char* end = nullptr;
            min_percent = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || min_percent < 0 || min_percent > 100) return usage();
        } else if (arg == "--expected-failures") {
            if (i + 1 >= argc) return usage();
            std::ifstream in(argv[++i]);
            const json list = json::parse(in, nullptr, false);
            if (!list.is_array()) {
                std::cerr << "url-conformance: " << argv[i] << " is not a JSON array\n";
                return 2;
            }
            for (const auto& entry : list) {
                if (!entry.is_object() || !entry.contains("input") || !entry.at("input").is_string() ||
                    !entry.contains("reason") || !entry.at("reason").is_string())
                    return usage();
                expected.emplace(entry.at("input").get<std::string>(), entry.at("reason").get<std::string>());
            }
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            files.emplace_back(arg);
        }
    }
    if (files.empty()) return usage();

    Tally tally;
    std::vector<Failure> failures;
    bool read_all = true;
    for (const auto& file : files) read_all = run_file(file, expected, tally, failures) && read_all;

    print_tally(tally);
    for (const auto& f : failures) {
        std::cout << "FAIL " << f.file << ": \"" << printable(f.input) << '"';
        if (!f.base.empty()) std::cout << " against \"" << printable(f.base) << '"';
        std::cout << ':' << f.detail << '\n';
    }
    const std::size_t total = tally.passed + tally.failed;
    if (!read_all || total == 0) return 1;
    const double percent = 100.0 * static_cast<double>(tally.passed) / static_cast<double>(total);
    if (percent < min_percent) {
        std::cout << "pass rate " << percent << "% is below " << min_percent << "%\n";
        return 1;
    }
    return 0;
}
