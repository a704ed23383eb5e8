// The plug-in's thread names: the calling thread takes the name, cut to the 15 bytes Linux keeps
// (a longer one would otherwise be refused and leave the thread unnamed).
#include "core/thread_name.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>

namespace {
std::string nameSeenBy(const char* name)
{
    std::string seen;
    std::thread t([&] {
        nameThisThread(name);
        char buf[64] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        seen = buf;
    });
    t.join();
    return seen;
}
}  // namespace

TEST(ThreadName, TheCallingThreadTakesTheNameCutTo15Bytes)
{
    EXPECT_EQ(nameSeenBy("Stoplume-net"), "Stoplume-net");
    EXPECT_EQ(nameSeenBy("Stoplume-ftg-operation"), "Stoplume-ftg-op");
}
