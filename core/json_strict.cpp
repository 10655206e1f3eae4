#include "core/json_strict.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace solvane::json_strict {
namespace {

Value make(Kind kind)
{
    Value value;
    value.kind = kind;
    return value;
}

// Builds the kept parts of a document from the parser's events. Nesting is tracked
// with a counter and a short stack, never by recursion, so depth costs nothing.
class Reader final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit Reader(const Shape& shape) : shape_(shape) {}

    bool null() override { return scalar(make(Kind::Null)); }
    bool boolean(bool value) override
    {
        Value v = make(Kind::Boolean);
        v.boolean = value;
        return scalar(std::move(v));
    }
    bool number_integer(number_integer_t value) override
    {
        Value v = make(Kind::Integer);
        v.integer = value;
        return scalar(std::move(v));
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        Value v = make(Kind::Unsigned);
        v.unsigned_integer = value;
        return scalar(std::move(v));
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(make(Kind::Float)); }
    bool string(string_t& value) override
    {
        if (skip_ > 0) return true;
        Value v = make(Kind::String);
        v.text = std::move(value);
        return scalar(std::move(v));
    }
    bool binary(binary_t&) override { return false; }  // JSON text has no binary values

    bool start_object(std::size_t) override { return open(Kind::Object); }
    bool key(string_t& key) override
    {
        if (skip_ > 0) return true;
        keep_next_ = shape_.keep_member == nullptr || shape_.keep_member(open_.size() - 1, key);
        if (keep_next_) pending_key_ = std::move(key);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Kind::Array); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception&) override
    {
        // nlohmann counts the byte it stopped at from 1.
        error_offset = position > 0 ? position - 1 : 0;
        return false;
    }

    std::optional<Value> root;
    std::size_t error_offset = 0;
    /// A kept member given twice, once one is seen.
    std::optional<std::string> twice;

private:
    // Stores a value where the document is; null when the value is not kept.
    Value* place(Value value)
    {
        if (open_.empty()) {
            root = std::move(value);
            return &*root;
        }
        Value& parent = *open_.back();
        if (parent.kind == Kind::Object) {
            if (!keep_next_) return nullptr;
            parent.children.push_back(Member{std::move(pending_key_), std::move(value)});
        } else {
            parent.children.push_back(Member{{}, std::move(value)});
        }
        // Stays valid: a parent only grows again after this child has been closed.
        return &parent.children.back().value;
    }

    bool scalar(Value value)
    {
        if (skip_ == 0) place(std::move(value));
        return true;
    }

    bool open(Kind kind)
    {
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        const std::size_t level = open_.size();
        Value* value = place(make(kind));
        if (value != nullptr && level < shape_.depth) {
            open_.push_back(value);
        } else {
            skip_ = 1;
        }
        return true;
    }

    bool close()
    {
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        Value* value = open_.back();
        open_.pop_back();
        if (value->kind != Kind::Object) return true;
        twice = repeated_key(*value);
        return !twice;
    }

    static std::optional<std::string> repeated_key(const Value& object)
    {
        std::vector<std::string_view> keys;
        keys.reserve(object.children.size());
        for (const auto& member : object.children) keys.emplace_back(member.key);
        std::sort(keys.begin(), keys.end());
        const auto repeated = std::adjacent_find(keys.begin(), keys.end());
        if (repeated == keys.end()) return std::nullopt;
        return std::string(*repeated);
    }

    const Shape& shape_;
    std::vector<Value*> open_;     // the kept containers that are open, outermost first
    std::size_t skip_ = 0;         // nesting inside a container whose content is not kept
    bool keep_next_ = false;       // whether the value after the last key is kept
    std::string pending_key_;
};

}  // namespace

expected<Value, ParseError> parse_or_explain(std::string_view text, const Shape& shape)
{
    using enum ParseError::Kind;
    // nlohmann skips a byte-order mark and ends the input at a NUL byte; neither is JSON text.
    if (text.starts_with("\xEF\xBB\xBF")) return unexpected(ParseError{ByteOrderMark, 0, {}});
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) return unexpected(ParseError{NulByte, nul, {}});
    Reader reader(shape);
    bool parsed = false;
    try {
        const char* begin = text.data();
        parsed = nlohmann::json::sax_parse(begin, begin + text.size(), &reader, nlohmann::json::input_format_t::json,
                                           /*strict=*/true);
    } catch (const nlohmann::json::exception&) {
        parsed = false;
    }
    if (reader.twice) return unexpected(ParseError{Twice, 0, *reader.twice});
    if (!parsed || !reader.root) return unexpected(ParseError{Syntax, reader.error_offset, {}});
    return *std::move(reader.root);
}

std::optional<Value> parse(std::string_view text, const Shape& shape)
{
    auto value = parse_or_explain(text, shape);
    if (!value) return std::nullopt;
    return *std::move(value);
}

const Value* find(const Value& object, std::string_view key)
{
    for (const auto& member : object.children)
        if (member.key == key) return &member.value;
    return nullptr;
}

void append_string(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const utf8::Step step = utf8::next(text.substr(i));
            if (!step.valid) {
                out += "\xEF\xBF\xBD";  // U+FFFD keeps the file readable
                ++i;
            } else {
                out.append(text.substr(i, step.length));
                i += step.length;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
}

}  // namespace solvane::json_strict
