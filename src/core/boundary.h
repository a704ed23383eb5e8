// One catch at every place the simulator or a thread enters the plug-in: nothing may escape.
#pragma once
#include "core/log.h"

#include <exception>
#include <string>

// Runs body; an exception is logged as "<where> failed: <what>" and swallowed.
template <typename Body>
bool runGuarded(const char* where, Body&& body)
{
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        try {
            logAt(LOG_INFO, std::string(where) + " failed: " + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            logAt(LOG_INFO, std::string(where) + " failed: unknown error");
        } catch (...) {
        }
    }
    return false;
}
