// The strict JSON reading and the string writing that the records in json.h
// share. Internal to the core library.
//
// The reader keeps only the parts of a document that a record asks for, so an
// ignored member costs no memory however large or deep it is, and it rejects
// what nlohmann's own parser would let through for our purposes: a byte-order
// mark, a NUL byte (the parser takes it for the end of the input, so text
// after it would pass unseen) and a kept member given twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace solvane::json_strict {

/// The JSON type of a value; Integer holds negative numbers, Unsigned the others.
enum class Kind : std::uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Object, Array };

struct Member;

/// A value of a read document; a container beyond the kept depth has no children.
struct Value {
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    std::string text;
    std::vector<Member> children;  // members of an object, items of an array (empty keys)
};

/// One member of an object, or one item of an array.
struct Member {
    std::string key;
    Value value;
};

/// Which parts of a document the reader keeps.
struct Shape {
    /// Containers at this level or deeper keep only their kind (the root is level 0).
    std::size_t depth = 0;
    /// Whether the member `key` of an object at `level` is kept; null keeps every member.
    bool (*keep_member)(std::size_t level, std::string_view key) = nullptr;
};

/// The whole text as one JSON value, white space around it allowed; absent on any
/// syntax error, a byte-order mark, a NUL byte or a kept member given twice.
[[nodiscard]] std::optional<Value> parse(std::string_view text, const Shape& shape);

/// Why a text is no document: for messages that help whoever wrote the file by hand.
struct ParseError {
    enum class Kind : std::uint8_t { ByteOrderMark, NulByte, Syntax, Twice };
    Kind kind = Kind::Syntax;
    /// Syntax: the byte at which the parser gave up (counted from 0).
    std::size_t offset = 0;
    /// Twice: the member given twice.
    std::string key;
};

/// As parse, and on failure says why.
[[nodiscard]] expected<Value, ParseError> parse_or_explain(std::string_view text, const Shape& shape);

/// The member `key` of an object value; null when the object has none.
[[nodiscard]] const Value* find(const Value& object, std::string_view key);

/// Appends `text` as a JSON string: quotes, backslashes and control characters escaped,
/// everything else as it is; a byte that is not well-formed UTF-8 becomes U+FFFD.
void append_string(std::string& out, std::string_view text);

}  // namespace solvane::json_strict
