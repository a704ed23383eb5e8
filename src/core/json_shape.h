// The shape of a JSON text, looked at before it is parsed: copying, dumping or freeing a parsed
// value recurses once per level of nesting, and the parsed form of a dense text takes some 30 times
// the text's size, so a local file is parsed only within bounds.
#pragma once
#include <atomic>
#include <cstddef>
#include <string>

// Why text is refused before it is parsed, or "" when it is not: a bracket (outside strings)
// opening deeper than maxDepth levels, or more than maxValues values. With a stop flag, "stopped"
// once it is up: the flag is looked at every 64 KiB, so that a thread's stop never waits for the
// walk over a large text.
std::string jsonShapeRefusal(const std::string& text, int maxDepth, std::size_t maxValues,
                             const std::atomic<bool>* stop = nullptr);
