#pragma once
// QR codes drawn with UTF-8 half blocks, for a phone to scan off a terminal.
#include <string>

namespace bw::delivery {

/// `text` as a QR code: two module rows per line, a quiet zone of four
/// modules, light modules drawn (a terminal's light-on-dark text then shows
/// the code dark on light). Empty when the text cannot be encoded.
std::string terminal_qr(const std::string& text);

}  // namespace bw::delivery
