#pragma once

namespace larkspan {

// The "PFPF1" font container as base64 text, generated at build time from assets/.
extern const char* const EMBEDDED_PFP_FONT_PAYLOAD_B64;

}  // namespace larkspan
