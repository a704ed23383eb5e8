#include "core/json_shape.h"

std::string jsonShapeRefusal(const std::string& text, int maxDepth, std::size_t maxValues)
{
    int depth = 0;
    std::size_t values = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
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
            ++values;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && ++values > maxValues) {
            return "more than " + std::to_string(maxValues) + " values";
        }
    }
    return std::string();
}
