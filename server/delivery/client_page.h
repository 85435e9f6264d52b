#pragma once
// The web client page as served: webclient/index.html, read anew at every
// request, with the small configuration script that names its layout,
// gzip-compressed for browsers that accept it.
#include "server/http/message.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace bw::delivery {

/// The room grid (base port) or the list for phones (phone port).
enum class client_layout { full, phone };

/// Served in place of webclient/index.html when that cannot be read.
inline constexpr std::string_view FALLBACK_PAGE =
    "<h1>Bellwick server is running</h1><p>The browser client could not be loaded.</p>";

/// `<script>window.BW_LAYOUT='full';</script>`; a non-zero `api_port` adds
/// `window.BW_API_PORT=<port>;` after the layout.
std::string client_config_script(client_layout layout, std::uint16_t api_port);
/// `script` inserted before the first lower-case `</head>` of `page`, or in
/// front of the whole text when there is none.
std::string inject_script(std::string page, std::string_view script);
/// webclient/index.html under `resource_dir` as UTF-8 text, or the fallback
/// page when it is missing, unreadable or not UTF-8. Never fails.
std::string read_webclient(const std::filesystem::path& resource_dir);
/// The page with its configuration script; `api_port` 0 means no port statement.
std::string render_client(const std::filesystem::path& resource_dir, client_layout layout, std::uint16_t api_port);
/// Whether an Accept-Encoding value admits gzip: "gzip" (or "x-gzip"), else
/// "*", listed with a q-value above zero. Null (no header) admits nothing.
bool accepts_gzip(const std::string* accept_encoding);
/// `data` as one gzip member.
std::string gzip_compress(std::string_view data);
/// The rendered page as a 200 UTF-8 HTML answer that browsers must not cache,
/// gzip-compressed when `accept_encoding` admits it; both forms name
/// Accept-Encoding in Vary.
http::response client_page_response(const std::filesystem::path& resource_dir, client_layout layout,
                                    std::uint16_t api_port, const std::string* accept_encoding = nullptr);

}  // namespace bw::delivery
