// The texts of an answer's headers and the addresses built from outside text: Retry-After in its
// three date forms or as digits, and the address handed to the opener of a web page.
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

    // The address handed to the opener is its one argument, with no control byte, quote or
    // backslash left in it.
    const std::string url = net::openerUrl(text);
    for (char ch : url) {
        const unsigned char c = static_cast<unsigned char>(ch);
        FUZZ_CHECK(c >= 32 && c != '\'' && c != '"' && c != '\\', url);
    }
    const std::vector<std::string> argv = net::openerArgv(url);
    FUZZ_CHECK(argv.size() == 2 && argv[1] == url, url);
    return 0;
}
