// Reading the WHATWG URL conformance data (web-platform-tests format) for the URL tools.
#pragma once

#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace solvane::tools {

inline int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The data holds lone UTF-16 surrogates (written as \uD800 escapes), which a JavaScript
// string may carry but a JSON parser for UTF-8 rejects. The URL constructor takes USVStrings,
// so a lone surrogate reaches the parser as U+FFFD: rewrite the escape to that.
inline std::string replace_lone_surrogates(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    const auto escape_value = [&](std::size_t i) -> int {  // value of "\uXXXX" at i, or -1
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
        int value = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            const int d = hex_value(text[k]);
            if (d < 0) return -1;
            value = value * 16 + d;
        }
        return value;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            if (c == '"') in_string = true;
            out += c;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out += c;
            continue;
        }
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const int value = escape_value(i);
        if (value >= 0xD800 && value <= 0xDBFF) {
            const int next = escape_value(i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(text, i, 12);
                i += 11;
            } else {
                out += "\\uFFFD";
                i += 5;
            }
        } else if (value >= 0xDC00 && value <= 0xDFFF) {
            out += "\\uFFFD";
            i += 5;
        } else {
            out += c;
            out += text[i + 1];
            ++i;
        }
    }
    return out;
}

// The array of cases in a data file; absent with a message in `error` when the file cannot
// be read or is not such an array.
inline std::optional<nlohmann::json> load_wpt_json(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        auto data = nlohmann::json::parse(replace_lone_surrogates(text.str()));
        if (!data.is_array()) {
            error = path + ": not an array of test cases";
            return std::nullopt;
        }
        return data;
    } catch (const nlohmann::json::exception& e) {
        error = path + ": " + e.what();
        return std::nullopt;
    }
}

}  // namespace solvane::tools
