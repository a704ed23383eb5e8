/*
 * Checks a JSON text's nesting depth and value count in one pass over its bytes, before any parse,
 * and returns the reason it is refused or an empty string when it is not. Strings are tracked with
 * their escapes, so brackets and commas inside them count for nothing.
 */
#include "core/json_shape.h"

namespace {
// Bytes of text between two looks at the stop flag.
constexpr std::size_t kStopLookBytes = std::size_t(1) << 16;
}  // namespace

std::string jsonShapeRefusal(const std::string& text, int maxDepth, std::size_t maxValues,
                             const std::atomic<bool>* stop)
{
    int depth = 0;
    std::size_t values = 0;
    bool inString = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Since i starts at 0, the flag is looked at before the first byte and then once every
        // 65536 bytes.
        if (stop && i % kStopLookBytes == 0 && stop->load())
            return "stopped";
        const char c = text[i];
        if (inString) {
            // An escaped character is skipped whatever it is, so \" does not end the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return "nested deeper than " + std::to_string(maxDepth) + " levels";
            // Each opened container counts as one value and each comma outside strings as one
            // more: "[1,2,3]" counts 1 + 2 = 3.
            ++values;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && ++values > maxValues) {
            return "more than " + std::to_string(maxValues) + " values";
        }
    }
    // An empty string means accepted; the text's syntax is not checked here.
    return std::string();
}
