#include "server/delivery/client_page.h"

#include "server/common/text.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace bw::delivery {

std::string client_config_script(client_layout layout, std::uint16_t api_port) {
    std::string script = "<script>window.BW_LAYOUT='";
    script += layout == client_layout::phone ? "phone" : "full";
    script += "';";
    if (api_port != 0) script += "window.BW_API_PORT=" + std::to_string(api_port) + ";";
    script += "</script>";
    return script;
}

std::string inject_script(std::string page, std::string_view script) {
    const auto head_end = page.find("</head>");
    page.insert(head_end == std::string::npos ? 0 : head_end, script);
    return page;
}

std::string read_webclient(const std::filesystem::path& resource_dir) {
    const auto file = resource_dir / "webclient" / "index.html";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::string(FALLBACK_PAGE);
    std::ifstream in(file, std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in || !text::is_valid_utf8(page)) return std::string(FALLBACK_PAGE);
    return page;
}

std::string render_client(const std::filesystem::path& resource_dir, client_layout layout, std::uint16_t api_port) {
    return inject_script(read_webclient(resource_dir), client_config_script(layout, api_port));
}

http::response client_page_response(const std::filesystem::path& resource_dir, client_layout layout,
                                    std::uint16_t api_port) {
    auto res = http::response::html(200, render_client(resource_dir, layout, api_port));
    res.headers.emplace_back("Cache-Control", "no-store, must-revalidate");
    return res;
}

}  // namespace bw::delivery
