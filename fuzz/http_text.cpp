// The texts of an answer's headers and the addresses built from outside text: Retry-After in its
// three date forms or as digits, and the opener command of a web page.
#include "fuzz_support.h"
#include "net/http.h"

#include <climits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (std::time_t now : {std::time_t(0), std::time_t(1700000000), std::time_t(LLONG_MAX / 2)}) {
        const int s = net::retryAfterSeconds(text, now, 300);
        FUZZ_CHECK(s >= 0 && s <= 300, std::to_string(s));
    }
    long long epoch = 0;
    if (net::httpDate(text, &epoch))
        FUZZ_CHECK(epoch >= 0, std::to_string(epoch));

    // The URL stays inside the opener's single quotes: nothing in it can end them.
    const std::string cmd = net::openerCommand(text);
    const std::size_t open = cmd.find('\'');
    const std::size_t close = cmd.rfind('\'');
    FUZZ_CHECK(open != std::string::npos && close > open, cmd);
    for (std::size_t i = open + 1; i < close; ++i) {
        const unsigned char c = static_cast<unsigned char>(cmd[i]);
        FUZZ_CHECK(c >= 32 && c != '\'' && c != '"' && c != '\\', cmd);
    }
    return 0;
}
