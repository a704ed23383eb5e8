// The editor pairing's switches without a service: the page addresses, the codes, what a start
// and an end set and queue, and the log lines that never show a code.
#include "core/jobs.h"
#include "core/net_dirty.h"
#include "core/settings.h"
#include "core/vatsim.h"
#include "lights/markers.h"
#include "net/editor_link.h"
#include "net/http.h"
#include "net/publishers.h"
#include "net/service.h"
#include "net/worker.h"
#include "ui/editor_tools.h"
#include "xpsim.h"

#include <gtest/gtest.h>

#include <set>

namespace {
// The addresses the plug-in asks to open, kept here in place of starting a browser.
std::vector<std::string> s_opened;
void captureUrl(const std::string& url)
{
    s_opened.push_back(url);
}

// Read under the jobs' lock, as the queue is shared with other threads.
std::size_t pendingJobs()
{
    std::lock_guard<std::mutex> lk(g_pendingMtx);
    return g_pending.size();
}

// Looks for "?name=" or "&name=" so that a name inside a longer one does not match; an absent name
// and an empty value both give "", which the tests below rely on.
std::string queryValue(const std::string& url, const std::string& name)
{
    const std::string key = name + "=";
    std::size_t at = url.find("?" + key);
    if (at == std::string::npos)
        at = url.find("&" + key);
    if (at == std::string::npos)
        return "";
    // Skips the separator and "name="; with no later "&", npos minus at makes substr run to the
    // end.
    at += key.size() + 1;
    return url.substr(at, url.find('&', at) - at);
}

class Pairing : public ::testing::Test {
protected:
    void SetUp() override
    {
        xpsim::reset();
        s_opened.clear();
        net::setUrlOpener(captureUrl);
        g_serverHost = "127.0.0.1";
        g_serverPort = 8080;
        g_hideFixtures = 0;
        g_curIcao = "EDDF";
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        g_sceneryIcao = "EDDF";
        g_scenerySig.clear();
        g_scenerypublisher.clear();
        dropPendingJobs();
    }
    void TearDown() override
    {
        net::setUrlOpener(nullptr);
        g_contribMode = false;
        g_ftgEdMode = false;
        g_relAptPend = false;
        g_aptUpPend = false;
        g_curIcao.clear();
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_contribCode.clear();
        g_ftgEdCode.clear();
        g_ftgEdIcao.clear();
    }
    void scenery(const std::string& sig, const std::string& publisher)
    {
        std::lock_guard<std::mutex> lk(g_sceneryMtx);
        g_scenerySig = sig;
        g_scenerypublisher = publisher;
    }
};
}  // namespace

// 2000 draws of each: lengths and alphabets are checked every time, repeats only for the pairing
// codes; the cursor alphabet leaves out I, O, 0 and 1.
TEST(PairingCodes, DrawnFromTheirAlphabetsWithoutRepeats)
{
    std::set<std::string> pair;
    for (int i = 0; i < 2000; ++i) {
        const std::string p = genPairCode(), c = genCursorCode();
        ASSERT_EQ(p.size(), 32u);
        ASSERT_EQ(c.size(), 6u);
        EXPECT_EQ(p.find_first_not_of("0123456789abcdef"), std::string::npos) << p;
        EXPECT_EQ(c.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos) << c;
        pair.insert(p);
    }
    EXPECT_EQ(pair.size(), 2000u) << "a pairing code came twice";
}

TEST(PairingUrls, PagesCarryWhatIsKnownAndTheLogLineNoCode)
{
    const std::string base = "http://127.0.0.1:8080", code(32, 'a');
    struct Case {
        std::string sig, publisher, cursor, want;
    };
    // With no signature or publisher the page gets no platform part; a publisher brings platform,
    // an empty sig and the publisher; spaces and each non-ASCII byte are percent-encoded; an empty
    // cursor leaves out the cursor.
    for (const Case& c : std::vector<Case>{
             {"", "", "ABC234", "/console/edit.html?pair=" + code + "&icao=EDDF&cursor=ABC234"},
             {"", "Pub", "", "/console/edit.html?pair=" + code + "&icao=EDDF&platform=xplane_scenery&sig=&publisher=Pub"},
             {"My Pack \xc3\xa9", "A B", "ABC234",
              "/console/edit.html?pair=" + code +
                  "&icao=EDDF&platform=xplane_scenery&sig=My%20Pack%20%C3%A9&publisher=A%20B&cursor=ABC234"}})
        EXPECT_EQ(contribPageUrl(base, code, "EDDF", c.sig, c.publisher, c.cursor), base + c.want);
    EXPECT_EQ(networkPageUrl(base, "EDDF", "ABC234", ""), base + "/console/network.html?icao=EDDF&cursor=ABC234&platform=xplane");
    EXPECT_EQ(networkPageUrl(base, "EDDF", "ABC234", "Pub X"),
              base + "/console/network.html?icao=EDDF&cursor=ABC234&platform=xplane&publisher=Pub%20X");
    // The named values are blanked but their keys stay, so the log line keeps the address's shape
    // without the codes.
    EXPECT_EQ(withoutValues(base + "/console/edit.html?pair=" + code + "&icao=EDDF&cursor=ABC234", {"pair", "cursor"}),
              base + "/console/edit.html?pair=&icao=EDDF&cursor=");
}

