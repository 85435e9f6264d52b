/*
 * Encodes text as a QR code and draws it with half-block characters, two module rows to a line.
 */
#include "server/delivery/terminal_qr.h"

#include <memory>
#include <vector>

#include <qrencode.h>

namespace bw::delivery {

namespace {

constexpr int QUIET_ZONE = 4;

struct qr_free {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::string terminal_qr(const std::string& text) {
    // Version 0 lets the library pick the size the text needs, and the last argument keeps upper
    // and lower case distinct.
    const std::unique_ptr<QRcode, qr_free> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code) return {};
    const int size = code->width + 2 * QUIET_ZONE;
    const auto light = [&](int x, int y) {
        x -= QUIET_ZONE;
        y -= QUIET_ZONE;
        if (x < 0 || y < 0 || x >= code->width || y >= code->width) return true;
        // The lowest bit of a module's byte is set when it is dark.
        return (code->data[y * code->width + x] & 1) == 0;
    };
    std::string out;
    for (int y = 0; y < size; y += 2) {
        for (int x = 0; x < size; ++x) {
            const bool top = light(x, y);
            // The height is odd (21 modules + 8 = 29), so the last line has no lower row and
            // leaves that half undrawn.
            const bool bottom = y + 1 < size ? light(x, y + 1) : false;
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += '\n';
    }
    return out;
}

}  // namespace bw::delivery
