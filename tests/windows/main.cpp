// The Windows tests under Wine. With "--hold <dll>" the program instead loads that DLL and keeps
// it loaded until its standard input closes: the other process that holds an installed bridge.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) {
        HMODULE dll = LoadLibraryA(argv[2]);
        std::printf("%s\n", dll ? "held" : "not loaded");
        std::fflush(stdout);
        char buf[16];
        while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
        }
        return dll ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