TEST_F(Pairing, ContributionStartSetsTheCodesTheUploadAndOpensThePage)
{
    struct Case {
        std::string sig, publisher;
        bool upload;
        std::string publisherParam;
    };
    // With no publisher, the signature "Acme - EDDF v2" gives the publisher "Acme" and asks for
    // the airport upload; a publisher given directly gives no upload.
    for (const Case& c : std::vector<Case>{{"", "", false, ""},
                                           {"", "Chosen", false, "Chosen"},
                                           {"Acme - EDDF v2", "", true, "Acme"}}) {
        scenery(c.sig, c.publisher);
        s_opened.clear();
        toggleContribMode();
        ASSERT_TRUE(g_contribMode.load());
        ASSERT_EQ(s_opened.size(), 1u);
        std::string code, cursor;
        {
            std::lock_guard<std::mutex> lk(g_netMtx);
            code = g_contribCode;
            cursor = g_ftgEdCode;
            EXPECT_EQ(g_ftgEdIcao, "EDDF");
        }
        EXPECT_EQ(queryValue(s_opened[0], "pair"), code);
        EXPECT_EQ(queryValue(s_opened[0], "cursor"), cursor);
        EXPECT_EQ(queryValue(s_opened[0], "publisher"), c.publisherParam) << s_opened[0];
        EXPECT_EQ(g_relAptPend.load(), c.upload) << c.sig;
        EXPECT_EQ(g_authorMode.load(), 0);
        EXPECT_TRUE(g_markersDirty);
        // The second toggle ends contribution, dropping the upload request and both codes.
        toggleContribMode();
        EXPECT_FALSE(g_contribMode.load());
        EXPECT_FALSE(g_relAptPend.load());
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_TRUE(g_contribCode.empty());
        EXPECT_TRUE(g_ftgEdCode.empty());
    }
    EXPECT_EQ(pendingJobs(), 0u) << "hide_fixtures 0: no re-lay job";
}

// The taxi editor takes the cursor code first, so the contribution page opens without one and
// ending contribution leaves it in place.
TEST_F(Pairing, BothPairingsShareTheTaxiEditorsCursorCode)
{
    g_hideFixtures = 1;
    toggleFtgEditor();
    ASSERT_TRUE(g_ftgEdMode.load());
    EXPECT_EQ(g_draftSeqSrv.load(), -1);
    EXPECT_EQ(queryValue(s_opened.at(0), "publisher"), "");
    EXPECT_FALSE(g_aptUpPend.load()) << "a known pack without a publisher sends no layout";
    std::string cursor;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        cursor = g_ftgEdCode;
    }
    toggleContribMode();
    EXPECT_EQ(queryValue(s_opened.at(1), "cursor"), "") << "the contribution page gets no cursor";
    toggleContribMode();
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        EXPECT_EQ(g_ftgEdCode, cursor) << "ending contribution keeps the taxi editor's cursor code";
    }
    // With hide_fixtures set, contribution's start and end each queue one re-lay job.
    EXPECT_EQ(pendingJobs(), 2u) << "hide_fixtures set: a re-lay job at the start and at the end";
    toggleFtgEditor();
    EXPECT_FALSE(g_ftgEdMode.load());
    std::lock_guard<std::mutex> lk(g_netMtx);
    EXPECT_TRUE(g_ftgEdCode.empty());
}

// With no current airport neither toggle starts a pairing or opens a page.
TEST_F(Pairing, NoAirportNoPairing)
{
    g_curIcao.clear();
    toggleContribMode();
    toggleFtgEditor();
    EXPECT_FALSE(g_contribMode.load());
    EXPECT_FALSE(g_ftgEdMode.load());
    EXPECT_TRUE(s_opened.empty());
}
