/*
 * Packs a second start's arguments, folder and token into one byte string and unpacks it again.
 * The decoder pulls values through a Reader, which consumes its view, in exactly the order the
 * encoder appended them, so a change of layout must be made on both sides. The size and count
 * limits are checked only when decoding.
 */
#include "shell/second_start.h"

#include <cstdint>

namespace solvane {

namespace {

constexpr std::string_view MAGIC = "second-start 1\n";

void put_u32(std::string& out, std::uint32_t value)
{
    // Highest byte first, as u32() expects: 258 goes out as 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void put_field(std::string& out, std::string_view field)
{
    put_u32(out, static_cast<std::uint32_t>(field.size()));
    out.append(field);
}

class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    std::optional<std::uint32_t> u32()
    {
        if (rest_.size() < 4) return std::nullopt;
        std::uint32_t value = 0;
        // Without the unsigned cast, a byte from 0x80 up could sign-extend and overwrite the
        // higher bits.
        for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(rest_[i]);
        rest_.remove_prefix(4);
        return value;
    }
    std::optional<std::string> field()
    {
        const auto size = u32();
        // Checked before the substr, which would otherwise silently shorten a field whose length
        // exceeds what is left.
        if (!size || *size > rest_.size()) return std::nullopt;
        std::string value(rest_.substr(0, *size));
        rest_.remove_prefix(*size);
        if (value.find('\0') != std::string::npos) return std::nullopt;  // no argument holds a NUL
        return value;
    }
    [[nodiscard]] bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

}  // namespace

bool is_activation_token(std::string_view token)
{
    if (token.empty() || token.size() > MAX_ACTIVATION_TOKEN_BYTES) return false;
    // Bytes above 0x7E fail whether char is signed (negative) or not; the space, 0x20, fails too.
    for (const char c : token)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

std::string encode_second_start(const SecondStart& start)
{
    std::string out(MAGIC);
    put_u32(out, static_cast<std::uint32_t>(start.args.size()));
    for (const auto& arg : start.args) put_field(out, arg);
    put_field(out, start.working_directory);
    put_field(out, start.activation_token);
    return out;
}

std::optional<SecondStart> decode_second_start(std::string_view bytes)
{
    if (bytes.size() > MAX_MESSAGE_BYTES || !bytes.starts_with(MAGIC)) return std::nullopt;
    Reader reader(bytes.substr(MAGIC.size()));
    const auto count = reader.u32();
    if (!count || *count == 0 || *count > MAX_ARGUMENTS) return std::nullopt;
    SecondStart start;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto arg = reader.field();
        if (!arg) return std::nullopt;
        start.args.push_back(std::move(*arg));
    }
    auto cwd = reader.field();
    auto token = reader.field();
    // Bytes left over after the token refuse the whole message.
    if (!cwd || !token || !reader.done()) return std::nullopt;
    start.working_directory = std::move(*cwd);
    start.activation_token = std::move(*token);
    return start;
}

}  // namespace solvane
