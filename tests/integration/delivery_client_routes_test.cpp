// GET / on the base port: the full layout, read anew per request, uncached.
#include "server/delivery/client_page.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace bw::test {
namespace {

// Fetches the page at / over HTTP and checks the script put into it, the headers, the compression
// and that a change on disk shows at once. The tests share one server and one resource directory,
// made before the first test and removed after the last. A page file left by one test is still
// there for the next, so a test that looks at the page first writes or removes it.
constexpr const char* FULL_SCRIPT = "<script>window.BW_LAYOUT='full';</script>";
// Has no </head>, so the script ends up in front of it when the page file is missing.
constexpr const char* FALLBACK =
    "<h1>Bellwick server is running</h1><p>The browser client could not be loaded.</p>";

class DeliveryClientRoute : public ::testing::Test {
protected:
    // The directory must exist before the server is given its path. The process id in the name
    // keeps test programs that run at the same time apart.
    static void SetUpTestSuite() {
        resources_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                               ("bw-delivery-routes-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*resources_ / "webclient");
        server_options options;
        options.resource_dir = *resources_;
        server_ = new running_server(options);
    }
    // The server goes first, so it is not running while its resource directory is deleted.
    static void TearDownTestSuite() {
        delete server_;
        std::filesystem::remove_all(*resources_);
        delete resources_;
    }
    void write_page(const std::string& text) {
        // The unnamed stream closes at the end of the statement, so the text is written out before
        // the test's next request. Binary mode keeps the bytes as given.
        std::ofstream(*resources_ / "webclient" / "index.html", std::ios::binary | std::ios::trunc) << text;
    }
    void remove_page() { std::filesystem::remove(*resources_ / "webclient" / "index.html"); }
    running_server& server() { return *server_; }

    // Pointers, because the suite's static set-up and tear-down decide when these objects are made
    // and destroyed.
    static std::filesystem::path* resources_;
    static running_server* server_;
};
std::filesystem::path* DeliveryClientRoute::resources_ = nullptr;
running_server* DeliveryClientRoute::server_ = nullptr;

TEST_F(DeliveryClientRoute, FullLayoutPage) {
    write_page("<!doctype html><html><head><title>Bellwick</title></head><body>grid</body></html>");
    // The server's own address as Origin, which the answer must repeat in
    // access-control-allow-origin.
    const std::string own_page = "http://127.0.0.1:" + std::to_string(server().port());
    const auto res = server().get("/", {{"Origin", own_page}});
    EXPECT_EQ(res.status, 200);
    // The script goes right before </head>, after whatever the head already holds.
    EXPECT_EQ(res.body, std::string("<!doctype html><html><head><title>Bellwick</title>") + FULL_SCRIPT +
                            "</head><body>grid</body></html>");
    EXPECT_EQ(res.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(res.header("cache-control"), "no-store, must-revalidate");
    EXPECT_EQ(res.header("access-control-allow-origin"), own_page);
    EXPECT_EQ(res.body.find("BW_API_PORT"), std::string::npos) << "the full page carries no port statement";
}

TEST_F(DeliveryClientRoute, ScriptPlacement) {
    // The first </head> counts and a later one is left alone. The search minds the case, so
    // <HEAD></HEAD> is treated like a page without a head and gets the script at the very front.
    static const struct {
        const char* page;
        std::string expected;
    } cases[] = {
        {"<head></head><p></head></p>", std::string("<head>") + FULL_SCRIPT + "</head><p></head></p>"},
        {"<HEAD></HEAD>x", std::string(FULL_SCRIPT) + "<HEAD></HEAD>x"},
        {"<p>bare</p>", std::string(FULL_SCRIPT) + "<p>bare</p>"},
    };
    for (const auto& c : cases) {
        write_page(c.page);
        EXPECT_EQ(server().get("/").body, c.expected) << c.page;
    }
}

TEST_F(DeliveryClientRoute, ReplacedOrMissingPageShowsAtTheNextRequest) {
    write_page("<head></head>first");
    EXPECT_EQ(server().get("/").body, std::string("<head>") + FULL_SCRIPT + "</head>first");
    // The second text differs from the first, so a page kept from the earlier request would show
    // here.
    write_page("<head></head>second");
    EXPECT_EQ(server().get("/").body, std::string("<head>") + FULL_SCRIPT + "</head>second");
    remove_page();
    const auto res = server().get("/");
    // A missing page file is no error to the browser: it gets 200 with the fallback text, still
    // uncached.
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, std::string(FULL_SCRIPT) + FALLBACK);
    EXPECT_EQ(res.header("cache-control"), "no-store, must-revalidate");
}

TEST_F(DeliveryClientRoute, NothingFromTheRequestReachesThePage) {
    write_page("<head></head>page");
    const auto plain = server().get("/").body;
    // The query and headers carry a quote, a closing tag and names from the page's script; the
    // body must equal that of a plain request byte for byte.
    const auto crafted = http_request(server().port(), "GET", "/?layout=phone%27;alert(1)//&BW_API_PORT=1",
                                      "", {{"X-Forwarded-Host", "evil.example"},
                                           {"Referer", "http://evil.example/</head>"}});
    EXPECT_EQ(crafted.status, 200);
    EXPECT_EQ(crafted.body, plain);
    // An unknown Host is turned away with a JSON answer before any page is made.
    const auto crafted_host = http_request(server().port(), "GET", "/", "",
                                           {{"Host", "evil.example'</script><script>alert(1)"}});
    EXPECT_EQ(crafted_host.status, 421) << "a Host that is not ours gets no page at all";
    EXPECT_EQ(crafted_host.header("content-type"), "application/json");
}

TEST_F(DeliveryClientRoute, GzipForBrowsersThatAcceptIt) {
    // One letter repeated 20000 times compresses very well, so the limit of a tenth checked below
    // leaves plenty of room.
    const std::string page = "<!doctype html><head></head><body>" + std::string(20000, 'r') + "</body>";
    write_page(page);
    const auto plain = server().get("/");
    EXPECT_EQ(plain.header("content-encoding"), "");
    // Sent with the plain answer too, so that a cache keeps the two forms apart.
    EXPECT_EQ(plain.header("vary"), "Accept-Encoding");
    // "<!doctype html><head>" is 21 characters long, so the script must start at position 21.
    EXPECT_EQ(plain.body.find(FULL_SCRIPT), std::string("<!doctype html><head>").size());

    const auto packed = server().get("/", {{"Accept-Encoding", "gzip, deflate, br"}});
    EXPECT_EQ(packed.status, 200);
    EXPECT_EQ(packed.header("content-encoding"), "gzip");
    EXPECT_EQ(packed.header("vary"), "Accept-Encoding");
    EXPECT_EQ(packed.header("cache-control"), "no-store, must-revalidate");
    EXPECT_EQ(packed.header("content-type"), "text/html; charset=utf-8");
    ASSERT_GE(packed.body.size(), 2u);
    // These two bytes open every gzip stream.
    EXPECT_EQ(packed.body.substr(0, 2), "\x1f\x8b");
    EXPECT_LT(packed.body.size(), plain.body.size() / 10);
    // Works because compressing the same text again gives the same bytes; the packed page is thus
    // the plain one, script included.
    EXPECT_EQ(delivery::gzip_compress(plain.body), packed.body) << "the same page, compressed";

    write_page("<head></head>changed");
    EXPECT_EQ(delivery::gzip_compress(std::string("<head>") + FULL_SCRIPT + "</head>changed"),
              server().get("/", {{"Accept-Encoding", "gzip"}}).body)
        << "read anew for the compressed answer too";
    // In HTTP q=0 means "not acceptable", so looking for the word gzip in the header is not
    // enough.
    EXPECT_EQ(server().get("/", {{"Accept-Encoding", "gzip;q=0"}}).header("content-encoding"), "");
}

TEST_F(DeliveryClientRoute, OnlyGet) {
    // The path exists but takes no POST, hence 405 and not 404.
    const auto res = server().post("/", json::object());
    EXPECT_EQ(res.status, 405);
}

}  // namespace
}  // namespace bw::test
