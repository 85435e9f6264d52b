/*
 * Builds the web client's HTTP answer from the page on disk. The page is read, or replaced by the
 * fallback, then given its configuration script, and the finished text is compressed last if the
 * request's Accept-Encoding value admits gzip. The functions share no state, and nothing is kept
 * between requests, so a changed page file shows at the next one. File trouble ends in the
 * fallback page, whereas a compression error is thrown to the caller.
 */
#include "server/delivery/client_page.h"

#include "server/common/text.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace bw::delivery {

std::string client_config_script(client_layout layout, std::uint16_t api_port) {
    std::string script = "<script>window.BW_LAYOUT='";
    script += layout == client_layout::phone ? "phone" : "full";
    script += "';";
    // For the phone layout and port 8000 the script body reads
    // window.BW_LAYOUT='phone';window.BW_API_PORT=8000;
    if (api_port != 0) script += "window.BW_API_PORT=" + std::to_string(api_port) + ";";
    script += "</script>";
    return script;
}

std::string inject_script(std::string page, std::string_view script) {
    const auto head_end = page.find("</head>");
    // At the end of the head, the values are set before any script in the body runs.
    page.insert(head_end == std::string::npos ? 0 : head_end, script);
    return page;
}

std::string read_webclient(const std::filesystem::path& resource_dir) {
    const auto file = resource_dir / "webclient" / "index.html";
    std::error_code ec;
    // With the error code overload, a path that cannot be examined counts as no file instead of
    // throwing.
    if (!std::filesystem::is_regular_file(file, ec)) return std::string(FALLBACK_PAGE);
    std::ifstream in(file, std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read the buffer directly and leave the stream's state alone, so reaching the
    // end does not fail this test; a file that could not be opened does.
    if (!in || !text::is_valid_utf8(page)) return std::string(FALLBACK_PAGE);
    return page;
}

std::string render_client(const std::filesystem::path& resource_dir, client_layout layout, std::uint16_t api_port) {
    return inject_script(read_webclient(resource_dir), client_config_script(layout, api_port));
}

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

/// The q-value of one Accept-Encoding element ("gzip;q=0.5") is above zero: any
/// digit other than 0 in it, or no q parameter at all.
bool weight_above_zero(std::string_view params) {
    // The first q parameter decides and others are skipped: "q=0.000" holds no digit from 1 to 9
    // and refuses, "q=0.5" accepts.
    while (!params.empty()) {
        const auto semi = params.find(';');
        const auto param = trimmed(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
        // A trimmed parameter ends in a non-blank character, so with two or more characters
        // something remains after the q and front() is valid. The size test must therefore come
        // first.
        if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || trimmed(param.substr(1)).front() != '=') continue;
        const auto value = trimmed(param.substr(param.find('=') + 1));
        return value.find_first_of("123456789") != std::string_view::npos;
    }
    return true;
}

}  // namespace

bool accepts_gzip(const std::string* accept_encoding) {
    if (accept_encoding == nullptr) return false;
    std::optional<bool> gzip;
    std::optional<bool> any;
    std::string_view rest = *accept_encoding;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto element = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const auto semi = element.find(';');
        const auto coding = text::to_lower(std::string(trimmed(element.substr(0, semi))));
        const auto params = semi == std::string_view::npos ? std::string_view{} : element.substr(semi + 1);
        if (coding == "gzip" || coding == "x-gzip") gzip = weight_above_zero(params);
        else if (coding == "*") any = weight_above_zero(params);
    }
    // An explicit gzip entry outranks the wildcard wherever it stands: "gzip;q=0, *" gives false,
    // while "br, *;q=0.5" gives true. When a coding is repeated, its last entry counts.
    return gzip.value_or(any.value_or(false));
}

std::string gzip_compress(std::string_view data) {
    z_stream zs{};
    constexpr int gzip_window = 15 + 16;  // the largest window, with a gzip header and trailer
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, gzip_window, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: deflateInit2 failed");
    // deflateBound needs the initialised stream and returns the largest possible output size,
    // which lets the single Z_FINISH call below complete without a loop for more room.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // Cuts the buffer from the upper bound to the bytes produced. The stream is released before rc
    // is tested, so the throw does not leak it.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate did not finish");
    return out;
}

http::response client_page_response(const std::filesystem::path& resource_dir, client_layout layout,
                                    std::uint16_t api_port, const std::string* accept_encoding) {
    auto res = http::response::html(200, render_client(resource_dir, layout, api_port));
    res.headers.emplace_back("Cache-Control", "no-store, must-revalidate");
    res.headers.emplace_back("Vary", "Accept-Encoding");
    if (accepts_gzip(accept_encoding)) {
        res.body = gzip_compress(res.body);
        res.headers.emplace_back("Content-Encoding", "gzip");
    }
    return res;
}

}  // namespace bw::delivery
