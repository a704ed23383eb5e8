// A hold list from holds moved in: Hold cannot be copied, so a braced list of holds cannot build one.
#pragma once
#include "lights/hold.h"

#include <utility>
#include <vector>

namespace testsupport {

template <typename... H>
std::vector<Hold> holdList(H&&... holds)
{
    std::vector<Hold> out;
    out.reserve(sizeof...(holds));
    (out.push_back(std::forward<H>(holds)), ...);
    return out;
}

}  // namespace testsupport
