// Fuzzes the file name chosen for a download from the path the web view proposes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/address.h"
#include "core/files.h"

namespace {

// An independent strict UTF-8 check, so that a fault in the name's own decoder cannot hide.
bool is_valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) { ++i; continue; }
        if ((b & 0xE0) == 0xC0) { length = 2; cp = b & 0x1F; }
        else if ((b & 0xF0) == 0xE0) { length = 3; cp = b & 0x0F; }
        else if ((b & 0xF8) == 0xF0) { length = 4; cp = b & 0x07; }
        else return false;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// True when the text holds a C0 or C1 control character (U+0080 to U+009F are C2 80 to C2 9F).
bool has_control(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b <= 0x1F || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    }
    return false;
}

}  // namespace

// The length of valid UTF-8 in UTF-16 code units.
std::size_t utf16_units(std::string_view text)
{
    std::size_t units = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;  // a lead byte; four-byte ones need a pair
    }
    return units;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace solvane;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto length = [](const std::string& name, FileNameLimit limit) {
        return limit.unit == NameUnit::Utf8Bytes ? name.size() : utf16_units(name);
    };
    for (const FileNameLimit limit : {UTF8_NAME_LIMIT, UTF16_NAME_LIMIT, download_name_limit(UTF8_NAME_LIMIT),
                                      download_name_limit(UTF16_NAME_LIMIT)}) {
        const std::string name = download_file_name(input, limit);
        if (name.empty()) std::abort();
        if (!is_valid_utf8(name)) std::abort();
        if (length(name, limit) > limit.max) std::abort();
        // The numbered names tried when it is taken fit as well.
        for (const std::uint64_t n : {2ULL, 18446744073709551615ULL}) {
            const std::string numbered = numbered_name(name, n, limit);
            if (!is_valid_utf8(numbered) || length(numbered, limit) > limit.max) std::abort();
        }
        if (name.find_first_of("/\\<>:\"|?*") != std::string::npos) std::abort();
        if (has_control(name)) std::abort();
        // Neither end is a blank or a full stop.
        if (name.front() == '.' || name.back() == '.') std::abort();
        if (trim_unicode_whitespace(name).size() != name.size()) std::abort();
        // A chosen name is already a good name.
        if (download_file_name(name, limit) != name) std::abort();
    }
    return 0;
}
