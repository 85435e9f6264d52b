// The web client page: configuration script, where it goes, reading the file.
#include "server/delivery/client_page.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <unistd.h>

namespace bw::delivery {
namespace {

// Port 0 means that no API port is announced, so the second statement is left out rather than
// written as 0.
TEST(DeliveryConfigScript, StatementsPerLayout) {
    static const struct {
        client_layout layout;
        std::uint16_t api_port;
        const char* script;
    } cases[] = {
        {client_layout::full, 0, "<script>window.BW_LAYOUT='full';</script>"},
        {client_layout::phone, 8000, "<script>window.BW_LAYOUT='phone';window.BW_API_PORT=8000;</script>"},
        {client_layout::phone, 9000, "<script>window.BW_LAYOUT='phone';window.BW_API_PORT=9000;</script>"},
        {client_layout::phone, 65534, "<script>window.BW_LAYOUT='phone';window.BW_API_PORT=65534;</script>"},
        {client_layout::phone, 0, "<script>window.BW_LAYOUT='phone';</script>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client_config_script(c.layout, c.api_port), c.script) << "port " << c.api_port;
}

// The end tag is matched as exact text: another letter case or a blank before the bracket does not
// count. Without a match the script goes in front of the whole page, so it is never dropped, even
// for an empty page.
TEST(DeliveryInjection, ScriptGoesBeforeTheFirstLowerCaseHeadEnd) {
    const std::string s = "<script>S</script>";
    static const struct {
        const char* page;
        const char* expected;
    } cases[] = {
        {"<html><head><title>t</title></head><body>b</body></html>",
         "<html><head><title>t</title><script>S</script></head><body>b</body></html>"},
        {"<head></head><body><pre></head></pre></body>", "<head><script>S</script></head><body><pre></head></pre></body>"},
        {"<head></head></head>", "<head><script>S</script></head></head>"},
        {"<HTML><HEAD></HEAD><BODY></BODY></HTML>", "<script>S</script><HTML><HEAD></HEAD><BODY></BODY></HTML>"},
        {"<head></Head>", "<script>S</script><head></Head>"},
        {"<head></head >", "<script>S</script><head></head >"},
        {"<p>no head at all</p>", "<script>S</script><p>no head at all</p>"},
        {"</head>", "<script>S</script></head>"},
        {"", "<script>S</script>"},
    };
    for (const auto& c : cases) EXPECT_EQ(inject_script(c.page, s), c.expected) << "page: " << c.page;
}

// SetUp creates the webclient folder but no index.html, so a test starts with the page missing
// until it calls write_page.
class DeliveryPageFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("bw-delivery-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_ / "webclient");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void write_page(const std::string& bytes) {
        // Truncation lets a test replace a longer page with a shorter one, and binary mode keeps
        // the bytes exact. The stream closes at the end of the statement, before the page is read
        // back.
        std::ofstream(dir_ / "webclient" / "index.html", std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string fallback() const { return std::string(FALLBACK_PAGE); }
    std::filesystem::path dir_;
};

TEST_F(DeliveryPageFile, FallbackPageText) {
    EXPECT_EQ(fallback(), "<h1>Bellwick server is running</h1><p>The browser client could not be loaded.</p>");
}

TEST_F(DeliveryPageFile, ReadsTheFileAsItIs) {
    // EF BB BF is the UTF-8 byte order mark. It and the \r\n would be the first things lost if the
    // file were read as text and normalised.
    const std::string page = "\xEF\xBB\xBF<!doctype html><head><title>Zimmer \xC3\xBC \xE2\x80\x94 ok</title></head>\r\n";
    write_page(page);
    EXPECT_EQ(read_webclient(dir_), page) << "BOM, non-ASCII text and line ends are kept";
    write_page("");
    // Empty content must stay distinct from a failed read, which gives the fallback.
    EXPECT_EQ(read_webclient(dir_), "") << "an empty file is a readable page";
}

TEST_F(DeliveryPageFile, UnreadablePagesGiveTheFallback) {
    EXPECT_EQ(read_webclient(dir_), fallback()) << "missing file";
    EXPECT_EQ(read_webclient(dir_ / "nowhere"), fallback()) << "missing resource folder";
    // On Linux a directory can be opened for reading and fails only when read, so a successful
    // open alone does not prove there is a page.
    std::filesystem::create_directory(dir_ / "webclient" / "index.html");
    EXPECT_EQ(read_webclient(dir_), fallback()) << "a folder in place of the file";
    // The folder has to go first, or write_page could not create a file of that name.
    std::filesystem::remove(dir_ / "webclient" / "index.html");
    // E9 starts a three-byte sequence in UTF-8, but the next byte is a plain <, so the text is
    // invalid.
    write_page("<head></head><p>caf\xE9</p>");
    EXPECT_EQ(read_webclient(dir_), fallback()) << "bytes that are not UTF-8";
}

// The fallback text has no head end tag, so the injection rule puts the script in front of it.
TEST_F(DeliveryPageFile, MissingFileRendersScriptThenFallback) {
    EXPECT_EQ(render_client(dir_, client_layout::full, 0), "<script>window.BW_LAYOUT='full';</script>" + fallback());
    EXPECT_EQ(render_client(dir_, client_layout::phone, 9000),
              "<script>window.BW_LAYOUT='phone';window.BW_API_PORT=9000;</script>" + fallback());
}

// Nothing is kept between renders: an edited page shows at once, and after removal the fallback
// appears rather than the last good page.
TEST_F(DeliveryPageFile, EveryRenderReadsTheFileAgain) {
    write_page("<head></head>one");
    EXPECT_EQ(render_client(dir_, client_layout::full, 0), "<head><script>window.BW_LAYOUT='full';</script></head>one");
    write_page("<head></head>two");
    EXPECT_EQ(render_client(dir_, client_layout::full, 0), "<head><script>window.BW_LAYOUT='full';</script></head>two");
    std::filesystem::remove(dir_ / "webclient" / "index.html");
    EXPECT_EQ(render_client(dir_, client_layout::full, 0), "<script>window.BW_LAYOUT='full';</script>" + fallback());
}

/// The data of one gzip member, or "<not gzip>" when it is none.
std::string gunzip(const std::string& data) {
    z_stream zs{};
    // 15 is the largest window size, and adding 16 makes zlib accept the gzip wrapper and nothing
    // else.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return "<not gzip>";
    // One inflate call has to hold the whole result, so data above 1 MiB would be reported as not
    // gzip. The largest text used here is 200,005 bytes.
    std::string out(1 << 20, '\0');
    // next_in may be declared without const, but inflate does not write to its input.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    // Z_STREAM_END says the member is complete and its checksum matched; avail_in at zero says
    // nothing follows it.
    const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    return whole ? out : "<not gzip>";
}

// Gives the first header with exactly this name, or null. The pointer leads into res and is valid
// only as long as res and its header list stay unchanged.
const std::string* header_of(const http::response& res, const std::string& name) {
    for (const auto& [n, v] : res.headers)
        if (n == name) return &v;
    return nullptr;
}

TEST_F(DeliveryPageFile, ResponseIsUncachedUtf8Html) {
    write_page("<head></head>x");
    // Called without an Accept-Encoding argument, so the body is plain and no Content-Encoding
    // header is expected.
    const auto res = client_page_response(dir_, client_layout::phone, 8000);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(res.body, "<head><script>window.BW_LAYOUT='phone';window.BW_API_PORT=8000;</script></head>x");
    // Fatal, because the next lines index both headers.
    ASSERT_EQ(res.headers.size(), 2u);
    EXPECT_EQ(res.headers[0].first, "Cache-Control");
    EXPECT_EQ(res.headers[0].second, "no-store, must-revalidate");
    EXPECT_EQ(res.headers[1].first, "Vary");
    // Vary is sent with the uncompressed form too: it tells caches that the body depends on the
    // request's Accept-Encoding.
    EXPECT_EQ(res.headers[1].second, "Accept-Encoding");
}

// An entry naming gzip decides over the wildcard, whichever comes first: "gzip;q=0, *" refuses and
// "*;q=0, gzip" accepts. A weight of zero in any spelling refuses, while 0.001 is enough. Names
// match whole and without regard to case, so GZIP counts and gzipped does not.
TEST(DeliveryGzip, AcceptEncodingValues) {
    static const struct {
        const char* value;
        bool gzip;
    } cases[] = {
        {"gzip", true},
        {"gzip, deflate, br", true},
        {"br, GZIP", true},
        {"x-gzip", true},
        {"  gzip ;q=0.5", true},
        {"gzip;q=1.0", true},
        {"gzip;q=0.001", true},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"gzip;Q=0", false},
        {"*", true},
        {"*;q=0", false},
        {"gzip;q=0, *", false},
        {"*;q=0, gzip", true},
        {"deflate, br", false},
        {"identity", false},
        {"gzipped", false},
        {"", false},
        {",,;", false},
    };
    for (const auto& c : cases) {
        const std::string value = c.value;
        EXPECT_EQ(accepts_gzip(&value), c.gzip) << "Accept-Encoding: " << c.value;
    }
    // A null pointer means the header is absent, as opposed to the empty value in the table; both
    // give plain content.
    EXPECT_FALSE(accepts_gzip(nullptr)) << "no header";
}

TEST(DeliveryGzip, CompressesToOneGzipMember) {
    for (const std::string data : {std::string(), std::string("x"), std::string(200000, 'a') + "caf\xC3\xA9"}) {
        const auto packed = gzip_compress(data);
        // A gzip member has at least a 10-byte header and an 8-byte trailer, even for empty input.
        // The check is fatal because the first two bytes are indexed next.
        ASSERT_GE(packed.size(), 18u) << "gzip header and trailer";
        // Every gzip member begins with the bytes 1F 8B.
        EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
        EXPECT_EQ(gunzip(packed), data);
    }
}

TEST_F(DeliveryPageFile, GzipOnlyWhereAccepted) {
    const std::string page = "<head></head>" + std::string(5000, 'z');
    write_page(page);
    const std::string plain = "<head><script>window.BW_LAYOUT='full';</script></head>" + std::string(5000, 'z');
    const std::string gzip = "gzip, deflate";
    const auto packed = client_page_response(dir_, client_layout::full, 0, &gzip);
    // The script is inserted before compression, so unpacking yields the finished page, not the
    // file's content.
    EXPECT_EQ(gunzip(packed.body), plain);
    // The plain page is 5,054 bytes, so the packed one must stay below 505; the long run of one
    // letter makes that easy.
    EXPECT_LT(packed.body.size(), plain.size() / 10);
    ASSERT_NE(header_of(packed, "Content-Encoding"), nullptr);
    EXPECT_EQ(*header_of(packed, "Content-Encoding"), "gzip");
    ASSERT_NE(header_of(packed, "Vary"), nullptr);
    EXPECT_EQ(*header_of(packed, "Vary"), "Accept-Encoding");
    EXPECT_EQ(packed.content_type, "text/html; charset=utf-8");

    const std::string none = "identity";
    const auto as_is = client_page_response(dir_, client_layout::full, 0, &none);
    EXPECT_EQ(as_is.body, plain);
    // The header must be absent, not set to identity, when the body is sent as it is.
    EXPECT_EQ(header_of(as_is, "Content-Encoding"), nullptr);
    EXPECT_EQ(*header_of(as_is, "Vary"), "Accept-Encoding");
}

}  // namespace
}  // namespace bw::delivery
